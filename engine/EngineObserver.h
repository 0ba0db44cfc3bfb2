#pragma once
// What the audio engine tells the control layer: tracks opened and loaded,
// markers, play position, speed and tempo, meters and limiters, effect
// labels, the master deck and tempo, the recording time.
//
//   class MixerControl : public ZorletNode, public EngineObserver {
//       void channelMeterChanged(int deck, double level) override;  // only what it needs
//   };
//   listener->addObserver(this);                                   // once, in the constructor
//
// Every notification does nothing by default. The engine never calls an
// observer itself: it raises the notification on its EngineListener, which
// forwards it to every registered observer in registration order.
// Threads: a notification arrives on the thread that raised it (main thread,
// a deck's loader or streaming thread, the recorder thread, the MIDI input
// thread); those raised on the audio thread arrive on the main thread at the
// next engine idle pass. An observer must therefore accept calls from several
// threads at once. Pointer and text arguments belong to the sender and are
// valid only during the call: an observer that keeps them copies them.
//
// Conventions: deck is a deck index 0 to 3; positions and lengths are frames
// of the track (-1: not set); speeds are ratios (1.0 = the track's own speed);
// tempos are beats per minute; levels are linear (1.0 = full scale); phases
// run from 0 to 1 over a bar of four beats.

#include <string>

class EngineObserver
{
public:
    virtual ~EngineObserver() = default;

    // The master clock crossed a beat: beat 0 at the bar line, else 1, 2 or 3
    // for a quarter, half or three quarters of the bar.
    virtual void masterBeatChanged(int deck, int beat, double bpm, double phase) {}
    virtual void relativeModeChanged(int deck, bool relative) {}
    virtual void relativeSpeedModeReset(int deck) {}
    // Smoothed speed of a deck under external control, and its source's
    // playback factor; flag is always 0.
    virtual void externalSpeedChanged(int deck, int flag, double speed, double playbackFactor) {}
    // The absolute speed read from the control signal.
    virtual void controlSpeedChanged(int deck, double speed) {}
    // Skip protection ended: true when the control signal came back in time.
    virtual void skipProtectionEnded(int deck, bool returned) {}
    // The engine set the deck's speed (a new master deck takes over the master
    // tempo); speed2 is the ratio master tempo / deck tempo.
    virtual void speedChanged(int deck, double speed, bool keepRange, double speed2) {}
    // bpm: the grid's tempo at the play position; gridBpm: the track's tempo.
    // fromSignalPath: false when the deck's source reports it (position
    // report, anchor moves), true for the line input's tempo and a tempo reset.
    virtual void tempoChanged(int deck, double bpm, bool fromSignalPath, double gridBpm) {}
    virtual void freeWheelModeChanged(int deck, bool on) {}
    virtual void relativeModeEntered(int deck) {}
    virtual void trackEnded(int deck) {}
    virtual void lineModeChanged(int deck, bool line) {}
    // phase: within four beats at the position; beatLength: frames per beat there.
    virtual void positionChanged(int deck, int position, double phase, double beatLength) {}
    virtual void trackLengthChanged(int deck, int length, double sampleRate) {}
    virtual void waveformDataAdded(int deck, const float* peaks, int count) {}
    // The beat grid: three little-endian 32-bit integers per entry.
    virtual void phaseGridChanged(int deck, const char* data, int size) {}
    // path: UTF-8; looping: the deck's loop was on when the file was opened.
    virtual void newFile(int deck, const char* path, bool looping) {}
    virtual void reservedDeckNotification1(int deck) {}
    virtual void reservedDeckNotification2(int deck) {}
    virtual void fileLoaded(int deck) {}
    virtual void fileLoadingAborted(int deck) {}
    virtual void loopInChanged(int deck, int position) {}
    virtual void loopOutChanged(int deck, int position) {}
    // A loop could not grow: its end already lies at the end of the track.
    virtual void loopTooLong(int deck) {}
    // A loop action made no loop (the track cannot hold it, the deck had
    // already played its last frame, or there is no beat grid to measure it
    // on); looping: the deck's loop, unchanged, is on.
    virtual void loopNotMade(int deck, bool looping) {}
    // Quick cue index 0 to 4 set (position) or cleared (position -1).
    virtual void quickCueChanged(int deck, int index, int position, bool exists) {}
    // Decoding of a track begins; the deck's quick cues are reset.
    virtual void quickCuesCleared(int deck) {}
    // userAction: false when the cue point was restored from the track's analysis file.
    virtual void cuePointChanged(int deck, int position, bool userAction) {}
    virtual void waitingForDownbeatChanged(bool waiting) {}
    virtual void playStateChanged(int deck, bool playing) {}
    virtual void volumeClippedChanged(int deck, bool clipped) {}
    virtual void channelMeterChanged(int deck, double level) {}
    // notChained is false while the slot's effect takes part in the serial chain.
    virtual void effectChainedChanged(int deck, int slot, bool notChained) {}
    virtual void effectDelayLengthChanged(int deck, int slot, double beats) {}
    virtual void effectKnobLabelChanged(int deck, int slot, const std::string& text) {}
    virtual void effectKnobToolTipChanged(int deck, int slot, const std::string& text) {}
    virtual void effectKnobValueChanged(int deck, int slot, const std::string& text) {}
    virtual void effectButtonLabelChanged(int deck, int slot, const std::string& text) {}
    virtual void effectButtonToolTipChanged(int deck, int slot, const std::string& text) {}
    virtual void masterMeterChanged(double level) {}
    virtual void cueMeterChanged(double level) {}
    virtual void masterLimiterChanged(bool limiting) {}
    virtual void cueLimiterChanged(bool limiting) {}
    virtual void recordingStopped() {}
    // Waveform analysis starts with this many frames per peak value.
    virtual void analysisStarted(int framesPerPeak) {}
    virtual void syncFollowChanged(int deck, bool following, bool isMaster) {}
    virtual void referenceStateChanged(int syncMode) {}
    virtual void levelsChanged(double a, double b) {}
    virtual void reservedNotification() {}
    virtual void masterTempoChanged(double bpm) {}
    virtual void reservedDeckPairNotification(int a, int b) {}
    // A MIDI clock stop arrived from outside.
    virtual void midiClockStopped() {}
    virtual void timecodeCalibrationData(int input, double a, double b, double c) {}
    // Decoding progress of a loader, 0 to 1.
    virtual void loadingProgress(double fraction) {}
    // The deck's beat grid or its phase against it changed: fetch the grid again.
    virtual void deckPhaseChanged(int deck) {}
    // Frames recorded since the recording started.
    virtual void recordingTimeChanged(int frames) {}
    // The recorder made (or opened) the file a take goes into; UTF-8.
    virtual void recordingFileOpened(const std::string& utf8Path) {}
    // The automatic master-deck choice (-1: none).
    virtual void masterDeckChanged(int deck) {}
    virtual void reservedDeckLevelNotification(int deck, float value) {}
};
