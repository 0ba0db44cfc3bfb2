/*
 * Builds each fixture in two passes: samples are computed in memory and written to disk, then
 * TagLib reopens the finished file by its path to add the tags. The WAV builders share one writer
 * and one tagger, while the FLAC builder has its own encoder pass and comment fields. Failure
 * comes back as false and stops the remaining steps, so a partial or untagged file can stay on
 * disk.
 */
#pragma once
// Audio files for the scanner's tests and benchmark: short 16-bit PCM WAV
// files written here and tagged with TagLib (ID3v2, as the media tests tag
// their WAV fixtures), FLAC files of a sine (tagged in their Vorbis
// comment), and a dance loop at a known tempo.

#include "platform/FfmpegEncoder.h"
#include "tests/media/SyntheticTrack.h"

#include <flacfile.h>
#include <id3v2tag.h>
#include <textidentificationframe.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace scanfixtures {

// An empty field means "write no such tag": both the ID3v2 and the FLAC path skip it, so
// Tags{artist, title} yields a file with just those two.
struct Tags
{
    Tags(const QString& artist = QString(), const QString& title = QString(), const QString& album = QString(),
         const QString& genre = QString(), const QString& bpm = QString())
        : artist(artist), title(title), album(album), genre(genre), bpm(bpm)
    {
    }
    QString artist, title, album, genre, bpm;
};

// Emits the low byte first whatever the host's byte order: 44100 (0xAC44) with size 4 becomes 44
// AC 00 00. Bytes above size are dropped.
inline void putLe(QByteArray& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// A stereo 16-bit WAV file of interleaved samples (left, right, left, ...).
inline bool writeWav(const QString& path, const std::vector<int16_t>& interleaved, int rate = 44100)
{
    const uint32_t dataBytes = uint32_t(interleaved.size() * 2);
    QByteArray bytes("RIFF");
    // The RIFF size leaves out its own first eight bytes: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36. With 4410 frames, dataBytes is 17640 and this field
    // 17676.
    putLe(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    putLe(bytes, 16, 4);
    putLe(bytes, 1, 2); // PCM
    putLe(bytes, 2, 2);
    putLe(bytes, uint32_t(rate), 4);
    // Bytes per second: two channels of two bytes make 4 per frame, which must agree with the
    // block size of 4 and the 16 bits written next.
    putLe(bytes, uint32_t(rate * 4), 4);
    putLe(bytes, 4, 2);
    putLe(bytes, 16, 2);
    bytes += "data";
    putLe(bytes, dataBytes, 4);
    for (int16_t sample : interleaved)
        putLe(bytes, uint16_t(sample), 2);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline void setFrame(TagLib::ID3v2::Tag* tag, const char* id, const QString& value)
{
    if (value.isEmpty())
        return;
    // Removing first keeps a single frame per id when a file is tagged again.
    tag->removeFrames(id);
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    const QByteArray utf8 = value.toUtf8();
    frame->setText(TagLib::String(utf8.constData(), TagLib::String::UTF8));
    // The tag takes ownership of the frame, so it must not be deleted here.
    tag->addFrame(frame);
}

inline bool tag(const QString& path, const Tags& tags)
{
    const QByteArray name = QFile::encodeName(path);
    TagLib::RIFF::WAV::File file(name.constData());
    if (!file.isValid())
        return false;
    TagLib::ID3v2::Tag* id3 = file.ID3v2Tag();
    setFrame(id3, "TPE1", tags.artist);
    setFrame(id3, "TIT2", tags.title);
    setFrame(id3, "TALB", tags.album);
    setFrame(id3, "TCON", tags.genre);
    setFrame(id3, "TBPM", tags.bpm);
    // Saved as ID3v2.3, with the other tag types stripped, so readers find the values in the ID3v2
    // tag alone.
    return file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
}

// A tagged tone of frames stereo frames (0.1 s by default).
inline bool taggedTone(const QString& path, const Tags& tags, int frames = 4410)
{
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] =
            int16_t(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 44100.0));
    return writeWav(path, samples) && tag(path, tags);
}

// A stereo FLAC file of a 440 Hz sine, seconds long.
inline bool sineFlac(const QString& path, double seconds)
{
    constexpr int rate = 44100;
    const int frames = int(seconds * rate);
    std::vector<int32_t> samples(static_cast<size_t>(frames));
    // The shift puts the 16-bit value in the top half of the 32-bit sample the encoder is fed.
    for (int i = 0; i < frames; ++i)
        samples[size_t(i)] = int32_t(std::lround(16000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate))) << 16;
    FfmpegEncoder encoder;
    FfmpegEncoder::Settings settings;
    settings.codec = "flac";
    if (!encoder.open(path.toStdString(), settings))
        return false;
    // The last block may be short: 3 s is 132300 frames, so 32 full blocks are followed by one of
    // 1228. Both planes point at the same samples, which makes the channels identical.
    for (int at = 0; at < frames; at += 4096) {
        const int32_t* planes[] = {samples.data() + at, samples.data() + at};
        if (!encoder.write(planes, std::min(4096, frames - at)))
            return false;
    }
    return encoder.finish();
}

// The same, tagged.
inline bool taggedFlac(const QString& path, const Tags& tags, double seconds)
{
    if (!sineFlac(path, seconds))
        return false;
    const QByteArray name = QFile::encodeName(path);
    TagLib::FLAC::File file(name.constData());
    if (!file.isValid())
        return false;
    // Passing true creates the comment block if the file has none; the file object owns it.
    TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
    const auto add = [comment](const char* field, const QString& value) {
        if (!value.isEmpty())
            comment->addField(field, TagLib::String(value.toUtf8().constData(), TagLib::String::UTF8));
    };
    add("ARTIST", tags.artist);
    add("TITLE", tags.title);
    add("ALBUM", tags.album);
    add("GENRE", tags.genre);
    add("BPM", tags.bpm);
    return file.save();
}

// The SyntheticTrack loop at bpm, tagged.
inline bool taggedLoop(const QString& path, double bpm, double seconds, const Tags& tags)
{
    SyntheticTrack track;
    track.bpm = bpm;
    track.seconds = seconds;
    track.render();
    std::vector<int16_t> samples(size_t(track.frames()) * 2);
    // Clamping before scaling keeps overshoots from wrapping in 16 bits: 1.5 gives 32000, as 1.0
    // does.
    auto clip = [](float x) { return int16_t(std::lround(std::max(-1.0f, std::min(1.0f, x)) * 32000.0f)); };
    for (int i = 0; i < track.frames(); ++i) {
        samples[size_t(i) * 2] = clip(track.left[size_t(i)]);
        samples[size_t(i) * 2 + 1] = clip(track.right[size_t(i)]);
    }
    return writeWav(path, samples) && tag(path, tags);
}

// folders folders "f00", "f01", ... under base, each with perFolder tagged
// tones "t000.wav", ...; false when a file could not be written.
inline bool makeTree(const QString& base, int folders, int perFolder)
{
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("%1/f%2").arg(base).arg(f, 2, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int t = 0; t < perFolder; ++t) {
            const QString name = QStringLiteral("t%1").arg(t, 3, 10, QLatin1Char('0'));
            // The folder's files share an artist and take their own name as title: folder 3, file
            // 7 is f03/t007.wav by "Artist 3". At 441 frames each lasts 10 ms, which keeps big
            // trees cheap.
            if (!taggedTone(folder + "/" + name + ".wav", Tags{QStringLiteral("Artist %1").arg(f), name}, 441))
                return false;
        }
    }
    return true;
}

} // namespace scanfixtures
