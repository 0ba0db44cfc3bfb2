#pragma once
// What the tests of the browser's rows, lists, workers and models share: the
// busy counter property as the browser control makes it, a wait on the
// event loop, an in-memory location and a file list to list into.

#include "library/IDataProvider.h"
#include "library/LibraryMetaTypes.h"
#include "library/SongTableModel.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>

// "/Engine/Browser/Busy": an integer over the whole 32-bit range, 0 at first.
class BusyCounter
{
public:
    BusyCounter()
    {
        map->createProperty(property, "/Engine/Browser/Busy",
                            makeIntegerState(0, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()),
                            true);
    }
    int value() const { return property->translator<IntegerTranslator>()->value(); }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<Property> property;
};

// Runs the event loop until done holds. The limit only ends a test that
// would otherwise hang; no test relies on it passing.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer waker; // lets the loop look at the limit while nothing arrives
    waker.start(50);
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A read-only location held in memory ("/Snapshots/" by default): folders
// by path, songs by folder path. Clones share the contents, which never
// change once the provider is built, and keep their own current folder.
class MemoryProvider : public IDataProvider
{
public:
    struct Contents
    {
        QString prefix;
        QHash<QString, QVector<FolderPtr>> children;
        QHash<QString, SongsVector> songs;
    };

    explicit MemoryProvider(std::shared_ptr<const Contents> contents, QObject* parent = nullptr)
        : IDataProvider(parent), m_contents(std::move(contents))
    {
        m_root.reset(new Folder(m_contents->prefix));
        m_root->setHasChildren(!m_contents->children.value(m_contents->prefix).isEmpty());
        m_current = m_root;
    }

    QString prefix() const override { return m_contents->prefix; }
    IDataProvider* clone() const override
    {
        auto* copy = new MemoryProvider(m_contents);
        copy->m_current = m_current;
        return copy;
    }
    DataProviderStateWatch* stateWatch() const override { return nullptr; }
    bool fetchFolders(QVector<FolderPtr>& out) override
    {
        if (!m_current)
            return false;
        out += m_contents->children.value(m_current->path());
        return true;
    }
    FolderPtr currentFolder() const override { return m_current; }
    FolderPtr folderForPath(const QString& path) override
    {
        FolderPtr folder(new Folder(path));
        folder->setHasChildren(!m_contents->children.value(path).isEmpty());
        return folder;
    }
    bool cd(FolderPtr folder) override
    {
        m_current = folder;
        return true;
    }
    FolderPtr rootFolder() const override { return m_root; }
    bool fetchSongs(SongsVector& out, SongPtr after, int maxCount) override
    {
        if (!m_current)
            return false;
        const SongsVector& all = m_contents->songs.value(m_current->path());
        int first = 0;
        if (after) {
            first = -1;
            for (int i = 0; i < all.size() && first < 0; ++i)
                if (all.at(i)->fullPath() == after->fullPath())
                    first = i + 1;
            if (first < 0)
                return false;
        }
        out += all.mid(first, maxCount);
        return true;
    }
    bool fetchAllSongs(SongsVector& out) override { return fetchSongs(out, SongPtr(), std::numeric_limits<int>::max()); }
    int songsCount() override { return m_current ? m_contents->songs.value(m_current->path()).size() : -1; }

private:
    const std::shared_ptr<const Contents> m_contents;
    FolderPtr m_root;
    FolderPtr m_current;
};

// A file list with the sixteen song columns and nothing else.
class TestSongTable : public SongTableModel
{
public:
    using SongTableModel::SongTableModel;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : MediaItem::SongColumnCount;
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (role != Qt::DisplayRole || index.parent().isValid() || index.row() >= rowCount())
            return QVariant();
        return shownRows().at(index.row())->value(index.column());
    }
};

// Songs "/Snapshots/<folder>/NNN.mp3" titled "Song NNN", read from their
// files, as the library keeps them.
inline SongsVector numberedSongs(const QString& prefix, const QString& folder, int count)
{
    SongsVector songs;
    for (int i = 0; i < count; ++i) {
        SongPtr song(new Song(prefix, QStringLiteral("/%1/%2.mp3").arg(folder).arg(i, 3, 10, QLatin1Char('0'))));
        song->setTitle(QStringLiteral("Song %1").arg(i));
        song->setRead(true);
        songs << song;
    }
    return songs;
}
