#pragma once
// Tagged audio files for the tag and analysis tests: the short sine fixtures
// of AudioFixtures, copied and tagged with TagLib in each format's own tag
// system, and a synthetic dance loop encoded at a known tempo.

#include <string>
#include <vector>

namespace tagged {

struct Tags
{
    std::string artist, title, album, genre, comment, key, label, bpm;
    int track = 0;
    int year = 0;
    std::string lengthFrame; // ID3v2 "TLEN" where the format has ID3v2 tags
};

// Non-ASCII texts in every field that is text.
Tags sampleTags();

// A copy of the 2.5 s stereo fixture of a format ("MP3", "FLAC16", "WAV16",
// "OGG", "M4A", "WMA", "AIFF16") under fileName, tagged with tags; empty
// texts and zero numbers are left out.
std::string taggedCopy(const std::string& formatName, const std::string& fileName, const Tags& tags);

// Tags the file at path, written with a format's codec, in that format's own
// tag system; throws when TagLib cannot save it.
void tagFile(const std::string& formatName, const std::string& path, const Tags& tags);
// The loop of SyntheticTrack at bpm for seconds, encoded with a format's
// codec (at bitRate bits per second, 0 for the format's own) once per
// process for each combination, and copied to fileName.
std::string loopCopy(const std::string& formatName, double bpm, double seconds, const std::string& fileName,
                     long long bitRate = 0);

// 16-bit PCM WAV from explicit samples, channel by channel (values -32768..32767).
std::string pcmWav(const std::string& fileName, const std::vector<std::vector<int>>& channels);

} // namespace tagged
