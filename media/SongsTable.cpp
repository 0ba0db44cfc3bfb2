/*
 * Ties each tag index to a column name, a getter and a setter of the song. The column array and
 * the two switches each spell out the same order, so adding or moving a field means changing all
 * three, and tagFieldCount when the number changes. Song::copyTags relies on this by passing every
 * value from songGetValue straight to songSetValue.
 */
#include "media/SongsTable.h"

#include "media/Song.h"

#include <QDebug>

namespace {

const QString kColumns[SongsTable::tagFieldCount] = {
    QStringLiteral("title"),   QStringLiteral("artist"), QStringLiteral("album"),  QStringLiteral("year"),
    QStringLiteral("track"),   QStringLiteral("genre"),  QStringLiteral("custom1"), QStringLiteral("custom2"),
    QStringLiteral("custom3"), QStringLiteral("type"),   QStringLiteral("label"),  QStringLiteral("length"),
    QStringLiteral("bitrate"), QStringLiteral("key"),    QStringLiteral("bpm"),
};

bool isTagField(int index)
{
    return index >= 0 && index < SongsTable::tagFieldCount;
}

} // namespace

namespace SongsTable {

QString nameOf(int index)
{
    if (isTagField(index))
        return kColumns[index];
    // The file name sits outside the tag range, so loops up to tagFieldCount never reach it.
    if (index == fileNameField)
        return QStringLiteral("path");
    qCritical().noquote() << "SongsTable::nameOf(). Invalid field " + QString::number(index);
    return QString();
}

const QString& columnName(int index)
{
    // The function returns a reference, so the empty result needs an object that outlives the
    // call.
    static const QString none;
    return isTagField(index) ? kColumns[index] : none;
}

// The pointer leads into the song itself: it is valid only while the song lives, and a later
// setter changes the text behind it.
const QString* songTagText(const Song& song, int index)
{
    switch (index) {
    case 0: return &song.title();
    case 1: return &song.artist();
    case 2: return &song.album();
    case 3: return &song.year();
    case 4: return &song.track();
    case 5: return &song.genre();
    case 6: return &song.custom1();
    case 7: return &song.custom2();
    case 8: return &song.custom3();
    case 9: return &song.type();
    case 10: return &song.label();
    case 11: return &song.length();
    case 12: return &song.bitrate();
    case 13: return &song.key();
    case 14: return &song.bpm();
    default: return nullptr;
    }
}

QString songGetValue(const Song& song, int index)
{
    // Tests the pointer, not the text: an empty tag is returned as empty and does not reach the
    // error below.
    if (const QString* text = songTagText(song, index))
        return *text;
    switch (index) {
    case fileNameField: {
        const QString& path = song.path();
        // For "/music/a.mp3" the last slash is at 6 and the text from 7 is "a.mp3". Without a
        // slash lastIndexOf gives -1, so the whole path is returned.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    default:
        qCritical().noquote() << "SongsTable::songGetValue(). Invalid field " + QString::number(index);
        return QString();
    }
}

void songSetValue(Song& song, int index, const QString& text)
{
    switch (index) {
    case 0: song.setTitle(text); break;
    case 1: song.setArtist(text); break;
    case 2: song.setAlbum(text); break;
    case 3: song.setYear(text); break;
    case 4: song.setTrack(text); break;
    case 5: song.setGenre(text); break;
    // This setter alters line breaks, so the text read back can differ from the one passed in.
    case 6: song.setCustom1(text); break;
    case 7: song.setCustom2(text); break;
    case 8: song.setCustom3(text); break;
    case 9: song.setType(text); break;
    case 10: song.setLabel(text); break;
    case 11: song.setLength(text); break;
    case 12: song.setBitrate(text); break;
    case 13: song.setKey(text); break;
    case 14: song.setBpm(text); break;
    // The file name index also ends here, which leaves the song unchanged.
    default:
        qCritical().noquote() << "SongsTable::songSetValue(). Invalid field " + QString::number(index);
        break;
    }
}

} // namespace SongsTable
