#pragma once
// The output assignment of a MIDI controller: it turns its source's changes
// into MIDI messages on the device's output road (note on/off, control
// change, pitch wheel, aftertouch, program change, channel pressure, and
// text, number and time displays through the translator plug-in). A value
// maps into MinValue..MaxValue; a flashing source alternates between its
// value and its dark message with the beat-flash phase; the modes other
// than ShowValue send a timed pulse on an action. The element
// "ZorletMIDIOutputAssignment" of a mapping file is read and written here.
//
//   MIDIOutputAssignment* o = device->createOutputAssignment(3, nullptr);  // a ZorletTimer::Receiver
//   o->setOutput(MIDIOutputKind::NoteOnOff, 36, 0);
//   o->setSourcePath("/Engine/Deck1/Deck/Play");    // the lamp follows play
//
// Created and owned by a MIDI device. Threads: value events run on the
// thread that changed the source, tick on the main thread; both take the
// output's own small lock, so the pulse and flash state and the order of the
// messages they send stay consistent. The lock is held while a message goes
// out (the sends change no property) and never while a property changes.
// The settings are a snapshot replaced as a whole.

#include "controllers/MIDIOutputAssignmentTranslator.h"
#include "controllers/OutputAssignment.h"
#include "core/ZorletTimer.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

class MIDIDevice;

// The settings of a MIDI output assignment as its node property holds them.
struct MIDIOutputSettings
{
    int32_t outputType = MIDIOutputKind::ControlChange;
    int32_t outputChannel = 0;
    int32_t outputIndex = -1; // not set until the node property is first read: nothing is sent
    int32_t mode = MIDIOutputMode::ShowValue;
    int32_t noteRange = 12;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float pulseLength = 0.1f;
    bool invert = false;
    bool flashInBeatSpeed = true;
};

class MIDIOutputAssignment : public OutputAssignment, public ZorletTimer::TimeReceiver
{
    Q_OBJECT
public:
    static constexpr double PulseIdle = -100.0;
    static constexpr float DefaultPulseLength = 0.1f;
    // What a display shows while dark.
    static constexpr float DarkNumber = -99999.0f;
    static constexpr int32_t DarkTime = -99999;

    // device and timer may be null (nothing is sent; no pulse ends, nothing flashes).
    // Built as ZorletTimer::Receiver<MIDIOutputAssignment>.
    MIDIOutputAssignment(Key key, int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName, StateMap* map,
                         MIDIDevice* device, ZorletTimer* timer);
    ~MIDIOutputAssignment() override;

    // The names of the output types and modes in a mapping file, by code.
    static QStringList outputTypeNames();
    static QStringList modeNames();

    // Channel, type and index, in this order.
    void setOutput(int32_t type, int32_t index, int32_t channel);

    MIDIOutputSettings settings() const { return *m_settings.load(); }
    int32_t outputType() const { return m_settings.load()->outputType; }
    int32_t outputChannel() const { return m_settings.load()->outputChannel; }
    int32_t outputIndex() const { return m_settings.load()->outputIndex; }
    int32_t noteRange() const { return m_settings.load()->noteRange; }
    int32_t mode() const { return m_settings.load()->mode; }
    bool invert() const { return m_settings.load()->invert; }
    float pulseLength() const { return m_settings.load()->pulseLength; }
    float minValue() const { return m_settings.load()->minValue; }
    float maxValue() const { return m_settings.load()->maxValue; }
    bool flashInBeatSpeed() const { return m_settings.load()->flashInBeatSpeed; }

    // Each sends one change through the node property's translator.
    void setOutputType(int32_t type);
    void setOutputChannel(int32_t channel);
    void setOutputIndex(int32_t index);
    void setNoteRange(int32_t notes);
    void setMode(int32_t mode);
    void setInvert(bool on);
    void setPulseLength(float seconds);
    void setMinValue(float value);
    void setMaxValue(float value);
    void setFlashInBeatSpeed(bool on);

    bool isFlashing() const;
    bool pulseRunning() const;
    bool timerRegistered() const noexcept { return m_timerRegistered.load(std::memory_order_acquire); }

    void readXml(const QDomElement& element) override;
    void writeXml(QDomElement& element) const override;

    void onValueSet(float value, bool flashing) override;
    void onValueStepped(bool up, float value, bool flashing) override;
    void onValueReset(float value, bool flashing) override;

    void stateChanged(Property* property) override;
    void tick(double now, double delta, ZorletTimer* timer) override;

protected:
    // Before any destructor runs: no property callback reaches the output from here on.
    void stopCallbacks() override;

private:
    vyr::ref_ptr<MIDIOutputAssignmentTranslator> outputTranslator() const;
    void refresh(const MIDIOutputAssignmentTranslator& t);
    void sourceChanged();
    void registerWithTimer();
    // A stepped or reset value: shown in ShowValue, a pulse in the mode that shows this action.
    void showOrPulse(float value, bool flashing, int32_t pulsingMode);
    // Under m_stateMutex.
    void show(float v, bool flashing, bool requireSeenFlashing);
    void startPulse(const MIDIOutputSettings& s);
    void endPulse(const MIDIOutputSettings& s);
    // The message that starts or ends a pulse; false for a type without pulses.
    bool sendPulseEdge(const MIDIOutputSettings& s, bool start);
    void sendValue(float v, bool dark);
    void flashStep();

    MIDIDevice* const m_midiDevice;
    const vyr::ref_ptr<ZorletTimer> m_timerRef;

    std::mutex m_refreshMutex; // reads and publishes the settings in one go
    SharedSnapshot<MIDIOutputSettings> m_settings;
    QString m_lastSourcePath; // under m_refreshMutex

    std::atomic<bool> m_timerRegistered{false};
    std::atomic<bool> m_readingXml{false};
    std::atomic<bool> m_suppressRefresh{false};

    // Value events and tick; recursive because a send may come back into
    // this output on the same thread (a plug-in's resend, an indicator).
    mutable std::recursive_mutex m_stateMutex;
    bool m_sourceSeenFlashing = false;
    double m_pulseCountdown = PulseIdle;
    float m_flashValue = 0.0f;
    bool m_flashActive = false;
    bool m_flashLit = false;
    bool m_lastFlashPhase = false;
};
