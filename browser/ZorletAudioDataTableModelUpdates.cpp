// The file list kept in step with the library while it is shown (tag and
// analysis results, played marks, BPM reports of the decks, moved files),
// the background removal of songs, and drag and drop.
#include "browser/RemoveSongsWorker.h"
#include "browser/ZorletAudioDataTableModel.h"

#include "library/BusyCounterGuard.h"
#include "library/DataProviderWorkerPool.h"
#include "library/Folder.h"
#include "library/FolderCall.h"
#include "library/IDataProvider.h"
#include "library/IDataStore.h"
#include "media/ProviderPrefix.h"
#include "media/SongsTable.h"
#include "state/StateTypes.h"
#include "translators/StringTranslator.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QUrl>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const char* const kListFormat = "application/vnd.text.list";
// Names the process whose file list a list drag came from: keys only mean
// something to the file list that wrote them.
const char* const kSourceFormat = "application/x-vesklin-file-list";

// The song field (SongsTable) each tag column shows.
constexpr int kFieldOfColumn[SongsTable::tagFieldCount] = {1, 0, 2, 4, 14, 13, 5, 11, 6, 7, 8, 9, 12, 3, 10};

// How long a press or a drag may wait in all for the folders of its files.
constexpr int DraggedFilesWaitMs = 150;

// How long a drop may wait in all for the folders of its files.
constexpr int DroppedFilesWaitMs = 200;

// Adds the dropped files that are there and of a type the list shows to
// store's current folder; whether one was added.
bool addDroppedFiles(IDataStore& store, const QStringList& nameFilters, const QStringList& paths,
                     const std::vector<PathLook>& looks)
{
    bool added = false;
    for (int i = 0; i < paths.size(); ++i) {
        const QFileInfo file(paths.at(i));
        if (looks[size_t(i)] != PathLook::File)
            continue;
        if (!nameFilters.contains(QStringLiteral("*.") + file.suffix().toLower()))
            continue;
        if (store.addSong(QStringLiteral("/FileSystem/") + file.absoluteFilePath()))
            added = true;
    }
    return added;
}

QByteArray sourceMarker()
{
    return QByteArray::number(QCoreApplication::applicationPid());
}

// The text each tag column was given by the user's last edit of it, by file
// path, since the program started (main thread).
QHash<QString, QHash<int, QString>>& editedTexts()
{
    static QHash<QString, QHash<int, QString>> edited;
    return edited;
}

} // namespace

void ZorletAudioDataTableModel::noteEdited(const Song& song, int column)
{
    if (column >= 0 && column < SongsTable::tagFieldCount)
        editedTexts()[song.path()][column] = *SongsTable::songTagText(song, kFieldOfColumn[column]);
}

bool ZorletAudioDataTableModel::showsEdit(const Song& song, int column)
{
    const auto file = editedTexts().constFind(song.path());
    if (file == editedTexts().cend())
        return false;
    const auto text = file->constFind(column);
    return text != file->cend() && *text == *SongsTable::songTagText(song, kFieldOfColumn[column]);
}

void ZorletAudioDataTableModel::copyTags(Song& target, const Song& source, const Song& row, bool edited)
{
    for (int column = 0; column < SongsTable::tagFieldCount; ++column)
        if (showsEdit(row, column) == edited) {
            const int field = kFieldOfColumn[column];
            SongsTable::songSetValue(target, field, *SongsTable::songTagText(source, field));
        }
}

void ZorletAudioDataTableModel::keepDeckReport(const MediaItem& item, int column, const QString& text)
{
    m_unreadReports[item.path()][column] = text;
}

void ZorletAudioDataTableModel::storeRowSong(const MediaItem& item)
{
    if (auto* store = dynamic_cast<IDataStore*>(item.dataProvider()))
        store->updateSongs({item.song()});
}

void ZorletAudioDataTableModel::keyForCurrentList(QString& key) const
{
    const HashedMediaList& all = allRowsRef();
    if (all.isEmpty() || !all.at(0) || !all.at(0)->song())
        return;
    const QString own = providerPrefixOf(key, false);
    if (!own.isEmpty())
        removePrefix(key, own);
    QString prefix = providerPrefixOf(all.at(0)->song()->fullPath(), false);
    if (prefix != QLatin1String("/iPod/") && prefix != QLatin1String("/iTunes/") &&
        prefix != QLatin1String("/PlayLists/") && prefix != QLatin1String("/Crates/"))
        prefix = QStringLiteral("/FileSystem/");
    key.prepend(prefix);
}

void ZorletAudioDataTableModel::songMetadataAnalyzed(SongPtr song, int status)
{
    if (!song)
        return;
    QString key = song->fullPath();
    keyForCurrentList(key);
    const MediaItemPtr item = allRowsRef().item(key);
    if (!item || !item->song())
        return;
    const SongPtr& row = item->song();
    if (status == 1) {
        {
            std::unique_lock<std::shared_mutex> lock(rowDataMutex());
            row->setAvailable(false);
        }
        if (const FolderPtr folder = currentFolder())
            folder->setHasMissingFiles(true);
    } else {
        bool reportsDiffer = false;
        {
            std::unique_lock<std::shared_mutex> lock(rowDataMutex());
            // A field that shows the user's edit keeps it: the read may have
            // begun before the edit. One listed since from where the edit did
            // not reach takes what was read.
            if (row != song) {
                copyTags(*row, *song, *row, false);
                // What the decks reported while the row was being read is
                // newer than the file.
                const auto reports = m_unreadReports.constFind(key);
                if (!row->isRead() && reports != m_unreadReports.cend())
                    for (auto report = reports->cbegin(); report != reports->cend(); ++report) {
                        const int field = kFieldOfColumn[report.key()];
                        reportsDiffer = reportsDiffer || *SongsTable::songTagText(*row, field) != report.value();
                        SongsTable::songSetValue(*row, field, report.value());
                    }
                m_unreadReports.remove(key);
                row->setRead(true);
            }
            row->setAvailable(true);
            item->update();
            rowValuesChanged(item.data());
        }
        if (reportsDiffer)
            storeRowSong(*item);
    }
    const std::shared_ptr<const SongFilter> filter = search();
    if (isFilterActive() && filter && filter->matches(*row))
        applyFilters();
    const QModelIndex shown = indexForKey(key);
    if (shown.isValid() && !columns().isEmpty())
        emit dataChanged(shown, index(shown.row(), columns().size() - 1));
}

void ZorletAudioDataTableModel::songZadAnalyzed(SongPtr song)
{
    if (!song)
        return;
    const QString key = song->fullPath();
    const MediaItemPtr item = allRowsRef().item(key);
    if (!item)
        return;
    {
        std::unique_lock<std::shared_mutex> lock(rowDataMutex());
        const SongPtr old = item->song();
        if (old && old != song)
            copyTags(*song, *old, *old, true);
        item->setSong(song);
        if (item->song())
            item->update();
        rowValuesChanged(item.data());
    }
    const QModelIndex shown = indexForKey(key);
    if (shown.isValid() && !columns().isEmpty())
        emit dataChanged(shown, index(shown.row(), columns().size() - 1));
}

void ZorletAudioDataTableModel::metadataReadingFinished()
{
    startSort();
    const FolderPtr folder = currentFolder();
    if (!folder || !folder->hasMissingFiles())
        return;
    for (const MediaItemPtr& item : allRowsRef().items())
        if (item && item->song() && !item->song()->isAvailable())
            return;
    folder->setHasMissingFiles(false);
}

void ZorletAudioDataTableModel::markPlayed(const QSet<QString>& keys)
{
    for (const QString& key : keys)
        markRowPlayed(key);
}

void ZorletAudioDataTableModel::markRowPlayed(const QString& key, bool played)
{
    QString rowKey = key;
    keyForCurrentList(rowKey);
    const QModelIndex shown = indexForKey(rowKey);
    const MediaItemPtr item = shown.isValid() ? itemAtRow(shown.row()) : MediaItemPtr();
    if (!item || !item->song())
        return;
    item->setPlayed(played);
    if (!columns().isEmpty())
        emit dataChanged(shown, index(shown.row(), columns().size() - 1));
}

void ZorletAudioDataTableModel::showLength(const QString& path, const QString& length)
{
    QString key = QStringLiteral("/FileSystem/") + path;
    keyForCurrentList(key);
    const MediaItemPtr item = allRowsRef().item(key);
    if (!item || !item->song())
        return;
    // Also when the row shows it already: the reading may bring another.
    if (!item->song()->isRead())
        keepDeckReport(*item, MediaItem::LengthColumn, length);
    if (item->song()->length() == length)
        return;
    {
        std::unique_lock<std::shared_mutex> lock(rowDataMutex());
        item->song()->setLength(length);
        item->update();
        rowValuesChanged(item.data());
    }
    const QModelIndex shown = indexForKey(key);
    if (shown.isValid() && !columns().isEmpty())
        emit dataChanged(shown, index(shown.row(), columns().size() - 1));
}

void ZorletAudioDataTableModel::emptyHandledMetaData()
{
    // Emptied only while it holds a handled text: another deck's report may
    // have replaced it meanwhile. The store of a text may also come after
    // its copy was handled; its change notice brings the model here again.
    const auto translator =
        m_changedMetaDataProperty ? m_changedMetaDataProperty->translator<StringTranslator>() : nullptr;
    if (!translator)
        return;
    const QString current = translator->string();
    if (!current.isEmpty() && m_handledMetaData.contains(current))
        translator->setString(QString());
}

bool ZorletAudioDataTableModel::MetaDataTap::filter(int32_t stage, const State& state)
{
    // Sees each text on its writer's thread before it is stored: reading the
    // property on a notice could meet a later deck's text instead.
    if (stage == FilterStage::Set)
        m_model->postChangedMetaData(stringFromState(state));
    return true;
}

void ZorletAudioDataTableModel::postChangedMetaData(const QString& text)
{
    if (text.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mailMutex);
        m_changedMetaData.push_back(text);
    }
    QMetaObject::invokeMethod(this, "collectResults", Qt::QueuedConnection);
}

void ZorletAudioDataTableModel::onChangedMetaDataFile(const QString& text)
{
    if (text.isEmpty())
        return;
    const auto done = [this, &text] {
        m_handledMetaData.append(text);
        while (m_handledMetaData.size() > 16)
            m_handledMetaData.removeFirst();
        emptyHandledMetaData();
    };
    const int slash = text.indexOf(QLatin1Char('/'));
    bool ok = false;
    const double value = slash < 0 ? 0.0 : text.left(slash).toDouble(&ok);
    if (!ok || !(value > 0.0)) {
        done();
        return;
    }
    const float bpm = float(std::floor(value * 10.0 + 0.5) * 0.1);
    const QString path = text.mid(slash + 1);
    QModelIndex shown;
    for (const char* prefix : {"/FileSystem/", "/iTunes/", "/iPod/"}) {
        shown = indexForKey(QLatin1String(prefix) + path);
        if (shown.isValid())
            break;
    }
    const MediaItemPtr item = shown.isValid() ? itemAtRow(shown.row()) : MediaItemPtr();
    if (item && item->song()) {
        const SongPtr song = item->song();
        const QString bpmText = QString::number(bpm, 'g', 6);
        // The row shows the tempo at once. A record not read yet is not
        // stored with it: that would store empty tags, as an edit that keeps
        // the reading under way out of the library. The row keeps the tempo
        // (also one it shows already: the reading may bring another), and
        // its reading's end stores it with what was read.
        const bool read = song->isRead();
        if (!read)
            keepDeckReport(*item, MediaItem::BpmColumn, bpmText);
        if (bpmText != song->bpm()) {
            {
                std::unique_lock<std::shared_mutex> lock(rowDataMutex());
                song->setBpm(bpmText);
            }
            songMetadataAnalyzed(song, 0);
            if (read)
                storeRowSong(*item);
        }
    }
    done();
}

bool ZorletAudioDataTableModel::replaceSongPath(const QString& oldKey, const QString& newKey)
{
    const MediaItemPtr item = allRowsRef().item(oldKey);
    if (!item || !item->song())
        return false;
    {
        std::unique_lock<std::shared_mutex> lock(rowDataMutex());
        item->song()->setFullPath(newKey);
        item->update();
        rowValuesChanged(item.data());
    }
    HashedMediaList all = allRowsRef();
    HashedMediaList shown = shownRowsRef();
    all.updateKey(oldKey);
    shown.updateKey(oldKey);
    storeLists(all, shown, shownSearch());
    const QModelIndex row = indexForKey(newKey);
    if (row.isValid() && !columns().isEmpty())
        emit dataChanged(row, index(row.row(), columns().size() - 1));
    return true;
}

void ZorletAudioDataTableModel::removeSelectedIndexes(QItemSelectionModel* selection)
{
    if (!selection)
        return;
    workerPool()->start(new RemoveSongsWorker(this, selection, busyCounter()));
}

bool ZorletAudioDataTableModel::canDropHere() const
{
    return sortColumn() < 0 && dynamic_cast<IDataStore*>(dataProvider()) && !isFilterActive();
}

bool ZorletAudioDataTableModel::moveRowAfter(HashedMediaList& rows, const MediaItemPtr& anchor,
                                             const MediaItemPtr& moved)
{
    if (!moved || anchor == moved)
        return false;
    const MediaItemsVector& items = rows.items();
    const int from = items.indexOf(moved);
    const int at = anchor ? items.indexOf(anchor) : -1;
    if (from < 0 || (anchor && at < 0))
        return false;
    // The row right after the anchor once the moved row has left its place.
    const int to = anchor ? (from < at ? at : at + 1) : 0;
    if (to == from)
        return true;
    rows.beginUpdate();
    rows.removeRows(from, 1);
    rows.insert(to, moved);
    rows.endUpdate();
    return true;
}

QStringList ZorletAudioDataTableModel::mimeTypes() const
{
    return {QString::fromLatin1(kListFormat), QStringLiteral("text/uri-list")};
}

QMimeData* ZorletAudioDataTableModel::mimeData(const QModelIndexList& indexes) const
{
    // The views hand one index per column: each song counts once.
    SongsVector songs;
    QStringList paths;
    QSet<int> rows;
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || index.model() != this || rows.contains(index.row()))
            continue;
        rows.insert(index.row());
        const MediaItemPtr item = itemAtRow(index.row());
        if (!item || !item->song() || index.row() >= m_rowCount)
            continue;
        songs << item->song();
        paths << item->song()->path();
    }
    // A file whose folder did not answer (a share that dropped out) is
    // dragged as if there.
    const std::vector<FileLook> looks = lookAtFiles(paths, DraggedFilesWaitMs, "looking at the files dragged from it");
    QList<QUrl> urls;
    QByteArray keys;
    QDataStream stream(&keys, QIODevice::WriteOnly);
    QHash<QString, SongsVector> toWrite;
    for (int i = 0; i < songs.size(); ++i) {
        const SongPtr& song = songs.at(i);
        const QUrl url = QUrl::fromLocalFile(song->path());
        if (!urls.contains(url) && looks[size_t(i)] != FileLook::Missing && !song->path().isEmpty()) {
            urls.append(url);
            stream << song->fullPath();
        }
        // The writer gets a copy of its own: the row may change meanwhile. A
        // record not read yet (its tags still to come, from a share that
        // stopped answering for as long as that lasts) would write empty
        // tags over those the analysis file holds, or make an empty one,
        // whatever a deck reported into it meanwhile.
        if (m_tagWriter && song->isRead())
            toWrite[QFileInfo(song->path()).path()] << song->tagsCopy();
    }
    // The tags go to the analysis files on each folder's own thread, after its look.
    for (auto folder = toWrite.cbegin(); folder != toWrite.cend(); ++folder)
        runFolderCallWithin(folder.key(), "writing the tags of the files dragged from it",
                            [writer = m_tagWriter, copies = folder.value()] {
                                for (const SongPtr& copy : copies)
                                    writer(copy);
                            },
                            0);
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    data->setData(QString::fromLatin1(kListFormat), keys);
    data->setData(QString::fromLatin1(kSourceFormat), sourceMarker());
    return data;
}

bool ZorletAudioDataTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                             const QModelIndex& parent)
{
    Q_UNUSED(action);
    Q_UNUSED(column);
    Q_UNUSED(parent);
    auto* store = dynamic_cast<IDataStore*>(dataProvider());
    if (!store || !data)
        return false;
    BusyCounterGuard busy(busyCounter());
    const HashedMediaList& shownList = shownRowsRef();
    const int shownCount = std::min(shownList.size(), m_rowCount);
    MediaItemPtr anchor;
    if (row > 0 && row <= shownCount)
        anchor = shownList.at(row - 1);
    else if (row == -1 && shownCount > 0)
        anchor = shownList.at(shownCount - 1);

    if (data->hasFormat(QString::fromLatin1(kListFormat)) &&
        data->data(QString::fromLatin1(kSourceFormat)) == sourceMarker()) {
        QStringList keys;
        QDataStream stream(data->data(QString::fromLatin1(kListFormat)));
        while (!stream.atEnd()) {
            QString key;
            stream >> key;
            if (stream.status() != QDataStream::Ok)
                break;
            keys << key;
        }
        if (keys.isEmpty() || !canDropHere())
            return false;
        HashedMediaList all = allRowsRef();
        HashedMediaList shown = shownRowsRef();
        for (const QString& key : qAsConst(keys)) {
            const MediaItemPtr moved = shown.item(key);
            if (!moved || !moved->song())
                continue; // not listed here (any more)
            const int movedRow = shown.indexOf(key);
            const int anchorRow = anchor ? shown.items().indexOf(anchor) : -1;
            const MediaItemPtr reference = anchor ? anchor : (shown.isEmpty() ? MediaItemPtr() : shown.at(0));
            if (!reference || !reference->song())
                break;
            if (!store->moveSong(reference->song(), moved->song(), anchor && anchorRow >= 0 && movedRow > anchorRow))
                break;
            if (!moveRowAfter(all, anchor, moved) || !moveRowAfter(shown, anchor, moved))
                break;
            anchor = moved;
        }
        fetchSongs();
        return true;
    }

    if (data->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
        // The files are looked at on their folders' own threads a short
        // while; those of a share that stopped answering go into this folder
        // once it answers, through a copy of its provider, whatever is shown
        // by then.
        const std::shared_ptr<IDataProvider> later(dataProvider()->clone(), [](IDataProvider* provider) {
            if (provider)
                provider->deleteLater();
        });
        const std::vector<PathLook> looks = lookAtPaths(
            paths, DroppedFilesWaitMs, "looking at the files dropped on the list", this,
            [this, later](const QStringList& late, const std::vector<PathLook>& lateLooks) {
                auto* lateStore = dynamic_cast<IDataStore*>(later.get());
                if (!lateStore)
                    return;
                BusyCounterGuard lateBusy(busyCounter());
                const FolderPtr target = later->currentFolder();
                const FolderPtr shown = currentFolder();
                if (addDroppedFiles(*lateStore, m_nameFilters, late, lateLooks) && target && shown
                    && target->path() == shown->path())
                    fetchSongs();
            });
        if (addDroppedFiles(*store, m_nameFilters, paths, looks))
            fetchSongs();
    }
    return true;
}
