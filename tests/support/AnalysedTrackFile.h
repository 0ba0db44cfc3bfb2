#pragma once
// An analysis file beside a track, as an earlier run of the program leaves
// it once the track was analysed and its tags edited: the tags given and a
// small analysis block (a tempo, the default loop, cue and quick cues, a
// three-value overview). Written through a store of its own, so a test may
// write it before the program under test has made the process's store. And
// the file a deck's first analysis of a new track saves.
//
//   TrackMetaData tags;
//   tags[TrackMetaData::Title] = "Edited Title";
//   ASSERT_TRUE(testsupport::writeAnalysedTrackFile(backing + "/l01.wav", tags));

#include "media/PeakFileStore.h"
#include "media/TrackMetaData.h"

#include <QFileInfo>
#include <QString>

namespace testsupport {

// The small analysis block: a tempo, the default loop, cue and quick cues,
// a three-value overview.
inline juce::MemoryBlock analysisBlock(double tempo)
{
    juce::MemoryOutputStream block;
    block.writeDouble(tempo);
    block.writeInt(0);     // loop start
    block.writeInt(44100); // loop end
    block.writeInt(0);     // cue point
    for (int i = 0; i < 5; ++i)
        block.writeInt(-1); // quick cues
    const float overview[] = {0.25f, 0.5f, 0.75f};
    block.writeInt(int(sizeof overview));
    for (float value : overview)
        block.writeFloat(value);
    return block.getMemoryBlock();
}

inline bool writeAnalysedTrackFile(const QString& track, const TrackMetaData& tags, double tempo = 128.0)
{
    PeakFileStore store;
    store.writeTagsAndAnalysis(juce::String::fromUTF8(track.toUtf8().constData()), tags, analysisBlock(tempo));
    return QFileInfo(track + QStringLiteral(".zad")).isFile();
}

// What a deck's first analysis of a track saves beside it: the block, its
// tempo and the length the deck decoded, through the process's store (the
// track's folder may be a share).
inline void saveFirstAnalysis(const QString& track, double tempo, qint64 lengthMs)
{
    PeakFileStore::instance()->writeAnalysis(juce::String::fromUTF8(track.toUtf8().constData()), analysisBlock(tempo),
                                             tempo, lengthMs);
}

} // namespace testsupport
