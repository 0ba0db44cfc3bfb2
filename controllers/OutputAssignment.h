#pragma once
// The device-independent half of an output assignment: it mirrors one
// property of the state tree, its source, onto an output of a controller
// (a lamp, an LED ring, a motor fader, a display). It keeps the source path,
// finds the source directly or once for each deck (when the output follows
// the deck a side of the controller drives), observes whichever source is
// current and moves the observation when that side switches decks. A
// device-specific subclass turns the source's changes into the three events
// onValueSet, onValueStepped and onValueReset; a refresh (conditionChanged)
// raises onValueSet with the current value.
//
//   output->setSourcePath("/Engine/Deck1/Deck/Play");   // comes back through the node property
//   output->setAutoDeckSwitch(AssignmentDeckSwitch::Left);
//   if (TargetController c = output->controllerSource())
//       show(c->value());
//
// Threads: events run on the thread that changed the observed property. The
// observation changes (a new path, a new deck-switch mode, a deck switch)
// are ordered by a small lock of their own that no source callback takes;
// the binding itself is a snapshot replaced as a whole, the deck indexes are
// atomics, so the events read them without waiting. No lock of this class
// is held while a property changes.

#include "controllers/Assignment.h"
#include "controllers/SharedSnapshot.h"
#include "core/ZorletTimer.h"
#include "translators/AssignmentTranslator.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class ExternalTimeControllerTranslator;
class OutputAssignmentTranslatorInterface;
class StringTranslator;

// A time interface of a source translator, kept referenced.
struct TimeSource
{
    vyr::ref_ptr<Translator> translator;
    ExternalTimeControllerTranslator* time = nullptr;

    static TimeSource of(Translator* translator);
    explicit operator bool() const noexcept { return time != nullptr; }
    ExternalTimeControllerTranslator* operator->() const noexcept { return time; }
};

class OutputAssignment : public Assignment
{
    Q_OBJECT
public:
    static constexpr int DeckCount = 4;

    // The timer gives the flash entries; map, device and timer may be null.
    OutputAssignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName, StateMap* map,
                     ControllerDevice* device, ZorletTimer* timer);
    ~OutputAssignment() override;

    // The source's interfaces as the deck-switch mode chooses them: mode 0
    // the path as written, mode 1 the left side's deck, any other mode the
    // right side's. Empty when that source has no such interface.
    virtual TargetController controllerSource() const;
    virtual TimeSource timeSource() const;
    virtual vyr::ref_ptr<StringTranslator> stringSource() const;
    // Hands the path to the node property's translator; the observation
    // follows when the change comes back. Nothing without that translator.
    virtual void setSourcePath(const char* utf8Text);
    void setSourcePath(const QString& path);
    virtual QString sourcePath() const;

    // The events a subclass shows. value is the source's normalised value,
    // flashing its flashing flag.
    virtual void onValueSet(float value, bool flashing);
    virtual void onValueStepped(bool up, float value, bool flashing);
    virtual void onValueReset(float value, bool flashing);

    // Re-sends the current value (onValueSet; 1.0 for a source that is no
    // controller value, such as a text or a time).
    void conditionChanged() override;

    void stateChanged(Property* property) override;

    // The property observed as the source now, or null. Not from inside a
    // callback of this assignment.
    vyr::ref_ptr<Property> observedSource() const;
    // The property at the source path as written, or null before a path.
    vyr::ref_ptr<Property> plainSource() const;
    int32_t leftDeck() const noexcept { return m_leftDeck.load(std::memory_order_acquire); }
    int32_t rightDeck() const noexcept { return m_rightDeck.load(std::memory_order_acquire); }
    // The deck-switch mode the observation was last built for; -1 for none yet.
    int32_t appliedMode() const noexcept { return m_appliedMode.load(std::memory_order_acquire); }
    ZorletTimer* timer() const noexcept { return m_timer.get(); }
    // Which beat-flash phase the output follows; null without a timer.
    vyr::ref_ptr<ZorletTimer::FlashSource> flashEntry() const;

protected:
    void setFlashEntry(vyr::ref_ptr<ZorletTimer::FlashSource> entry);
    // True for the property observed as the source now.
    bool isObservedSource(const Property* property) const noexcept
    {
        return property && property == m_observed.load(std::memory_order_acquire);
    }
    Property* leftSwitch() const noexcept { return m_leftSwitch.get(); }
    Property* rightSwitch() const noexcept { return m_rightSwitch.get(); }

private:
    struct Binding
    {
        QString path;
        vyr::ref_ptr<Property> plain;
        vyr::ref_ptr<Property> decks[DeckCount]; // all null when the path names no deck
    };

    // The source property that mode and deck indexes choose (the Part's choice
    // for the interfaces: any mode but 0 and 1 takes the right side).
    vyr::ref_ptr<Property> chosenSource() const;
    // Under m_rebindMutex: the binding for a new path, and the observation.
    void resolve(const QString& path);
    void unobserve();
    // Observes the source of the mode and points the flash entry at its deck.
    void observe(int32_t mode);
    void observeProperty(vyr::ref_ptr<Property> property);
    // The deck source of the side the mode follows, or null.
    vyr::ref_ptr<Property> deckSource(int32_t mode) const;
    void deckSwitched(Property* property, std::atomic<int32_t>& deck, int32_t followingMode);
    // True for a property this assignment observes for another reason too.
    bool observedForItself(const Property* property) const;

    const vyr::ref_ptr<ZorletTimer> m_timer;
    const vyr::ref_ptr<Property> m_leftSwitch;
    const vyr::ref_ptr<Property> m_rightSwitch;

    mutable std::mutex m_rebindMutex; // orders observation changes; taken by no source callback
    SharedSnapshot<Binding> m_binding;
    vyr::ref_ptr<Property> m_observedRef;       // under m_rebindMutex
    std::atomic<Property*> m_observed{nullptr}; // compared only
    std::atomic<int32_t> m_leftDeck{0};
    std::atomic<int32_t> m_rightDeck{1};
    std::atomic<int32_t> m_appliedMode{-1};

    mutable std::mutex m_flashMutex; // guards m_flashEntry only
    vyr::ref_ptr<ZorletTimer::FlashSource> m_flashEntry;
};
