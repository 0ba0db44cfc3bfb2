#pragma once
// The script of an offline render: one timed change per line,
//
//   # seconds  target                      value(s)
//   0          @channel3.setPfl            1
//   0.5        @master.setMasterVolume     0.5
//   2          /Engine/MixerMode           0
//   4.25       @master.setDeckCrossfaderLeft 2 1
//   6          @deck1.loadTrack "/music/a track.mp3" 0
//
// A target starting with "/" is a property path, set from the rest of the
// line as text (a two-state property from a boolean, a list from an index or
// an entry, a normalized value from a number between 0 and 1). A target
// "@object.operation" calls an engine facade: object is "engine", "master",
// "deck1" to "deck4" or "channel1" to "channel4", the operation one of that
// facade's, with its arguments (numbers, booleans as 1/0/true/false/on/off,
// texts; a word in double quotes may hold spaces, and a text last argument
// takes the rest of the line). Blank lines
// and lines starting with "#" are skipped. Every line is checked when the
// script is read, so a mistake is reported, with its line, before anything
// is rendered.
//
// Threads: parse on any thread; apply on the engine's main thread.

#include <QString>
#include <QStringList>

#include <vector>

class Device;
class EngineWrapper;
class StateMap;

struct RenderScriptEvent
{
    double seconds = 0.0;
    int line = 0;
    // A property path, or "object.operation" for a facade call.
    QString target;
    bool facadeCall = false;
    // The property's text, or the call's arguments.
    QStringList arguments;
};

class RenderScript
{
public:
    // The events of text in time order (lines of equal time in file order).
    // False, with "line N: ..." in error, at the first line that is wrong.
    static bool parse(const QString& text, std::vector<RenderScriptEvent>& events, QString* error);
    // Carries out one event. False, with the reason, when it cannot.
    static bool apply(const RenderScriptEvent& event, EngineWrapper* engine, StateMap* map, QString* error);
    // Whether the event loads a track into a deck (a deck's "TrackName"):
    // a script's later lines wait for that load.
    static bool asksForLoad(const RenderScriptEvent& event);
    // Whether deck (0 to 3) is still to take the track its TrackName names.
    static bool loadPending(Device* device, StateMap* map, int deck);
    // "master.setCueMix (double)" and so on, one per facade operation.
    static QStringList operations();
};
