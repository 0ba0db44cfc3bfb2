#pragma once
// What a deck renderer asks of a reader that plays its track at one tempo
// and another pitch: one stereo frame per output sample at a target position
// that the deck's motion engine advances, the track's true position being the
// target times the speed. TimeStretchReader is the one implementation.
//
// Threads: everything runs on the audio thread except setSampleRate, which an
// implementation must accept from another thread while audio runs.

class BeatDetector;
class BeatMap;

class GenericTimeStretchReader
{
public:
    virtual ~GenericTimeStretchReader() = default;

    virtual void setSampleRate(double rate) = 0;
    // The track's length in target units: frames divided by the speed.
    virtual int stretchedLength() const = 0;
    // shift: moves the target reference of every read head (see shiftHeads).
    virtual void setSpeed(double speed, int shift) = 0;
    virtual void setBackward(bool backward) = 0;
    virtual void setWheelBend(bool on) = 0;
    virtual void readFrame(double position, double* left, double* right) = 0;
    virtual void setLoopActive(bool active) = 0;
    virtual void setLoopRange(int in, int out) = 0;
    virtual void setBeatMap(BeatMap* map) = 0;
    virtual void setBeatDetector(BeatDetector* detector) = 0;
    virtual void shiftHeads(int delta) = 0;
    virtual void setPositionScale(double scale) = 0;
};
