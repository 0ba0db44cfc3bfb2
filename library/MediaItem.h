#pragma once
// One row of the library browser: a folder of the location tree (a location,
// crate, playlist or directory, with child rows) or a song of the file list.
// It keeps the shared record, a display value per column, a few marks and
// its place in the tree.
//
//   MediaItem* crate = new MediaItem(folder, SongPtr(), provider, locationRow);
//   locationRow->appendChild(crate);                  // the parent owns it now
//   MediaItemPtr row(new MediaItem(folder, song, provider, nullptr));   // a file-list row
//
// Tree rows are owned by their parent row; file-list rows are shared through
// MediaItemPtr by the lists, workers and signals that hold them. A row is
// changed by one thread at a time (the main thread once it is shown); values
// are read by the sort and filter passes on other threads.

#include "library/Folder.h"
#include "media/Song.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

class IDataProvider;
class MediaItem;

using MediaItemPtr = QSharedPointer<MediaItem>;
using MediaItemsVector = QVector<MediaItemPtr>;

class MediaItem : public QObject
{
    Q_OBJECT

public:
    // The columns of a song row, in the file list's order; a folder row has
    // only the first, its display name.
    enum Column {
        ArtistColumn,
        TitleColumn,
        AlbumColumn,
        TrackColumn,
        BpmColumn,
        KeyColumn,
        GenreColumn,
        LengthColumn,
        Custom1Column,
        Custom2Column,
        Custom3Column,
        TypeColumn,
        BitrateColumn,
        YearColumn,
        LabelColumn,
        FileNameColumn,
        SongColumnCount
    };

    // store falls back to the parent row's. The parent is only remembered:
    // appendChild makes the row a child.
    MediaItem(FolderPtr folder, SongPtr song, IDataProvider* store, MediaItem* parent);
    // Deletes the child rows.
    ~MediaItem() override;

    const FolderPtr& folder() const { return m_folder; }
    const SongPtr& song() const { return m_song; }
    // A newer record of the same song; the values stay until update().
    void setSong(SongPtr song) { m_song = std::move(song); }
    void setFolder(FolderPtr folder) { m_folder = std::move(folder); }
    // The provider the row came from; not owned.
    IDataProvider* dataProvider() const { return m_store; }

    // The song's key (prefix and path) for a song row, the folder's full path
    // for a folder row, else empty: the row's identity.
    QString path() const;
    // The file name of a song row, the folder's display name for a folder row.
    QString displayName() const;

    // The cached value of the column; invalid beyond the row's values.
    QVariant value(int column) const;
    // The same without a copy, for passes over many rows.
    const QVariant& valueRef(int column) const;
    void setValue(int column, const QVariant& value);
    int valueCount() const { return m_values.size(); }
    // Recomputes the values from the record. BPM, length and bitrate keep
    // their value when the song's text is empty.
    void update();
    // An edit: stores the value and, for a song row, writes its text into the
    // song field of the column (the file name column writes nothing). Ignored
    // beyond the row's values.
    void setData(int column, const QVariant& value);

    // A folder row is expandable when its folder says it has children.
    bool hasChildren() const;
    void setHasChildren(bool has);

    bool childrenFetched() const { return m_marks & ChildrenFetched; }
    void setChildrenFetched(bool on) { setMark(ChildrenFetched, on); }
    bool isPlayed() const { return m_marks & Played; }
    void setPlayed(bool on) { setMark(Played, on); }
    bool fetchPending() const { return m_marks & FetchPending; }
    void setFetchPending(bool on) { setMark(FetchPending, on); }
    // Counts the changes of this row's children that a listing begun
    // earlier does not know of (a drive pulled, the location moved): such a
    // listing is out of date when it arrives.
    quint32 listingGeneration() const { return m_listingGeneration; }
    void outdateListings() { ++m_listingGeneration; }

    MediaItem* parentItem() const { return m_parent; }
    // Null out of range.
    MediaItem* child(int row) const;
    int childCount() const { return m_children.size(); }
    const QList<MediaItem*>& children() const { return m_children; }
    // The position among the parent's children: 0 without a parent, -1 when
    // the parent does not list this row.
    int row() const;
    // False, and the child deleted, when a child with the same path exists
    // (exact comparison); otherwise this row becomes its parent and owns it.
    bool appendChild(MediaItem* child);
    void appendChildren(const QList<MediaItem*>& children);
    // Takes the child out without deleting it and returns it (null out of
    // range); a folder row left without children is no longer expandable.
    MediaItem* removeChild(int row);
    // Takes count children out from first on, without deleting them (they
    // are appended to taken when given); false for a range outside the list.
    bool removeChildren(int first, int count, QList<MediaItem*>* taken = nullptr);

private:
    enum Mark : quint8 { ChildrenFetched = 1, Played = 2, FetchPending = 4 };
    void setMark(Mark mark, bool on) { m_marks = on ? (m_marks | mark) : (m_marks & ~mark); }

    FolderPtr m_folder;
    SongPtr m_song;
    quint8 m_marks = 0;
    quint32 m_listingGeneration = 0;
    QVector<QVariant> m_values;
    MediaItem* m_parent;
    QList<MediaItem*> m_children;
    IDataProvider* m_store;
};

Q_DECLARE_METATYPE(MediaItemPtr)
Q_DECLARE_METATYPE(MediaItemsVector)
