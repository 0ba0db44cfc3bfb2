#pragma once
// The browser's file list: the songs of the location picked in the location
// tree, one row per song and one column per song field (artist ... file
// name), listed in the background, edited in place, narrowed by the search
// and ignore terms of "/Engine/Browser/" and sorted by any column off the
// main thread.
//
//   auto* songs = new ZorletAudioDataTableModel(nameFilters, map, controller);
//   songs->setColumns(titles);                     // no columns before
//   view->setModel(songs);
//   songs->setSelectionModel(view->selectionModel());
//   songs->setDataProvider(location->clone());     // on every location click
//
// Row count: with a song total from the provider the first chunk shows that
// many rows (rows not read yet have empty cells) and later chunks fill them;
// under a search, or without a total, the rows are the shown ones.
// Threads: lives and is used on the main thread. Fetch chunks run on the
// worker pool, filter passes on a pool of their own, sorts on a one-thread
// pool; each result carries what it was made from and is dropped when that
// is no longer current. The observed properties may change on any thread;
// their reactions are posted to the main thread.

#include "library/SongTableModel.h"
#include "state/Property.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class QItemSelectionModel;
class QMimeData;
class SortJob;
class StateMap;

class ZorletAudioDataTableModel : public SongTableModel, public Property::Observer
{
    Q_OBJECT

public:
    // The first of the sixteen roles (33 to 48) that carry the columns'
    // values by name.
    static constexpr int FirstColumnRole = 33;

    // nameFilters: the audio file patterns ("*.mp3", ...).
    ZorletAudioDataTableModel(const QStringList& nameFilters, StateMap* map, QObject* parent = nullptr);
    ~ZorletAudioDataTableModel() override;

    // The header titles, one per column.
    void setColumns(const QStringList& titles);
    QStringList columns() const { return m_columns; }
    // The view's selection model, whose current row survives sorts and
    // searches while its song stays shown.
    void setSelectionModel(QItemSelectionModel* selection) { m_selectionModel = selection; }
    QStringList nameFilters() const { return m_nameFilters; }

    // Colours of the scheme; invalid until set.
    void setInvalidTextColor(const QVariant& color) { m_invalidTextColor = color; }
    void setPlayedTextColor(const QVariant& color) { m_playedTextColor = color; }
    void setHighlightedHeaderColor(const QVariant& color);

    // The shown row's item, or null.
    MediaItemPtr itemAtRow(int row) const;
    // The shown item of a song key (prefix and path), or null.
    MediaItemPtr itemForKey(const QString& key) const;
    // Column 0 of the shown row of a song key; invalid when not shown.
    QModelIndex indexForKey(const QString& key) const;

    // Installs new lists in one model reset (a null list keeps the current
    // one); the current row follows its song when it is still shown.
    void setLists(const HashedMediaList* all, const HashedMediaList* shown);

    // The searched song field of a column 0..15 on or off; takes effect with
    // the next filter pass.
    void checkColumnForSearching(int column, bool searched);
    QStringList searchedFields() const { return m_searchedFields; }
    // The header sections drawn highlighted; refilters when a search is on.
    void setHighlightedSections(const QSet<int>& sections);
    QSet<int> highlightedSections() const { return m_highlightedSections; }
    QString searchText() const { return m_searchText; }
    QString ignoreText() const { return m_ignoreText; }
    // A filter pass or a sort is under way.
    bool isFiltering() const { return m_passRunning; }
    bool isSorting() const;

    // Song field names (SongsTable) of the columns, as the search names them.
    static QString searchFieldName(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // Keys and file URLs of the dragged songs, each song once; null when no
    // dragged song's file exists. The files are looked at on their folders'
    // own threads, waited for a short while: a file whose folder does not
    // answer by then (a share that dropped out) is dragged as if there.
    // Every dragged song's tags (a copy) go to its analysis file on its
    // folder's thread, after the look; a song whose record was not read yet
    // (Song::isRead) has none to give and writes nothing, whatever a deck
    // reported into it. The file list asks for this at every press too, for
    // the drag's picture.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // A move of rows of this process's file list inside an ordered list, or
    // audio files added to the current folder; ends with a fresh listing.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    // Rows may be dropped: unsorted, unsearched and a writable location.
    bool canDropHere() const;
    // Moves the moved item right after the anchor (to the top without
    // anchor); false when they are one item or either is not in rows.
    static bool moveRowAfter(HashedMediaList& rows, const MediaItemPtr& anchor, const MediaItemPtr& moved);
    // Writes a dragged song's tags, on the song's folder thread (tests
    // replace the analysis-file writer).
    void setTagWriter(std::function<void(const SongPtr&)> writer) { m_tagWriter = std::move(writer); }

    // Rewrites a song key from elsewhere to the prefix the listed rows use.
    void keyForCurrentList(QString& key) const;
    // The missing-file search found a song's file elsewhere: the row of
    // oldKey takes newKey (prefix and path). False without such a row.
    bool replaceSongPath(const QString& oldKey, const QString& newKey);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QHash<int, QByteArray> roleNames() const override;

    void stateChanged(Property* property) override;

public slots:
    // Reads the two term properties and, when they changed, searches again.
    void searchTermsUpdated();
    // Drops the search (the properties keep their texts).
    void resetSearch();
    // Starts a filter pass over the full list at once; a running one stops.
    void applyFilters();
    // A cell by field name, for scripts: "fileName", "filePath", "index",
    // "title", "artist", "length", "genre", "bpm"; invalid otherwise.
    QVariant getCellData(int row, const QString& field) const;
    void sortedListsCame(SortJob* job);

    // Tag reading results: status 1 marks the song missing, any other
    // carries its tags (fields the user edited keep the edit) and ends the
    // row's reading: what the decks reported for it meanwhile stays over
    // what was read, and a location that stores songs stores it with the
    // rest. The row's own record (a refresh) reads nothing.
    void songMetadataAnalyzed(SongPtr song, int status);
    // An analysis result: the row takes the new record.
    void songZadAnalyzed(SongPtr song);
    // A tag reading pass ended: sorts again and clears the folder's
    // missing mark when no listed song is missing any more.
    void metadataReadingFinished();
    // Marks the rows of the keys (file paths) loaded into decks.
    void markPlayed(const QSet<QString>& keys);
    void markRowPlayed(const QString& key, bool played = true);
    // The length a deck decoded of the file at path, for its listed row;
    // kept for a row not read yet until its reading ends.
    void showLength(const QString& path, const QString& length);
    // A deck's BPM for a file: "BPM/path" as written to
    // "/Engine/Master/ChangedMetaDataFile" (a copy of the text). The row
    // shows it; a location that stores songs stores it with the row's
    // song, or for a song not read yet once its reading ends.
    void onChangedMetaDataFile(const QString& text);
    // Removes the selected rows' songs from the location in the background.
    void removeSelectedIndexes(QItemSelectionModel* selection);

private slots:
    // Takes the finished filter passes and sort jobs out of the mailbox.
    void collectResults();

signals:
    // A cell was edited in place; the controller writes the song back.
    void itemEdited(MediaItem* item);
    // A filter pass's rows were installed.
    void songsFiltered(HashedMediaList rows);

protected:
    void installFetchedRows(const HashedMediaList& all, const HashedMediaList& shown,
                            const std::shared_ptr<const SongFilter>& search, bool firstChunk) override;
    void shownRowsOutdated() override { applyFilters(); }
    void listingEnded() override;
    void listsCleared() override;
    void discardSortJob() override;

private:
    class FilterPass;
    struct FilterResult
    {
        HashedMediaList shown;
        quint64 pass;
        quint64 listsGeneration;
        std::shared_ptr<const SongFilter> search;
    };
    // Pool threads: hand a result to the main thread through the mailbox.
    void post(FilterResult result);
    void post(SortJob* job);

    // Starts a sort of the full list with the sort setting in effect, unless
    // a listing runs (it sorts itself), the list is short or unsorted.
    void startSort();
    void filterPassDone(const HashedMediaList& shown, quint64 pass, quint64 listsGeneration,
                        const std::shared_ptr<const SongFilter>& search);
    // Installs lists in one reset; the current row follows its song.
    void resetTo(const HashedMediaList& all, const HashedMediaList& shown,
                 const std::shared_ptr<const SongFilter>& search, bool keepCurrent);
    // The rows the view has for shown rows picked by search: the provider's
    // total while all rows are shown, else the shown ones.
    int wantedRowCount(int shownSize, const SongFilter* search) const;
    // Announces removals or insertions at the end until the view has count rows.
    void settleRowCount(int count);
    // Copies each text written to "/Engine/Master/ChangedMetaDataFile".
    class MetaDataTap : public Property::Filter
    {
    public:
        explicit MetaDataTap(ZorletAudioDataTableModel* model) : m_model(model) {}
        bool filter(int32_t stage, const State& state) override;

    private:
        ZorletAudioDataTableModel* const m_model;
    };
    // Any thread: hands a ChangedMetaDataFile text to the main thread.
    void postChangedMetaData(const QString& text);
    // Empties the property when it holds a text already handled.
    void emptyHandledMetaData();
    // The user edited this tag column of the song in this process: the
    // text it holds now is the edit.
    static void noteEdited(const Song& song, int column);
    // The song's tag column holds the text of the user's last edit of it.
    static bool showsEdit(const Song& song, int column);
    // Copies from source the tag columns in which row shows the user's edit
    // (edited) or does not.
    static void copyTags(Song& target, const Song& source, const Song& row, bool edited);
    // A deck's tempo or length (its tag column) shown in the row of a song
    // not read yet, kept to lay over what its reading brings.
    void keepDeckReport(const MediaItem& item, int column, const QString& text);
    // The row's song, changed by a deck's report or a reading's end, stored
    // by a location that stores songs.
    static void storeRowSong(const MediaItem& item);
    // Builds the search from the texts and the searched fields.
    void rebuildSearch();
    // A row's values, song or song key changed in place: sorts read it
    // again instead of taking its kept text.
    void rowValuesChanged(const MediaItem* item);
    // A finished sort's texts, kept for the next sort of its column.
    void keepSortKeys(int column, const SortKeysPtr& keys, quint64 stamp);
    // The rows are new: no kept text can be used.
    void dropSortKeys();

    const QStringList m_nameFilters;
    const vyr::ref_ptr<Property> m_resetSearchProperty;
    const vyr::ref_ptr<Property> m_searchTermProperty;
    const vyr::ref_ptr<Property> m_ignoreTermProperty;
    const vyr::ref_ptr<Property> m_changedMetaDataProperty;

    // Main thread only.
    int m_knownRowCount = 0;
    int m_rowCount = 0;
    bool m_filterActive = false;
    QString m_searchText;
    QString m_ignoreText;
    QStringList m_searchedFields;
    QSet<int> m_highlightedSections;
    QStringList m_columns;
    QHash<QString, int> m_fieldIndex;
    QItemSelectionModel* m_selectionModel = nullptr;
    QVariant m_invalidTextColor;
    QVariant m_playedTextColor;
    QVariant m_highlightedHeaderColor;
    bool m_passRunning = false;
    std::set<SortJob*> m_jobs;
    // Texts of the last sorts, per column (the most recently used few),
    // each with the change stamp its sort started at; the rows changed in
    // place since, by the stamp of their last change.
    struct KeptSortKeys
    {
        SortKeysPtr keys;
        quint64 stamp;
        quint64 lastUse;
    };
    std::map<int, KeptSortKeys> m_sortKeys;
    QHash<const MediaItem*, quint64> m_changedRows;
    quint64 m_changeStamp = 0;
    quint64 m_sortCount = 0;

    // The newest filter pass; older ones stop at their next block.
    std::atomic<quint64> m_pass{0};
    QThreadPool m_filterPool;
    QThreadPool m_sortPool;
    // Under mutex().
    SortJob* m_sortJob = nullptr;
    // Results on their way to the main thread; the lock makes what a pool
    // thread wrote visible to the main thread (also to the thread checker,
    // which cannot see through Qt's event queue).
    std::mutex m_mailMutex;
    std::vector<FilterResult> m_filterResults;
    std::vector<SortJob*> m_sortedJobs;
    // Texts of "/Engine/Master/ChangedMetaDataFile" as their writers set them.
    std::vector<QString> m_changedMetaData;
    vyr::ref_ptr<MetaDataTap> m_metaDataTap;
    // The last texts handled (main thread).
    QStringList m_handledMetaData;
    // By song key, the decks' reports (tag column, text) for rows whose
    // reading has not ended; the rows of another location drop them
    // (main thread).
    QHash<QString, QHash<int, QString>> m_unreadReports;

    std::function<void(const SongPtr&)> m_tagWriter;
};
