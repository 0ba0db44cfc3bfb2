/*
 * Answers numbered track fields and lengths for one file, on top of the reader that the base class
 * opens. Until open() has succeeded, lengths are 0 and texts are empty. getField() computes the
 * duration and bit rate itself and finds the other fields by trying tag names in turn.
 */
#include "media/FMODReaderImpl.h"

#include "platform/NativePath.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The names under which each field's text may be stored, tried in order:
// the plain name, the ID3v2.2 frame, the ID3v2.3 frame, the Vorbis comment
// and the Windows Media attribute (the artist also under "AUTHOR").
struct FieldNames
{
    int number;
    // A null entry ends a list of fewer than six names.
    const char* names[6];
};

// Numbers 7 and 12 have no row because getField() answers them before it searches the table.
// Another number without a row gives an empty text.
const FieldNames kFieldNames[] = {
    {0, {"ARTIST", "TP1", "TPE1", "artist", "WM/AlbumArtist", "AUTHOR"}},
    {1, {"TITLE", "TT2", "TIT2", "title", "TITLE", nullptr}},
    {2, {"ALBUM", "TAL", "TALB", "album", "WM/AlbumTitle", nullptr}},
    {3, {"TRACK", "TRK", "TRCK", "tracknumber", "WM/TrackNumber", nullptr}},
    {4, {"BPM", "BPM", "TBPM", "WM/BeatsPerMinute", nullptr, nullptr}},
    {5, {"KEY", "TKE", "TKEY", "WM/InitialKey", nullptr, nullptr}},
    {6, {"GENRE", "TCO", "TCON", "genre", "WM/Genre", nullptr}},
    {8, {"COMMENT", "COM", "COMM", "DESCRIPTION", nullptr, nullptr}},
    {11, {"TYPE", "TFT", "TFLT", nullptr, nullptr, nullptr}},
    {13, {"YEAR", "TYE", "TYER", "date", "WM/Year", "TDRC"}},
    {14, {"LABEL", "organization", "WM/Publisher", nullptr, nullptr, nullptr}},
};

} // namespace

FMODReaderImpl::FMODReaderImpl() = default;
FMODReaderImpl::~FMODReaderImpl() = default;

bool FMODReaderImpl::open(const QString& path)
{
    if (!FormatReaderBackEnd::open(path))
        return false;
    // The reader exists only after the base class has opened the file, so the block size is set
    // last.
    m_reader->prepareToRead(kBlockFrames);
    return true;
}

int FMODReaderImpl::lengthMs() const
{
    return m_reader ? checkedLengthMs(m_reader->lengthInSamples, m_reader->sampleRate) : 0;
}

juce::int64 FMODReaderImpl::lengthBytes() const
{
    if (!m_reader)
        return 0;
    // Derived from the decoded length, sample size and channel count, not from the file's size on
    // disk.
    return checkedLengthBytes(m_reader->lengthInSamples, int(m_reader->bitsPerSample), int(m_reader->numChannels));
}

int FMODReaderImpl::lengthSamples() const
{
    return m_reader ? checkedFrameCount(m_reader->lengthInSamples) : 0;
}

QString FMODReaderImpl::getField(int number)
{
    if (!m_reader)
        return QString();
    if (number == 7)
        return QString::number(lengthMs());
    if (number == 12) {
        // Kilobits per second over the whole file; a track without length has none.
        const int ms = lengthMs();
        if (ms <= 0)
            return QString();
        const double bytes = double(std::max<qint64>(0, vyr::platform::nativeFileSize(m_path)));
        // Bits per millisecond equal kilobits per second: 5,000,000 bytes over 200,000 ms give
        // 200.
        return QString::number(std::llround(bytes * 8.0 / ms));
    }

    QString text;
    for (const FieldNames& field : kFieldNames) {
        if (field.number != number)
            continue;
        for (const char* name : field.names) {
            if (name == nullptr)
                break;
            // An empty text counts as missing, so the next name is tried.
            text = toQString(m_reader->getTag(name));
            if (!text.isEmpty())
                break;
        }
        break;
    }
    // Without a type tag the file extension serves: "mix.v2.mp3" gives "MP3", and a name without a
    // dot leaves the text empty.
    if (number == 11 && text.isEmpty()) {
        const QString name = QFileInfo(m_path).fileName();
        const int dot = name.lastIndexOf(QChar('.'));
        if (dot >= 0)
            text = name.mid(dot + 1).toUpper();
    }
    return text;
}
