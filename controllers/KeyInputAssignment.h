#pragma once
// The input assignment of one key of the computer keyboard: matched by its
// key code (or by the key's native scan code, which stays the same across
// keyboard layouts), it acts on its destination with one of the nine key
// interactions at the key's press and release. An assignment that tells its
// expression labels its destination with its key and modifier conditions
// ("Shift + Cntr/Cmnd + F"). The element "KeyAssignment" of the keyboard
// assignments file is read and written here.
//
//   KeyInputAssignment* a = keyboard->createAssignment(4);
//   a->setKey(Qt::Key_Space);
//   a->setKeyInteraction(ButtonInteractionType::ToggleValues);
//   a->setDestinationPath("/Engine/Deck1/Deck/Play");
//   a->keyEvent(Qt::Key_Space, 65, true, false);      // from the keyboard device
//
// Created and owned by the keyboard device. Threads: key events arrive on
// the main thread only (the keyboard device sees to it); the settings refresh
// on whichever thread writes the node property and are a snapshot replaced as
// a whole. The toggle and hold state belongs to the key events' thread.

#include "controllers/InputAssignment.h"
#include "controllers/KeyInputAssignmentTranslator.h"
#include "controllers/SharedSnapshot.h"

#include <QString>

#include <cstdint>
#include <mutex>

class KeyboardDevice;

// The settings of a key input assignment as the key events use them.
struct KeyInputSettings
{
    int32_t key = 0;
    int32_t keyInteraction = ButtonInteractionType::SetToValue; // until the node property reports
    float keyValue1 = 0.0f;
    float keyValue2 = 1.0f;
    float incDecResolution = 0.1f;
    float incDecFineResolution = 0.01f;
    bool autoRepeat = false;
    bool useScanCode = false;
};

class KeyInputAssignment : public InputAssignment
{
    Q_OBJECT
public:
    // The names of the key interactions in the file, by code.
    static const char* interactionName(int32_t interaction);

    // device may be null (no table rebuilds).
    KeyInputAssignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName, StateMap* map,
                       KeyboardDevice* device);
    ~KeyInputAssignment() override;

    // A press or release of a key; true when the assignment took it (its
    // key, its auto-repeat setting and its conditions allowed it), whether
    // or not the destination could be driven.
    bool keyEvent(int32_t key, int32_t scanCode, bool pressed, bool autoRepeat);

    KeyInputSettings settings() const { return *m_settings.load(); }
    int32_t key() const { return m_settings.load()->key; }
    int32_t keyInteraction() const { return m_settings.load()->keyInteraction; }
    float keyValue1() const { return m_settings.load()->keyValue1; }
    float keyValue2() const { return m_settings.load()->keyValue2; }
    float incDecResolution() const { return m_settings.load()->incDecResolution; }
    float incDecFineResolution() const { return m_settings.load()->incDecFineResolution; }
    bool autoRepeat() const { return m_settings.load()->autoRepeat; }
    bool useScanCode() const { return m_settings.load()->useScanCode; }

    // Each sends one edit message through the node property's translator;
    // nothing while it is not known.
    void setKey(int32_t key);
    void setKeyInteraction(int32_t interaction);
    void setKeyValue1(float value);
    void setKeyValue2(float value);
    void setIncDecResolution(float step);
    void setIncDecFineResolution(float step);
    void setAutoRepeat(bool on);
    void setUseScanCode(bool on);
    void setLearnKey(bool on);
    void setLearnCode(bool on);

    // The destination's label while the assignment tells its expression.
    QString expressionLabel() const;

    // Assignment, InputAssignment
    void readXml(const QDomElement& element) override;
    void writeXml(QDomElement& element) const override;
    bool ownsTranslator(const Translator* translator) const override;
    void stateChanged(Property* property) override;

private:
    vyr::ref_ptr<KeyInputAssignmentTranslator> keyTranslator() const;
    void refresh(const KeyInputAssignmentTranslator& translator);
    void act(const KeyInputSettings& s, bool pressed);
    void toggleValues(const KeyInputSettings& s, const TargetController& target, bool pressed);

    KeyboardDevice* const m_keyboard;

    std::mutex m_refreshMutex; // orders the refreshes; held for no outside call
    SharedSnapshot<KeyInputSettings> m_settings;

    // The key events' own (main thread).
    bool m_toggleState = false;
    bool m_pendingRelease = false;
    // The last press acted: its release is delivered even when the
    // conditions no longer hold (Shift let go before the key).
    bool m_held = false;
};
