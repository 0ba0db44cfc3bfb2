#pragma once
// The base of the MIDI and key input assignments: the destination property a
// controller input drives, resolved per deck when the path names a deck and
// the assignment follows one of the two deck switches; the Alt control state
// (fine steps while held); and the range the input maps into.
//
//   TargetController t = assignment->destinationController(false);
//   if (t && t->editable())
//       t->setValue(0.5f, ChangeSource::Direct, ChangeKind::Plain);
//
// Values reach the destination only through its controller interface
// (ExternalControllerTranslator); a destination without one cannot be
// driven. The deck controllers are resolved once, when the path is bound.
// Threads: as Assignment. The binding is a snapshot replaced as a whole;
// deck indexes, Alt and the range are atomics. A destination change (which
// may be the Alt state or a deck switch this assignment observes) never
// happens under a lock of this class.

#include "controllers/Assignment.h"
#include "controllers/SharedSnapshot.h"
#include "translators/AssignmentTranslator.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class InputAssignmentTranslatorInterface;

class InputAssignment : public Assignment
{
    Q_OBJECT
public:
    static constexpr const char* AltPath = "/Engine/ControlStates/Alt";

    InputAssignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName, StateMap* map,
                    ControllerDevice* device);
    ~InputAssignment() override;

    // The controller a value goes to now. With a deck switch followed, the
    // deck the switch selects (or the bound path when that deck has none),
    // which becomes the last controller; with useLast, the last controller,
    // so a release reaches the deck that was pressed.
    virtual TargetController destinationController(bool useLast);
    // Whether the translator is this assignment's own.
    virtual bool ownsTranslator(const Translator* translator) const = 0;
    virtual QString destinationPath() const;
    virtual void setRangeMax(float value);
    virtual float rangeMax() const;
    virtual void setRangeMin(float value);
    virtual float rangeMin() const;
    virtual void setResetOnDeckSwitch(bool on);
    virtual bool resetOnDeckSwitch() const;
    // The full range of a continuous destination: 0 to 1.
    virtual void fitRangeToDestination();
    // The device is about to delete the assignment: a telling assignment
    // labels its destination "Unassigned"; another one that resets on deck
    // switches resets its destination.
    virtual void releaseDestination();
    virtual void resetDestinationOnRemoval();

    // Writes the path into the node property; the binding follows.
    void setDestinationPath(const QString& path);
    // Binds the assignment to a path (the observer calls it on a new path).
    void setDestination(const QString& path);
    vyr::ref_ptr<Property> destinationProperty() const;
    // The soft-takeover source of this assignment: its number.
    int32_t sourceIdentifier() const noexcept { return assignmentNumber(); }
    bool altDown() const noexcept { return m_altDown.load(std::memory_order_acquire); }
    int32_t leftDeck() const noexcept { return m_leftDeck.load(std::memory_order_acquire); }
    int32_t rightDeck() const noexcept { return m_rightDeck.load(std::memory_order_acquire); }
    // The destination's own units per normalized unit (1 unless it is a continuous value).
    float destinationSpan() const;

    void translatorChanged(Property* property, Translator* translator) override;
    void stateChanged(Property* property) override;

protected:
    // The node property's translator as the input interface, kept referenced.
    struct InputTranslator
    {
        vyr::ref_ptr<AssignmentTranslator> holder;
        InputAssignmentTranslatorInterface* input = nullptr;
        explicit operator bool() const noexcept { return input != nullptr; }
        InputAssignmentTranslatorInterface* operator->() const noexcept { return input; }
    };
    InputTranslator inputTranslator() const;
    // Where a value would go now, without making it the last controller.
    TargetController currentController();
    // The button interactions MIDI buttons and keys share: trigger, hold,
    // set, hold a value, increment, decrement and reset. False for the two
    // toggles, which each kind keeps state of its own for.
    bool applyButtonInteraction(int32_t interaction, const TargetController& target, bool pressed, float value1,
                                float resolution, float fineResolution);
    // One step up or down within the range, the fine step while Alt is held.
    void stepDestination(const TargetController& target, bool up, float resolution, float fineResolution);
    // The label a telling assignment gives its destination.
    void setDestinationLabel(const QString& label);
    // A telling assignment going away unreleased: the destination's label
    // keeps the control, marked "!! " as no longer in force.
    void markDestinationLabelStale();

private:
    struct Binding
    {
        QString path;
        vyr::ref_ptr<Property> property;
        TargetController controller;
        TargetController decks[4];
        float span = 1.0f;
    };

    // The controller for the followed deck; remember makes it the last one.
    TargetController resolve(bool remember);
    void deckSwitched(Property* property, std::atomic<int32_t>& deck, int32_t followingMode);
    // True for a property this assignment observes for another reason too.
    bool observedForItself(const Property* property) const;

    const vyr::ref_ptr<Property> m_altProperty;
    const vyr::ref_ptr<Property> m_leftSwitch;
    const vyr::ref_ptr<Property> m_rightSwitch;

    std::mutex m_rebindMutex;  // orders setDestination calls; taken by no other callback
    std::mutex m_bindingMutex; // orders replacements of the binding; held for no call
    SharedSnapshot<Binding> m_binding;
    mutable std::mutex m_lastMutex; // guards m_last only
    TargetController m_last;

    std::mutex m_rangeMutex; // orders the range refreshes
    std::atomic<float> m_rangeMax{1.0f};
    std::atomic<float> m_rangeMin{0.0f};
    std::atomic<bool> m_resetOnDeckSwitch{false};
    std::atomic<bool> m_altDown{false};
    std::atomic<int32_t> m_leftDeck{0};
    std::atomic<int32_t> m_rightDeck{0};
};
