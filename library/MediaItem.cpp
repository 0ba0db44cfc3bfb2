/*
 * Turns a shared song or folder record into a browser row: update() copies the record's fields
 * into a value list that readers index by column, and setData() carries an edit the other way,
 * into both the list and the song. When a row has both records the song decides, so a file-list
 * row may also hold its folder. Child rows are plain pointers owned by this row: appendChild()
 * takes ownership, and the two remove methods hand it back to the caller.
 */
#include "library/MediaItem.h"

MediaItem::MediaItem(FolderPtr folder, SongPtr song, IDataProvider* store, MediaItem* parent)
    : m_folder(std::move(folder)), m_song(std::move(song)), m_parent(parent),
      m_store(store || !parent ? store : parent->dataProvider())
{
    update();
    // A folder that says it has no children has nothing to fetch.
    if (m_folder && !m_folder->hasChildren())
        m_marks |= ChildrenFetched;
}

MediaItem::~MediaItem()
{
    // Each child deletes its own children in turn, so the whole subtree goes. Rows taken out
    // earlier are no longer in the list and survive.
    qDeleteAll(m_children);
}

QString MediaItem::path() const
{
    if (m_song)
        return m_song->fullPath();
    if (m_folder)
        return m_folder->path();
    return QString();
}

QString MediaItem::displayName() const
{
    if (m_song) {
        const QString& key = m_song->fullPath();
        // A key without a slash gives -1 + 1 = 0, hence the whole key; "/music/a.mp3" gives
        // "a.mp3".
        return key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (m_folder)
        return m_folder->name();
    return QString();
}

QVariant MediaItem::value(int column) const
{
    return column >= 0 && column < m_values.size() ? m_values.at(column) : QVariant();
}

const QVariant& MediaItem::valueRef(int column) const
{
    // The returned reference must outlive the call, so the out-of-range answer is one static value
    // rather than a temporary.
    static const QVariant none;
    return column >= 0 && column < m_values.size() ? m_values.at(column) : none;
}

void MediaItem::setValue(int column, const QVariant& value)
{
    if (column >= 0 && column < m_values.size())
        m_values[column] = value;
}

void MediaItem::update()
{
    if (m_song) {
        const Song& s = *m_song;
        // resize() keeps the values already there, which is what lets the conditional columns
        // below hold on to an earlier value.
        m_values.resize(SongColumnCount);
        m_values[ArtistColumn] = s.artist();
        m_values[TitleColumn] = s.title();
        m_values[AlbumColumn] = s.album();
        m_values[TrackColumn] = s.track();
        // An edited BPM (or a length or bitrate read earlier) survives a
        // refresh from a record that has none.
        if (!s.bpm().isEmpty())
            m_values[BpmColumn] = s.bpm();
        m_values[KeyColumn] = s.key();
        m_values[GenreColumn] = s.genre();
        if (!s.length().isEmpty())
            m_values[LengthColumn] = s.length();
        m_values[Custom1Column] = s.custom1();
        m_values[Custom2Column] = s.custom2();
        m_values[Custom3Column] = s.custom3();
        m_values[TypeColumn] = s.type();
        if (!s.bitrate().isEmpty())
            m_values[BitrateColumn] = s.bitrate();
        m_values[YearColumn] = s.year();
        m_values[LabelColumn] = s.label();
        m_values[FileNameColumn] = displayName();
    } else if (m_folder) {
        m_values.resize(1);
        m_values[0] = m_folder->name();
    } else {
        m_values.clear();
    }
}

void MediaItem::setData(int column, const QVariant& value)
{
    if (column < 0 || column >= m_values.size())
        return;
    // The row keeps the variant as given, while the song gets its text. The song record is shared,
    // so other holders of it see the edit too.
    m_values[column] = value;
    if (!m_song)
        return;
    const QString text = value.toString();
    Song& s = *m_song;
    switch (column) {
    case ArtistColumn: s.setArtist(text); break;
    case TitleColumn: s.setTitle(text); break;
    case AlbumColumn: s.setAlbum(text); break;
    case TrackColumn: s.setTrack(text); break;
    case BpmColumn: s.setBpm(text); break;
    case KeyColumn: s.setKey(text); break;
    case GenreColumn: s.setGenre(text); break;
    case LengthColumn: s.setLength(text); break;
    case Custom1Column: s.setCustom1(text); break;
    case Custom2Column: s.setCustom2(text); break;
    case Custom3Column: s.setCustom3(text); break;
    case TypeColumn: s.setType(text); break;
    case BitrateColumn: s.setBitrate(text); break;
    case YearColumn: s.setYear(text); break;
    case LabelColumn: s.setLabel(text); break;
    default: break; // the file name is the path's, not a tag
    }
}

bool MediaItem::hasChildren() const
{
    return !m_song && m_folder && m_folder->hasChildren();
}

void MediaItem::setHasChildren(bool has)
{
    if (!m_song && m_folder)
        m_folder->setHasChildren(has);
}

MediaItem* MediaItem::child(int row) const
{
    return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
}

int MediaItem::row() const
{
    return m_parent ? m_parent->m_children.indexOf(const_cast<MediaItem*>(this)) : 0;
}

bool MediaItem::appendChild(MediaItem* child)
{
    if (!child)
        return false;
    // The comparison runs over the existing children, so filling an empty row with 1000 distinct
    // ones costs 0 + 1 + ... + 999 = 499500 path comparisons. After a false return the caller must
    // not use the pointer again.
    const QString key = child->path();
    for (const MediaItem* existing : qAsConst(m_children)) {
        if (existing->path() == key) {
            delete child;
            return false;
        }
    }
    child->m_parent = this;
    m_children.append(child);
    return true;
}

void MediaItem::appendChildren(const QList<MediaItem*>& children)
{
    for (MediaItem* child : children)
        appendChild(child);
}

MediaItem* MediaItem::removeChild(int row)
{
    if (row < 0 || row >= m_children.size())
        return nullptr;
    MediaItem* taken = m_children.takeAt(row);
    if (m_children.isEmpty() && !m_song && m_folder)
        m_folder->setHasChildren(false);
    return taken;
}

bool MediaItem::removeChildren(int first, int count, QList<MediaItem*>* taken)
{
    // Added as 64-bit numbers, since first 1 with count 2147483647 would overflow an int and could
    // slip past the check.
    if (first < 0 || count < 0 || qint64(first) + count > m_children.size())
        return false;
    for (int i = 0; i < count; ++i) {
        // The list closes up after each take, so the index stays the same: first 2 and count 3
        // remove the rows that stood at 2, 3 and 4.
        MediaItem* child = m_children.takeAt(first);
        if (taken)
            taken->append(child);
    }
    return true;
}
