/*
 * Reads an iTunes library XML file on a worker thread and keeps its tracks and playlists for later
 * queries. The file is first copied in pieces to a temporary file, with troublesome byte sequences
 * replaced and overlong runs refused, and a pull parser then walks the copy. Tracks are stored by
 * id before playlists resolve their items against them, so playlists hold plain pointers into the
 * track storage. The worker keeps the mutex for the whole read; the fetch calls wait for its end,
 * take the same mutex and build new folders and songs from the stored data.
 */
#include "library/iTunesLibraryReader.h"

#include "library/BusyCounterGuard.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <new>

namespace {

const QString kPrefix = QStringLiteral("/iTunes/");
constexpr int kChunkBytes = 8192;

const QByteArray kPair("\xEF\xBF\xBF\xEF\xBF\xBE", 6); // U+FFFF U+FFFE
const QByteArray kPairClean("\xEF\xBB\xBF   ", 6);      // U+FEFF and three blanks
const QByteArray kNonCharFFFE("\xEF\xBF\xBE", 3);
const QByteArray kReplacement("\xEF\xBF\xBD", 3);
const QByteArray kBom("\xEF\xBB\xBF", 3);

// Follows the markup of the copied bytes just far enough to know how long
// the current text run or markup construct (tag, comment, CDATA section,
// processing instruction, declaration) has grown, so that a huge one is
// refused before the XML parser would buffer it whole.
class RunLimit
{
public:
    // False once a run is longer than the limit.
    bool feed(const char* data, qint64 size)
    {
        // The state lives in the members, so a run that spans several pieces is counted on across
        // calls.
        for (qint64 i = 0; i < size; ++i) {
            const char c = data[i];
            if (++m_run > iTunesLibraryReader::maxTextBytes)
                return false;
            // step() must see the two bytes before c, so the history moves on after it. At the '>'
            // of "-->", m_before and m_last are then both '-'.
            step(c);
            m_before = m_last;
            m_last = c;
        }
        return true;
    }

private:
    enum Kind { Text, Open, Bang, Tag, Comment, CData, Instruction, Declaration };

    void step(char c)
    {
        switch (m_kind) {
        case Text:
            if (c == '<') {
                m_kind = Open;
                // The '<' already belongs to the new construct, so its count starts at 1 and the
                // text before it no longer counts.
                m_run = 1;
            }
            break;
        case Open:
            if (c == '!') {
                m_kind = Bang;
                m_head.clear();
            } else if (c == '?') {
                m_kind = Instruction;
            } else {
                m_kind = Tag;
                // The byte is handed on to the Tag state, so that a '>' directly after the '<'
                // still ends the run.
                step(c);
            }
            break;
        // Collects bytes after "<!" while they could still begin a comment or a CDATA section.
        // "<!--" matches "-" and then "--" and becomes a Comment; in "<!DOCTYPE" the "D" fits
        // neither, so it becomes a Declaration.
        case Bang: {
            static const QByteArray comment("--"), cdata("[CDATA[");
            m_head += c;
            if (comment.startsWith(m_head)) {
                if (m_head == comment)
                    m_kind = Comment;
            } else if (cdata.startsWith(m_head)) {
                if (m_head == cdata)
                    m_kind = CData;
            } else {
                m_kind = Declaration;
                // Brackets swallowed while matching still have to be counted, except c itself,
                // which the step() below counts. For "<![I" the head is "[I", so the depth starts
                // at 1.
                m_brackets = m_head.count('[') - (c == '[' ? 1 : 0);
                step(c);
            }
            break;
        }
        case Tag:
            if (c == '>')
                endRun();
            break;
        case Comment:
            if (c == '>' && m_last == '-' && m_before == '-')
                endRun();
            break;
        case CData:
            if (c == '>' && m_last == ']' && m_before == ']')
                endRun();
            break;
        case Instruction:
            if (c == '>' && m_last == '?')
                endRun();
            break;
        case Declaration:
            if (c == '[')
                ++m_brackets;
            else if (c == ']')
                --m_brackets;
            else if (c == '>' && m_brackets <= 0)
                endRun();
            break;
        }
    }

    void endRun()
    {
        m_kind = Text;
        m_run = 0;
    }

    Kind m_kind = Text;
    qint64 m_run = 0;
    QByteArray m_head;
    int m_brackets = 0;
    char m_last = 0;
    char m_before = 0;
};

// The keys of a track dictionary that are kept, and where.
struct TextKey
{
    const char* name;
    QString iTunesTrack::*field;
};
const TextKey kTextKeys[] = {{"Name", &iTunesTrack::name},       {"Artist", &iTunesTrack::artist},
                             {"Album", &iTunesTrack::album},     {"Genre", &iTunesTrack::genre},
                             {"Comments", &iTunesTrack::comments}, {"Kind", &iTunesTrack::kind},
                             {"Track Number", &iTunesTrack::trackNumber}};
struct NumberKey
{
    const char* name;
    int iTunesTrack::*field;
};
const NumberKey kNumberKeys[] = {{"Track ID", &iTunesTrack::trackId},
                                 {"Year", &iTunesTrack::year},
                                 {"Total Time", &iTunesTrack::totalTime},
                                 {"Bit Rate", &iTunesTrack::bitRate}};

int decimal(const QString& text)
{
    // Text too large for an int gives 0 as well.
    return text.trimmed().toInt(); // not a number: 0
}

} // namespace

// The structural walk over the cleaned copy. Every token read goes through
// advance(), which also keeps the nesting depth.
class iTunesLibraryReader::Walk
{
public:
    Walk(iTunesLibraryReader& owner, QIODevice& device) : m_owner(owner), m_xml(&device) {}

    // Looks for the "Tracks" and "Playlists" keys and hands over to their loops. Tracks have to
    // come first in the file, because a playlist item is looked up among the tracks read so far.
    State run()
    {
        while (!m_xml.atEnd()) {
            if (stopped())
                return Stopped;
            try {
                // A false here leaves the reason in m_result, which is what the caller gets; the
                // same holds for the loops below.
                if (!advance())
                    return m_result;
            } catch (const std::bad_alloc&) {
                qWarning() << "Insufficient memory for reading iTunes database";
                return OutOfMemory;
            }
            if (isStart("key")) {
                const QString key = elementText();
                if (key == QLatin1String("Tracks")) {
                    // From the key's end tag, three tokens lead over the blanks, the opening
                    // <dict> of the track list and the blanks after it. The loop thus starts
                    // inside the list and does not take the list itself for a track. The count
                    // relies on blanks between the elements.
                    if (!advance() || !advance() || !advance() || !tracksLoop())
                        return m_result;
                } else if (key == QLatin1String("Playlists")) {
                    // Two tokens, the blanks and the opening <array>, lead into the playlists.
                    if (!advance() || !advance() || !playlistsLoop())
                        return m_result;
                }
            }
        }
        // The reader also ends where reading an element's text failed.
        if (m_xml.hasError()) {
            fail(Corrupt);
            return Corrupt;
        }
        return Done;
    }

private:
    bool stopped() const { return m_owner.walkShouldStop(); }

    // Returns false in every case, so that callers can record the result and leave in one
    // statement. The XML error is logged only for Corrupt, since a stop is no fault of the file.
    bool fail(State state)
    {
        m_result = state;
        if (state == Corrupt && m_xml.hasError())
            qWarning().noquote() << "iTunes library" << m_owner.m_libraryPath << "is not well-formed:"
                                 << m_xml.errorString() << "at line" << m_xml.lineNumber();
        return false;
    }

    // Reads the next token; false (with the result set) when it is invalid,
    // nested too deep, a declaration of entities, or past the end.
    bool advance()
    {
        // The stream reader also reports its end after an error, so a failure inside elementText()
        // is turned into Corrupt by the next call here.
        if (m_xml.atEnd()) // a loop inside the document met its end
            return fail(Corrupt);
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        switch (token) {
        case QXmlStreamReader::Invalid:
            return fail(Corrupt);
        case QXmlStreamReader::StartElement:
            // Counted on opening and taken back on closing; elementText() takes back the level of
            // the end tag it reads by itself.
            if (++m_depth > maxDepth) {
                qWarning().noquote() << "iTunes library" << m_owner.m_libraryPath << "nests elements deeper than"
                                     << maxDepth << "levels; not read";
                return fail(Corrupt);
            }
            break;
        case QXmlStreamReader::EndElement:
            --m_depth;
            break;
        case QXmlStreamReader::DTD:
            // A property list declares no entities; declared ones only serve
            // to blow up the text they are expanded into.
            if (!m_xml.entityDeclarations().isEmpty()) {
                qWarning().noquote() << "iTunes library" << m_owner.m_libraryPath << "declares entities; not read";
                return fail(Corrupt);
            }
            break;
        default:
            break;
        }
        return true;
    }

    bool isStart(const char* name) const { return m_xml.isStartElement() && m_xml.name() == QLatin1String(name); }
    bool isEnd(const char* name) const { return m_xml.isEndElement() && m_xml.name() == QLatin1String(name); }
    // Holds for a start or an end tag. After elementText() the current token is the element's end
    // tag, so the loops ask this instead of isStart().
    bool named(const char* name) const { return m_xml.name() == QLatin1String(name); }

    // The text up to the element's end (then the current token); empty and
    // nothing read for any token but a start element.
    QString elementText()
    {
        if (!m_xml.isStartElement())
            return QString();
        // A child element inside the text is an error to the stream reader, so this suits plain
        // values and not containers.
        const QString text = m_xml.readElementText();
        if (m_xml.isEndElement())
            --m_depth;
        return text;
    }

    // Runs to the </dict> of the track list. readTrack() stops on a track's own </dict>, and the
    // advance() at the bottom steps past it before the loop condition could mistake it for the end
    // of the list.
    bool tracksLoop()
    {
        while (!m_xml.atEnd() && !isEnd("dict")) {
            if (stopped())
                return fail(Stopped);
            if (isStart("dict")) {
                std::unique_ptr<iTunesTrack> track = readTrack();
                if (!track)
                    return false;
                // Videos and .m4p files are not stored. Playlist items that name them find no
                // track later and are left out.
                const QString kind = track->kind.toLower();
                if (!kind.contains(QLatin1String("video")) &&
                    !track->location.toLower().endsWith(QLatin1String(".m4p"))) {
                    std::unique_ptr<iTunesTrack>& slot = m_owner.m_tracksById[track->trackId];
                    // When an id occurs twice the later track takes the slot. The earlier object
                    // is kept, not freed, because a playlist may already point to it.
                    if (slot)
                        m_owner.m_replacedTracks.push_back(std::move(slot));
                    slot = std::move(track);
                }
            }
            if (!advance())
                return false;
        }
        return true;
    }

    // Null, with the result set, when the dictionary cannot be read.
    std::unique_ptr<iTunesTrack> readTrack()
    {
        std::unique_ptr<iTunesTrack> track(new iTunesTrack);
        QString location;
        while (!isEnd("dict")) {
            if (stopped()) {
                fail(Stopped);
                return nullptr;
            }
            if (!advance())
                return nullptr;
            const QString text = elementText();
            if (m_xml.hasError()) {
                qDebug() << "error" << m_xml.errorString() << m_xml.error() << "at:" << m_xml.lineNumber()
                         << m_xml.columnNumber() << text << m_xml.isEndElement() << m_xml.name();
                // The track read so far is still returned; the caller's next advance() then ends
                // the walk as Corrupt.
                break;
            }
            if (!named("key"))
                continue;
            QString* field = nullptr;
            int* number = nullptr;
            if (text == QLatin1String("Location"))
                field = &location; // decoded once the dictionary is read
            for (const TextKey& key : kTextKeys)
                if (text == QLatin1String(key.name))
                    field = &(track.get()->*key.field);
            for (const NumberKey& key : kNumberKeys)
                if (text == QLatin1String(key.name))
                    number = &(track.get()->*key.field);
            // The value of a key that is not kept is read by the next round and dropped there, as
            // its element is not a "key".
            if (!field && !number)
                continue;
            if (!advance())
                return nullptr;
            const QString value = elementText();
            if (field)
                *field = value;
            else
                *number = decimal(value);
        }
        track->location = decodeLocation(location);
        return track;
    }

    // Goes through the playlist dictionaries and on past the end of their array, until the </dict>
    // that encloses the "Playlists" key.
    bool playlistsLoop()
    {
        while (!m_xml.atEnd() && !isEnd("dict")) {
            if (stopped())
                return fail(Stopped);
            if (isStart("dict") && !playlistLoop())
                return false;
            if (!advance())
                return false;
        }
        return true;
    }

    // Reads one playlist, from its <dict> to its </dict>. The name has to come before the items:
    // it creates the playlist that the items are added to.
    bool playlistLoop()
    {
        iTunesPlaylist* current = nullptr;
        while (!isEnd("dict")) {
            if (stopped())
                return fail(Stopped);
            if (!advance())
                return false;
            const QString text = elementText();
            if (!named("key"))
                continue;
            if (text == QLatin1String("Name")) {
                if (!advance())
                    return false;
                m_owner.m_playlists.emplace_back(new iTunesPlaylist);
                // The playlist is held by its own pointer in the list, so this address stays valid
                // when the list grows.
                current = m_owner.m_playlists.back().get();
                // Set with the first playlist met, so the flag can be seen while the read still
                // holds the mutex.
                m_owner.m_hasPlaylists.store(true);
                current->name = elementText();
            } else if (text == QLatin1String("Playlist Items")) {
                // Steps onto the blanks before the items' <array>; the loop below then reads until
                // that array ends.
                if (!advance())
                    return false;
                while (!isEnd("array")) {
                    if (stopped())
                        return fail(Stopped);
                    if (!advance())
                        return false;
                    if (!isStart("key") || elementText() != QLatin1String("Track ID"))
                        continue;
                    if (!advance())
                        return false;
                    const QString id = elementText();
                    // Passes the blanks after the id and the item's </dict>.
                    if (!advance() || !advance())
                        return false;
                    const auto found = m_owner.m_tracksById.find(decimal(id));
                    // Items of tracks that were filtered out, and items met before any name, are
                    // dropped.
                    if (current && found != m_owner.m_tracksById.end())
                        current->tracks << found->second.get();
                }
                // Items belong to the name before them, so a further list without a new name adds
                // to no playlist.
                current = nullptr;
            }
        }
        return true;
    }

    iTunesLibraryReader& m_owner;
    QXmlStreamReader m_xml;
    State m_result = Corrupt;
    int m_depth = 0;
};

iTunesLibraryReader::iTunesLibraryReader(const QString& libraryPath, vyr::ref_ptr<Property> busyCounter,
                                         QObject* parent)
    : QObject(parent), ZorletThread(1, -1), m_libraryPath(libraryPath), m_busyCounter(std::move(busyCounter))
{
}

iTunesLibraryReader::~iTunesLibraryReader()
{
    // The worker is told to stop before anything is cleared, and the mutex then keeps the clearing
    // apart from a read in progress. Playlists go before the tracks they point to.
    stop(-1);
    std::lock_guard<std::mutex> hold(m_mutex);
    m_playlists.clear();
    m_replacedTracks.clear();
    m_tracksById.clear();
}

void iTunesLibraryReader::startReading()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Set before the thread starts, so that a waitForRead() that follows waits for the result
        // even while the state is still Idle.
        m_startRequested = true;
    }
    start(-2);
}

// Returns at once when no read was requested, with whatever state there is. Otherwise it blocks
// until the state is neither Idle nor Reading. It takes the mutex itself, so it must not be called
// with the mutex held.
iTunesLibraryReader::State iTunesLibraryReader::waitForRead()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    m_readEnded.wait(hold, [&] {
        const State now = m_state.load();
        return !m_startRequested || (now != Idle && now != Reading);
    });
    return m_state.load();
}

void iTunesLibraryReader::run()
{
    State expected = Idle;
    // Only the change from Idle to Reading is let through, so one reader object reads its library
    // once.
    if (!m_state.compare_exchange_strong(expected, Reading)) {
        qCritical() << "iTunesLibraryReader can't start reading";
        return;
    }
    BusyCounterGuard busy(m_busyCounter);
    QElapsedTimer clock;
    clock.start();
    {
        // The final state is stored under the mutex. A waiter therefore cannot check the old state
        // and then miss the notification.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_state.store(readLibrary());
    }
    m_readEnded.notify_all();
    qDebug() << "iTunes library reading finished:" << clock.elapsed();
    // Emitted after the mutex is released, so a directly connected slot can call the fetch methods
    // without blocking on this thread's own lock.
    emit finishedReadingLibrary();
}

// Makes the cleaned copy, then walks it. Trouble with the temporary file is reported as
// NoLibraryFile too. What the walk stored before a failure stays in the lists, so callers have to
// look at the state.
iTunesLibraryReader::State iTunesLibraryReader::readLibrary()
{
    QFile library(m_libraryPath);
    if (m_libraryPath.isEmpty() || !library.exists()) {
        qDebug() << "COULDN'T FIND DB FILE!";
        return NoLibraryFile;
    }
    if (!library.open(QIODevice::ReadOnly)) {
        qDebug() << "COULDN'T OPEN DB FILE!";
        return NoLibraryFile;
    }
    QTemporaryFile copy;
    if (!copy.open()) {
        qCritical() << "Could not create temporary file!";
        return NoLibraryFile;
    }
    const State copied = copyCleaned(library, copy);
    library.close();
    if (copied != Done)
        return copied;
    // Flushing brings out write errors that buffering had held back, and the walk has to begin at
    // the first byte.
    if (!copy.flush() || !copy.seek(0)) {
        qCritical() << "Could not create temporary file!";
        return NoLibraryFile;
    }
    try {
        return Walk(*this, copy).run();
    } catch (const std::bad_alloc&) {
        qWarning() << "Insufficient memory for reading iTunes database";
        return OutOfMemory;
    }
}

iTunesLibraryReader::State iTunesLibraryReader::copyCleaned(QIODevice& from, QIODevice& to)
{
    RunLimit limit;
    QByteArray held; // the start of a sequence the previous piece ended in
    for (;;) {
        if (stopRequested())
            return Stopped;
        QByteArray chunk = from.read(kChunkBytes);
        // Taken before the held bytes are put in front; otherwise a held rest would hide the end.
        // In the last round that rest is written out as it is.
        const bool atEnd = chunk.isEmpty();
        chunk.prepend(held);
        held.clear();
        if (!atEnd) {
            // If a piece ends in EF BF, these two bytes are held back and put before the next
            // piece, where a following BE completes a sequence to replace.
            const int tail = incompleteTail(chunk);
            held = chunk.right(tail);
            chunk.chop(tail);
        }
        cleanChunk(chunk);
        // Checked before writing, so an overlong run is refused without the rest of the file being
        // copied.
        if (!limit.feed(chunk.constData(), chunk.size())) {
            qWarning().noquote() << "iTunes library" << m_libraryPath << "holds a text longer than" << maxTextBytes
                                 << "bytes; not read";
            return Corrupt;
        }
        if (!chunk.isEmpty() && to.write(chunk) != chunk.size()) {
            qCritical() << "Could not create temporary file!";
            return NoLibraryFile;
        }
        if (atEnd)
            return Done;
    }
}

// XML does not allow U+FFFE and U+FFFF, and the parser would reject the file for them. The pair
// has to be replaced first, or the second step would change its latter half and leave U+FFFF
// behind. Replacements are as long as what they replace, so the size of the data does not change.
void iTunesLibraryReader::cleanChunk(QByteArray& chunk)
{
    chunk.replace(kPair, kPairClean);
    chunk.replace(kNonCharFFFE, kBom);
    chunk.replace(kReplacement, kBom);
}

int iTunesLibraryReader::incompleteTail(const QByteArray& chunk)
{
    // The longest end of the piece that is a proper beginning of a sequence
    // the cleaning replaces (the longest sequence is six bytes).
    for (int length = std::min(5, chunk.size()); length > 0; --length) {
        const QByteArray end = chunk.right(length);
        for (const QByteArray* sequence : {&kPair, &kNonCharFFFE, &kReplacement})
            if (sequence->size() > length && sequence->startsWith(end))
                return length;
    }
    return 0;
}

QString iTunesLibraryReader::decodeLocation(const QString& location)
{
    if (location.isEmpty())
        return QString();
    const QUrl url = QUrl::fromEncoded(location.toUtf8(), QUrl::TolerantMode);
    const QString host = url.host();
    if (url.scheme() == QLatin1String("file") &&
        (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)) {
        QString path = url.path(QUrl::FullyDecoded);
        // "/C:/Music/a.mp3": the drive letter begins the path.
        if (path.size() >= 3 && path.at(0) == QLatin1Char('/') && path.at(1).isLetter() &&
            path.at(2) == QLatin1Char(':'))
            path.remove(0, 1);
        return path;
    }
    return url.toString(QUrl::PrettyDecoded);
}

// Up to 59:59 the text is minutes and seconds, beyond that it gets hours: 215000 gives "03:35",
// 3725000 gives "01:02:05". Fractions of a second are cut off and negative lengths count as 0.
QString iTunesLibraryReader::lengthText(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    const QLatin1Char zero('0');
    if (milliseconds <= 3599000)
        return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, zero)
        .arg(seconds / 60 % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

bool iTunesLibraryReader::fetchPlaylistFolders(QVector<FolderPtr>& out)
{
    // Has to come before the lock, because it locks the same mutex, which is not recursive.
    waitForRead();
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const std::unique_ptr<iTunesPlaylist>& playlist : m_playlists) {
        // New records on each call, in file order; playlists of the same name yield folders with
        // equal paths.
        FolderPtr folder(new Folder(kPrefix + playlist->name));
        folder->setName(playlist->name);
        out << folder;
    }
    return true;
}

bool iTunesLibraryReader::fetchPlaylistSongs(SongsVector& out, const QString& playlistName, SongPtr start,
                                             int maxCount)
{
    Q_UNUSED(maxCount) // a playlist is delivered whole in the first call
    waitForRead();
    std::lock_guard<std::mutex> hold(m_mutex);
    const iTunesPlaylist* playlist = nullptr;
    for (const std::unique_ptr<iTunesPlaylist>& candidate : m_playlists)
        if (candidate->name == playlistName) {
            // With equal names the first playlist in the file is the one delivered.
            playlist = candidate.get();
            break;
        }
    if (!playlist) {
        qWarning() << "iTunes. Can't find playlist" << playlistName;
        return false;
    }
    // A song to continue after means that the first page was already delivered, so success with
    // nothing added ends the paging.
    if (start)
        return true;
    for (const iTunesTrack* track : playlist->tracks) {
        SongPtr song = songFromTrack(*track);
        // The ending is compared without a dot and in either case, so "clip.MPG" is left out.
        if (!song->fullPath().endsWith(QLatin1String("mpg"), Qt::CaseInsensitive))
            out << song;
    }
    return true;
}

// Copies the values into a new song, so the result does not depend on the reader's life. Called
// with the mutex held.
SongPtr iTunesLibraryReader::songFromTrack(const iTunesTrack& track) const
{
    SongPtr song(new Song(kPrefix, track.location));
    song->setTitle(track.name);
    song->setArtist(track.artist);
    song->setAlbum(track.album);
    // decimal() gives 0 for an unreadable year, which leaves the song's year unset.
    if (track.year > 0)
        song->setYear(QString::number(track.year));
    song->setTrack(track.trackNumber);
    song->setGenre(track.genre);
    const QString& full = song->fullPath();
    const int dot = full.lastIndexOf(QLatin1Char('.'));
    song->setType((dot < 0 ? full : full.mid(dot + 1)).toUpper());
    song->setCustom1(track.comments);
    song->setLength(lengthText(track.totalTime));
    if (track.bitRate >= 0)
        song->setBitrate(QString::number(track.bitRate));
    // What iTunes read of the file: as good as a reading of it here.
    song->setRead(true);
    return song;
}
