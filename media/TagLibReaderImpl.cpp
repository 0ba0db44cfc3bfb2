/*
 * Reads tag texts and audio properties of one open file at a time through TagLib. open must
 * succeed first; without a file the numeric getters give 0 and getField an empty text. getField
 * tries the tag fields common to all formats, then the format's own name or ID3v2 frames, then the
 * general track and year numbers, and last the audio properties.
 */
#include "media/TagLibReaderImpl.h"

#include "media/NativeFile.h"

#include <aifffile.h>
#include <asffile.h>
#include <audioproperties.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <tag.h>
#include <vorbisfile.h>
#include <wavfile.h>

#include <QDebug>
#include <QFile>

namespace {

// TagLib's texts are Unicode: taken as they are, so no title loses a letter
// to an 8-bit code page.
QString fromTagLib(const TagLib::String& text)
{
    return QString::fromUtf8(text.toCString(true));
}

// Only the first frame of an id is read; a missing tag, a missing frame and an empty one all give
// an empty text.
QString firstFrameText(TagLib::ID3v2::Tag* tag, const char* id)
{
    if (tag == nullptr)
        return QString();
    const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
    const auto it = frames.find(TagLib::ByteVector(id));
    if (it == frames.end() || it->second.isEmpty())
        return QString();
    return fromTagLib(it->second.front()->toString());
}

} // namespace

TagLibReaderImpl::TagLibReaderImpl() = default;
TagLibReaderImpl::~TagLibReaderImpl() = default;

bool TagLibReaderImpl::open(const QString& path)
{
    // Reopening the current path reuses the loaded file, so changes on disk stay unseen until
    // close or another open.
    if (m_file && path == m_path)
        return true;
    auto file = std::make_unique<TagLib::FileRef>(nativeFileName(path).c_str(), true,
                                                  TagLib::AudioProperties::Fast);
    // A failed open also drops the file held before, so the getters cannot answer with the data of
    // the previous track.
    if (file->isNull()) {
        qDebug().noquote() << path << "failed";
        m_file.reset();
        m_path.clear();
        return false;
    }
    // The path is stored only together with an opened file, which the shortcut at the top relies
    // on.
    m_file = std::move(file);
    m_path = path;
    return true;
}

void TagLibReaderImpl::close()
{
    m_path.clear();
    m_file.reset();
}

int TagLibReaderImpl::channels() const
{
    const TagLib::AudioProperties* props = m_file ? m_file->audioProperties() : nullptr;
    return props ? props->channels() : 0;
}

int TagLibReaderImpl::sampleRate() const
{
    const TagLib::AudioProperties* props = m_file ? m_file->audioProperties() : nullptr;
    return props ? props->sampleRate() : 0;
}

int TagLibReaderImpl::bitsPerSample() const
{
    const TagLib::AudioProperties* props = m_file ? m_file->audioProperties() : nullptr;
    if (props == nullptr)
        return 0;
    // The common properties class has no sample depth, so each format that offers one is asked
    // through its own class; others end at 0.
    if (auto* p = dynamic_cast<const TagLib::FLAC::Properties*>(props))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::RIFF::WAV::Properties*>(props))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::RIFF::AIFF::Properties*>(props))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::MP4::Properties*>(props))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::ASF::Properties*>(props))
        return p->bitsPerSample();
    return 0;
}

// The numbers are this reader's own field codes and differ from the SongsTable indexes: 0 is the
// artist here but the title there.
QString TagLibReaderImpl::getField(int number)
{
    if (!m_file || m_file->isNull())
        return QString();
    TagLib::Tag* tag = m_file->tag();
    if (tag != nullptr) {
        // These fields return at once even when empty; no later source is tried for them.
        switch (number) {
        case 0: return fromTagLib(tag->artist());
        case 1: return fromTagLib(tag->title());
        case 2: return fromTagLib(tag->album());
        case 6: return fromTagLib(tag->genre());
        case 8: return fromTagLib(tag->comment());
        default: break;
        }
    }

    // Fields without a common tag name: the file's own tag system decides.
    TagLib::File* file = m_file->file();
    TagLib::ID3v2::Tag* id3v2 = nullptr;
    bool hasId3v2Place = false;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        // The format name comes from the file's class alone, so a file without any tags still gets
        // it.
        if (number == 11)
            return QStringLiteral("MP3");
        // false asks TagLib not to create a missing tag, so the result may be null.
        id3v2 = mpeg->ID3v2Tag(false);
        hasId3v2Place = true;
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        if (number == 11)
            return QStringLiteral("FLAC");
        id3v2 = flac->ID3v2Tag(false);
        hasId3v2Place = true;
    } else if (dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        if (number == 11)
            return QStringLiteral("OGG vorbis");
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        if (number == 11)
            return QStringLiteral("AIFF");
        // tag() alone would not tell whether the file really carries an ID3v2 tag, hence the
        // question first.
        id3v2 = aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
        hasId3v2Place = true;
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        if (number == 11)
            return QStringLiteral("WAV");
        id3v2 = wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
        hasId3v2Place = true;
    } else if (dynamic_cast<TagLib::MP4::File*>(file)) {
        if (number == 11)
            return QStringLiteral("MP4");
    } else if (dynamic_cast<TagLib::ASF::File*>(file)) {
        if (number == 11)
            return QStringLiteral("WMA/ASF");
    }

    // Vorbis, MP4 and ASF files skip this step, so their key and tempo (5 and 4) come out empty.
    if (hasId3v2Place && id3v2 != nullptr) {
        const char* id = nullptr;
        switch (number) {
        case 7: id = "TLEN"; break;
        case 5: id = "TKEY"; break;
        case 4: id = "TBPM"; break;
        case 13: id = "TYER"; break;
        case 3: id = "TRCK"; break;
        default: break;
        }
        if (id != nullptr) {
            // The frame is preferred because it keeps the full text: a track "3/12" stays whole,
            // while tag->track() would give 3.
            const QString text = firstFrameText(id3v2, id);
            // An empty frame is no answer: track, year and length go on to the fallbacks below.
            if (!text.isEmpty())
                return text;
        }
    }

    // TagLib reports an unset track or year as 0, so the result is then "0", not an empty text.
    if (tag != nullptr) {
        if (number == 3)
            return QString::number(tag->track());
        if (number == 13)
            return QString::number(tag->year());
    }
    if (number == 14)
        return QString();
    const TagLib::AudioProperties* props = m_file->audioProperties();
    if (props == nullptr)
        return QString();
    // Milliseconds, the unit of the TLEN frame, so both sources agree: 225 seconds give "225000".
    // Widening before the multiplication keeps very long durations from overflowing an int.
    if (number == 7)
        return QString::number(qint64(props->lengthInSeconds()) * 1000);
    if (number == 12)
        return QString::number(props->bitrate());
    // Reached by unknown numbers, by a key or tempo without a frame, and by the format name of an
    // unlisted file class.
    return QString();
}
