#pragma once
// The input assignment of a MIDI controller: matched against the device's
// note-on, note-off, control-change (7-bit, or a 14-bit pair) and
// pitch-wheel messages, it turns an accepted message into a value between 0
// and 1, sends direct feedback when configured and drives its destination by
// the interaction of its controller type: a button (nine interactions), an
// on/off switch, a fader, radio buttons or a keyboard range (absolute, with
// soft takeover for faders) or a jog (four encodings). Auto-repeat and the
// jog reset run in the engine timer's tick. The element
// "ZorletMIDIInputAssignment" of a mapping file is read and written here.
//
//   ZorletTimer::Receiver<MIDIInputAssignment> a(1, 2, "Controller", map, device, timer);
//   a.setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
//   a.setControllerType(MIDIControllerType::Fader);
//   a.setDestinationPath("/Engine/Deck1/Mixer/Volume");
//   a.controlChange(0, 7, 100, now);                // from the device's dispatch
//
// Created and owned by a MIDI device. Threads: the matchers run on the
// device's worker, serialised by the device; tick on the main thread; the
// settings refresh on whichever thread writes the node property. Settings
// are a snapshot replaced as a whole; the interaction state shared by tick
// and the matchers sits under a small lock that is never held while the
// destination changes. The message-pairing fields (last note, pending MSB)
// belong to the matchers.

#include "controllers/InputAssignment.h"
#include "controllers/MIDIInputAssignmentTranslator.h"
#include "controllers/SharedSnapshot.h"
#include "core/ZorletTimer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class MIDIDevice;

// The settings of a MIDI input assignment as the matchers and interactions use them.
struct MIDIInputSettings
{
    int32_t inputType = MIDIMessageKind::Note;
    int32_t inputIndex1 = 36;
    int32_t inputIndex2 = -1;
    int32_t inputChannel = -1;
    int32_t directFeedbackIndex = -1;
    int32_t noteRange = 12;
    int32_t controllerType = MIDIControllerType::Button;
    int32_t buttonInteraction = ButtonInteractionType::HoldAction;
    int32_t jogInteraction = 0;
    int32_t jogType = 0;
    float jogSensivity = 1.0f;
    float jogAcceleration = 1.0f;
    float buttonValue1 = 1.0f;
    float buttonValue2 = 0.0f;
    float resolution = 0.1f;
    float fineResolution = 0.01f;
    bool invert = false;
    bool softTakeOver = true;
    bool resetAfterJogUse = false;
    bool autoRepeat = false;
    bool learn = false;
    // The smallest jog step, from the controller and jog types.
    float baseStep = 0.01f;
};

namespace MIDIJogType {
enum : int32_t { A = 0, B = 1, C = 2, D = 3 };
}
namespace MIDIJogInteraction {
enum : int32_t { RelativeChange = 0, SetDeckSpeed = 1 };
}

class MIDIInputAssignment : public InputAssignment, public ZorletTimer::TimeReceiver
{
    Q_OBJECT
public:
    // Timers of the interactions while idle.
    static constexpr double TimerIdle = -100.0;
    static constexpr double RepeatDelay = 0.2;
    static constexpr double JogResetDelay = 1.0;
    // Two halves of a 14-bit control belong together when this close (seconds).
    static constexpr double PairWindow = 0.01;

    // device may be null (no feedback, no action log) or another kind of
    // controller device; timer may be null (no auto-repeat, no jog reset).
    // Built as ZorletTimer::Receiver<MIDIInputAssignment> (or of a subclass).
    MIDIInputAssignment(Key key, int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName, StateMap* map,
                        ControllerDevice* device, ZorletTimer* timer);
    ~MIDIInputAssignment() override;

    // Matchers: true when the message was accepted. Times are in seconds.
    bool noteOn(int32_t channel, int32_t note, int32_t velocity, double time);
    bool noteOff(int32_t channel, int32_t note, int32_t velocity, double time);
    bool controlChange(int32_t channel, int32_t number, int32_t value, double time);
    // value 0..1, already scaled by the device.
    bool pitchWheel(int32_t channel, float value, double time);
    bool aftertouch(int32_t channel, int32_t note, int32_t value);
    bool channelPressure(int32_t channel, int32_t value);
    bool programChange(int32_t channel, int32_t program);

    // A matched value (0..1) through the interaction of the controller type.
    void applyValue(float x, double time);
    // Writes the message settings at once, asking the device for one table
    // rebuild at most (none while reading).
    void setMessage(int32_t inputType, int32_t inputIndex1, int32_t inputIndex2, int32_t inputChannel);

    MIDIInputSettings settings() const { return *m_settings.load(); }
    int32_t inputType() const { return m_settings.load()->inputType; }
    int32_t inputIndex1() const { return m_settings.load()->inputIndex1; }
    int32_t inputIndex2() const { return m_settings.load()->inputIndex2; }
    int32_t inputChannel() const { return m_settings.load()->inputChannel; }
    int32_t directFeedbackIndex() const { return m_settings.load()->directFeedbackIndex; }
    int32_t controllerType() const { return m_settings.load()->controllerType; }
    int32_t buttonInteraction() const { return m_settings.load()->buttonInteraction; }
    int32_t jogInteraction() const { return m_settings.load()->jogInteraction; }
    int32_t jogType() const { return m_settings.load()->jogType; }
    float buttonValue1() const { return m_settings.load()->buttonValue1; }
    float buttonValue2() const { return m_settings.load()->buttonValue2; }
    float incDecResolution() const { return m_settings.load()->resolution; }
    float incDecFineResolution() const { return m_settings.load()->fineResolution; }
    bool invert() const { return m_settings.load()->invert; }
    bool softTakeOver() const { return m_settings.load()->softTakeOver; }
    int32_t noteRange() const { return m_settings.load()->noteRange; }
    bool resetAfterJogUse() const { return m_settings.load()->resetAfterJogUse; }
    bool autoRepeat() const { return m_settings.load()->autoRepeat; }
    float jogSensivity() const { return m_settings.load()->jogSensivity; }
    float jogAcceleration() const { return m_settings.load()->jogAcceleration; }
    bool learn() const { return m_settings.load()->learn; }
    float baseStep() const { return m_settings.load()->baseStep; }
    // The number the device files the assignment under: InputIndex1, 0 for a pitch wheel.
    int32_t dispatchIndex() const;
    bool isTicking() const { return m_ticking.load(std::memory_order_acquire); }

    void setInputType(int32_t type);
    void setInputIndex1(int32_t index);
    void setInputIndex2(int32_t index);
    void setInputChannel(int32_t channel);
    void setDirectFeedbackIndex(int32_t index);
    // Also offers the fader control states as conditions for a fader.
    void setControllerType(int32_t type);
    void setButtonInteraction(int32_t interaction);
    void setJogInteraction(int32_t interaction);
    void setJogType(int32_t type);
    void setButtonValue1(float value);
    void setButtonValue2(float value);
    void setIncDecResolution(float step);
    void setIncDecFineResolution(float step);
    void setInvert(bool on);
    void setSoftTakeOver(bool on);
    void setNoteRange(int32_t notes);
    void setResetAfterJogUse(bool on);
    void setAutoRepeat(bool on);
    void setJogSensivity(float factor);
    void setJogAcceleration(float factor);
    void setLearn(bool on);
    // The flag alone: the learner is not told.
    void setLearnFlag(bool on);

    // The label a telling assignment gives its destination ("Controller: Ch 1 - C3").
    QString expressionLabel() const;
    static QString noteName(int32_t note);

    // Assignment, InputAssignment
    void readXml(const QDomElement& element) override;
    void writeXml(QDomElement& element) const override;
    bool ownsTranslator(const Translator* translator) const override;
    void stateChanged(Property* property) override;
    // ZorletTimer::TimeReceiver
    void tick(double now, double delta, ZorletTimer* timer) override;

protected:
    // Before any destructor runs: no property callback reaches the assignment
    // (or a subclass) from here on.
    void stopCallbacks() override;

private:
    // The node property's translator as the MIDI input translator, kept referenced.
    vyr::ref_ptr<MIDIInputAssignmentTranslator> midiTranslator() const;
    void refresh(const MIDIInputAssignmentTranslator& translator);
    void updateTicking(const MIDIInputSettings& settings);
    bool channelMatches(const MIDIInputSettings& s, int32_t channel) const;
    float sevenBitValue(const MIDIInputSettings& s, int32_t value) const;
    float fourteenBitValue(const MIDIInputSettings& s, int32_t value) const;
    // Aftertouch (with its note), channel pressure, program change: value / 127.
    bool plainMessage(int32_t kind, int32_t channel, int32_t note, int32_t value);
    void apply(const MIDIInputSettings& s, float x);
    void logAction(float x) const;
    void applyButton(const MIDIInputSettings& s, const TargetController& target, float x);
    void toggleValues(const MIDIInputSettings& s, const TargetController& target, bool pressed);
    void applyAbsolute(const MIDIInputSettings& s, const TargetController& target, float x);
    void applyRelative(const MIDIInputSettings& s, const TargetController& target, float x);
    void readSettingsXml(const QDomElement& element);

    MIDIDevice* const m_midiDevice;
    const vyr::ref_ptr<ZorletTimer> m_timerRef;

    std::mutex m_refreshMutex; // orders the refreshes; held for no outside call
    SharedSnapshot<MIDIInputSettings> m_settings;
    std::atomic<bool> m_reading{false};

    std::mutex m_tickingMutex; // orders the timer registrations; never taken by tick
    std::atomic<bool> m_ticking{false};

    // Shared by the matchers and tick; never held while the destination changes.
    std::mutex m_interactionMutex;
    bool m_toggle = false;
    bool m_pending = false;
    float m_lastJogPosition = -1.0f;
    double m_repeatTimer = TimerIdle;
    double m_jogResetTimer = TimerIdle;

    // The matchers' own (the device serialises them).
    int32_t m_lastNote = -1;
    int32_t m_pendingMSB = -1;
    double m_msbTime = -1.0;
};
