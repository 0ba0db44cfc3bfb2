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
