#pragma once
// The tag record of one track: fourteen texts addressed by index, plus the
// cache's mark. Analysis files store fields 0 to 12; the file name (13) is
// always taken from the track itself.
//
//   TrackMetaData tags;
//   tags[TrackMetaData::Artist] = "Someone";
//
// A plain value: copy it freely; one instance is not safe to modify from two
// threads at once.

#include <juce_core/juce_core.h>

#include <array>

struct TrackMetaData
{
    enum Field
    {
        Artist = 0,
        Title,
        Album,
        TrackNumber,
        Bpm,
        Key,
        Genre,
        Length,
        Comment,
        Type,
        Bitrate,
        Year,
        Label,
        FileName,
        NumFields
    };

    // How many leading fields an analysis file can hold.
    static constexpr int numStoredFields = 13;

    std::array<juce::String, NumFields> fields;
    bool cacheMark = false;

    juce::String& operator[](int index) { return fields.at(size_t(index)); }
    const juce::String& operator[](int index) const { return fields.at(size_t(index)); }

    bool operator==(const TrackMetaData& other) const
    {
        return fields == other.fields && cacheMark == other.cacheMark;
    }
    bool operator!=(const TrackMetaData& other) const { return !(*this == other); }
};
