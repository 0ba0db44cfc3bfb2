#pragma once
// The browser controller over a real library, shown offscreen, with the
// helpers its tests share: rows by path, moves of the cursor, the menus.

#include "BrowserFixtures.h"
#include "tests/qml/QmlTestHarness.h"

#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletTreeView.h"
#include "library/DataSpider.h"
#include "library/MediaItem.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "qml/ZorletScriptRoot.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

using namespace vyr::platform;

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(", ").toStdString() << ']';
}

namespace {

// Every value a property takes, in order.
class ValueLog : public Property::Observer
{
public:
    explicit ValueLog(vyr::ref_ptr<Property> property) : m_property(std::move(property))
    {
        m_property->addObserver(this);
    }
    ~ValueLog() override { stopObserving(); }
    void stateChanged(Property*) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        values << m_property->translator()->string();
    }
    QStringList taken()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return values;
    }
    std::mutex mutex;
    QStringList values;

private:
    vyr::ref_ptr<Property> m_property;
};

class ControllerTest : public BrowserLibraryTest
{
protected:
    void SetUp() override
    {
        BrowserLibraryTest::SetUp();
        setText("/Engine/Locations/DatabasePath", dir.path());
        root.reset(new ZorletScriptRoot(properties.map.get(), &host));
        browser.reset(new ZorletBrowserController(root.get(), nullptr, root.get()));
        browser->resize(900, 500);
        browser->show();
        QApplication::setActiveWindow(browser.get());
    }

    void TearDown() override
    {
        browser.reset();
        root.reset();
        BrowserLibraryTest::TearDown();
    }

    ZorletBrowserModel* locations() const { return browser->locationModel(); }
    ZorletAudioDataTableModel* songs() const { return browser->songTableModel(); }

    bool settled()
    {
        return waitUntil([this] {
            return locations()->workerPool()->pendingCount() == 0 && !songs()->isFetching() && !songs()->isSorting()
                   && !songs()->isFiltering();
        });
    }

    // The row of path, its parents expanded as needed.
    QModelIndex row(const QString& path)
    {
        const int second = path.indexOf('/', 1);
        QModelIndex at = locations()->indexOfLocation(path.left(second + 1));
        if (second + 1 == path.size())
            return at;
        while (at.isValid() && locations()->item(at)->path() != path) {
            if (locations()->canFetchMore(at))
                locations()->fetchMore(at);
            EXPECT_TRUE(settled());
            QModelIndex next;
            for (int r = 0; r < locations()->rowCount(at) && !next.isValid(); ++r) {
                const QModelIndex child = locations()->index(r, 0, at);
                const QString childPath = locations()->item(child)->path();
                if (childPath == path || path.startsWith(childPath.endsWith('/') ? childPath : childPath + '/'))
                    next = child;
            }
            at = next;
        }
        return at;
    }

    // Moves the location tree's cursor there, as the user does.
    void choose(const QString& path)
    {
        const QModelIndex target = row(path);
        ASSERT_TRUE(target.isValid()) << path.toStdString();
        browser->locationTree()->setCurrentIndex(target);
        QCoreApplication::processEvents();
        ASSERT_TRUE(settled());
    }

    // Chooses the location as choose() does and waits for what the user
    // waits for: the row of the song (a file path) listed, showing what was
    // read of its file, and the end of the reading of the tags of the songs
    // this listing brought. The end of a reading begun before (for the
    // location shown earlier) says nothing about them.
    void chooseAndReadTags(const QString& location, const QString& songPath)
    {
        // Shared with the connections: a call already queued can still come
        // once they are cut.
        struct Seen
        {
            bool listed = false;
            bool read = false;
        };
        const auto seen = std::make_shared<Seen>();
        // After the controller's own connection, which hands the songs to
        // the reading: the reading's end can only come after this.
        const QMetaObject::Connection arriving = QObject::connect(
            songs(), &SongTableModel::songsArrived, songs(), [seen, songPath](const SongsVector& arrived) {
                for (const SongPtr& song : arrived)
                    seen->listed = seen->listed || (song && song->path() == songPath);
            });
        const QMetaObject::Connection reading =
            QObject::connect(browser->metadataSpider(), &DataSpider::finishedQueue, songs(),
                             [seen] { seen->read = seen->read || seen->listed; });
        choose(location);
        const auto rowRead = [&] {
            for (int r = 0; r < songs()->rowCount(); ++r) {
                const MediaItemPtr item = songs()->itemAtRow(r);
                if (item && item->song() && item->song()->path() == songPath)
                    return item->song()->isRead();
            }
            return false;
        };
        const bool done = waitUntil([&] { return seen->read && busyValue() == 0 && settled() && rowRead(); }, 30000);
        QObject::disconnect(arriving);
        QObject::disconnect(reading);
        ASSERT_TRUE(done) << songPath.toStdString() << ": the tags were never read into its row (listed "
                          << seen->listed << ", read " << seen->read << ")";
    }

    QStringList menuTexts() const
    {
        QStringList texts;
        for (QAction* entry : browser->contextMenu()->actions())
            texts << entry->text();
        return texts;
    }

    QStringList rowPaths() const
    {
        QStringList paths;
        for (int r = 0; r < songs()->rowCount(); ++r)
            paths << songs()->itemAtRow(r)->path();
        return paths;
    }

    vyr::ref_ptr<Property> leaf(const char* name) { return properties.node.leaf(name); }
    float progress() { return ExternalControllerTranslator::of(leaf("BrowserAnalyzeProgress")->translator().get())->value(); }
    QString progressText() { return leaf("BrowserAnalyzeProgressInfo")->translator()->string(); }

    FakeScriptHost host{properties.map.get()};
    std::unique_ptr<ZorletScriptRoot> root;
    std::unique_ptr<ZorletBrowserController> browser;
};

} // namespace
