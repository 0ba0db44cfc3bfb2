#pragma once
// The positions a waveform view draws over the peaks: cue, quick cues, loop
// points and beats, plus the coloured track parts of the overview. A sampler
// hands them out as shared pointers, so a view may keep a marker it grabbed
// while a new grid or a new track replaces the sampler's own lists: the old
// marker stays valid and simply is no grid marker any more.
//
// Main thread only, like the sampler that makes them.

#include <QColor>
#include <QString>

#include <memory>

struct WaveformMarker
{
    enum Kind : int { Cue = 0, QuickCue = 1, LoopIn = 2, LoopOut = 3, Beat = 4 };

    WaveformMarker(int kind, int position) : position(position), kind(kind) {}
    virtual ~WaveformMarker() = default;

    int position;   // sample frame in the track; -1 when not set
    double x = -1;  // column of the deck view's last paint; -1 when not drawn
    const int kind;
};

// Loop in and loop out carry nothing beyond the head.
using LoopMarker = WaveformMarker;

struct CueMarker : WaveformMarker
{
    // number: 1..5 for quick cues, -1 for the cue point
    CueMarker(int kind, int position, int number)
        : WaveformMarker(kind, position), number(number), label(QStringLiteral("%1").arg(number))
    {
    }

    int number;
    QString label;
};

struct BeatMarker : WaveformMarker
{
    BeatMarker(int position, int beatNumber, bool anchored)
        : WaveformMarker(Beat, position), beatNumber(beatNumber), anchored(anchored), downbeat(beatNumber % 4 == 0)
    {
    }

    int beatNumber;
    bool anchored;
    bool downbeat;
};

struct TrackPart
{
    int kind = 0;
    QColor color;
    int start = 0; // sample frames
    int end = 0;
};

using MarkerPtr = std::shared_ptr<WaveformMarker>;
using CueMarkerPtr = std::shared_ptr<CueMarker>;
using BeatMarkerPtr = std::shared_ptr<BeatMarker>;
