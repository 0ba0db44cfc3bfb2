#pragma once
// One track as the music library sees it: where it was listed (the location
// prefix, such as "/Crates/"), which file, which row of the library database,
// and its tag texts as the library stores them. The media layer reads it to
// store a song's tags in the track's analysis file; the library owns its life
// and fills the rest.
//
//   SongPtr song(new Song("/FileSystem/", "/music/a.mp3"));
//   song->setTitle("Intro");
//   writeSongToPeakFile(song);
//
// Records are never copied as a whole (copyTags copies the texts). A record
// carries no lock: the thread that creates it fills it, then hands it on
// through SongPtr, whose count is atomic. Whether it was read is an atomic
// flag: a job may copy a shown record while the main thread marks it read.

#include <QDateTime>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>

class Song
{
public:
    // Logs a prefix that is not one of the nine location prefixes, and keeps it.
    Song(const QString& provider, const QString& path);
    // A full path "/Crates/<path>": split after its second "/".
    explicit Song(const QString& fullPath);
    virtual ~Song() = default;
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;

    // Native separators of the path become "/" (on this platform a backslash
    // is an ordinary file-name character and stays).
    void setProviderAndPath(const QString& provider, const QString& path);
    // A text without a leading "/" is logged and kept as the full path only.
    void setFullPath(const QString& fullPath);

    const QString& provider() const { return m_provider; }
    // The file path, without the location prefix.
    const QString& path() const { return m_path; }
    // The prefix followed by the path: the song's identity in every list.
    const QString& fullPath() const { return m_fullPath; }
    // The row in the library's table of songs; -1 when there is none.
    qint64 id() const { return m_id; }
    // The last time the library stored the song, local time; null when unknown.
    const QDateTime& timestamp() const { return m_timestamp; }
    // False once the file was reported missing.
    bool isAvailable() const { return m_available; }

    const QString& title() const { return m_title; }
    const QString& artist() const { return m_artist; }
    const QString& album() const { return m_album; }
    const QString& year() const { return m_year; }
    const QString& track() const { return m_track; }
    const QString& genre() const { return m_genre; }
    const QString& type() const { return m_type; }
    const QString& label() const { return m_label; }
    // As shown: "3:45" or "1:02:03".
    const QString& length() const { return m_length; }
    const QString& bitrate() const { return m_bitrate; }
    // The musical key.
    const QString& key() const { return m_key; }
    const QString& bpm() const { return m_bpm; }
    const QString& custom1() const { return m_custom1; }
    const QString& custom2() const { return m_custom2; }
    const QString& custom3() const { return m_custom3; }

    void setId(qint64 id) { m_id = id; }
    void setTimestamp(const QDateTime& timestamp) { m_timestamp = timestamp; }
    void setAvailable(bool available) { m_available = available; }
    void setTitle(const QString& text) { m_title = text; }
    void setArtist(const QString& text) { m_artist = text; }
    void setAlbum(const QString& text) { m_album = text; }
    void setYear(const QString& text) { m_year = text; }
    void setTrack(const QString& text) { m_track = text; }
    void setGenre(const QString& text) { m_genre = text; }
    void setType(const QString& text) { m_type = text; }
    void setLabel(const QString& text) { m_label = text; }
    void setLength(const QString& text) { m_length = text; }
    void setBitrate(const QString& text) { m_bitrate = text; }
    void setKey(const QString& text) { m_key = text; }
    void setBpm(const QString& text) { m_bpm = text; }
    // A custom text is one line: carriage returns go, line feeds become blanks.
    void setCustom1(const QString& text);
    void setCustom2(const QString& text) { m_custom2 = text; }
    void setCustom3(const QString& text) { m_custom3 = text; }

    // The fifteen tag texts of other become this song's; id, paths,
    // timestamp, availability and whether it was read stay.
    void copyTags(const Song& other);
    // Whether the texts are what a reading of the file gave, or what the
    // library kept of such a reading (with the user's edits since). Set when
    // the reading ends and kept: a record only listed is not read, whatever
    // fills its texts meanwhile (a deck's length or tempo, an analysis's
    // tempo), and nothing writes its texts anywhere.
    bool isRead() const { return m_read.load(std::memory_order_acquire); }
    void setRead(bool read) { m_read.store(read, std::memory_order_release); }
    // A new record with this song's location, path, tag texts and read
    // state, for work on another thread while this one may change.
    QSharedPointer<Song> tagsCopy() const;

private:
    QString m_provider;
    QString m_path;
    QString m_fullPath;
    qint64 m_id = -1;
    QString m_title, m_artist, m_album, m_year, m_track, m_genre, m_type, m_label, m_length, m_bitrate, m_key,
        m_bpm, m_custom1, m_custom2, m_custom3;
    QDateTime m_timestamp;
    bool m_available = true;
    std::atomic<bool> m_read{false};
};

using SongPtr = QSharedPointer<Song>;
using SongsVector = QVector<SongPtr>;

Q_DECLARE_METATYPE(SongPtr)

// "&/%": how the three custom texts share the one comment text of a track's
// analysis file. The tag reader and the library both use it.
extern const QString customFieldSeparator;

// custom1, then the separator and custom2 when custom2 or custom3 is set,
// then the separator and custom3 when custom3 is set: "a", "", "c" give
// "a&/%&/%c".
QString joinCustomFields(const QString& custom1, const QString& custom2, const QString& custom3);
// The reverse: a text without the separator is custom1 alone.
void splitCustomFields(const QString& joined, QString& custom1, QString& custom2, QString& custom3);

// A length text in seconds, read by its number of fields: "3:45" is m:s
// (225), "1:02:03" is h:m:s (3723); a field may exceed its usual range
// ("75:30" is 4530). -1 for an empty text or one that is no such time.
qint64 songLengthSeconds(const QString& length);
