// The "Browser" item in a QML scene: a QQuickWidget in a main window, the real
// browser over a real library, input synthesized. Loads into decks, the
// browse encoder, jumps, the snapshots switch, focus, geometry, the saved
// header and splitter, events through the snapshots page and readiness.

#include "BrowserFixtures.h"
#include "tests/qml/QmlTestHarness.h"

#include "controllers/InputAssignmentTranslatorInterface.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "core/KeyEvent.h"

#include "browser/BrowserDeclarativeItem.h"
#include "browser/RegisterBrowserQmlTypes.h"
#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "library/MediaItem.h"
#include "qml/RegisterQmlBridgeTypes.h"
#include "qml/ZorletScriptRoot.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ByteArrayTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// Counts the key presses a widget receives, by key and modifiers.
class KeyCounter : public QObject
{
public:
    // The filter is installed by the constructor and leaves with the object, since Qt drops a
    // destroyed filter, so a counter on the stack watches for the length of its test.
    explicit KeyCounter(QWidget* target) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Presses are noted as the widget receives them, whether or not its cursor can move: an Up
        // on the first row still counts. Releases pass unnoted.
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Shift is put in front of the name, so Shift and Down give "Shift+Down". Keys besides
            // Up and Down are lumped together as "Other", and modifiers besides Shift leave no
            // trace.
            keys << (key->modifiers() & Qt::ShiftModifier ? "Shift+" : "") + QString(key->key() == Qt::Key_Up ? "Up" : key->key() == Qt::Key_Down ? "Down" : "Other");
        }
        // False lets the event go on to the widget, so the list still moves its cursor while the
        // keys are noted.
        return false;
    }
    QStringList keys;
};

// The scene and its browser do not exist after SetUp: load() makes them. Until then item is null,
// and browser(), locations() and songs() would dereference it, so a test calls load() first.
class BrowserItemTest : public BrowserLibraryTest
{
protected:
    using BrowserLibraryTest::BrowserLibraryTest;

    void SetUp() override
    {
        BrowserLibraryTest::SetUp();
        // The types have to be registered before load() sets a source, or the scene's "import
        // Zorlet 1.0" would fail and the view would not become ready.
        registerQmlBridgeTypes();
        registerBrowserQmlTypes();
        setText("/Engine/Locations/DatabasePath", dir.path());
        vyr::ref_ptr<Property> p;
        for (int d = 1; d <= 4; ++d) {
            properties.map->createProperty(p, QStringLiteral("/Engine/Deck%1/Deck/TrackName").arg(d).toUtf8().constData(),
                                           makeStringState(""), true);
            properties.map->createProperty(
                p, QStringLiteral("/Engine/Deck%1/Deck/LoadTrackToDeck").arg(d).toUtf8().constData(),
                makeTriggerActionState(0, 0, "Off", "On"), true);
        }
        // Kept in a member, unlike the deck properties, because tests press Shift by setting its
        // index to 1, "Pressed".
        properties.map->createProperty(shift, "/Engine/ControlStates/Shift",
                                       makeStringListState(0, 0, {"Released", "Pressed"}), true);
        root.reset(new ZorletScriptRoot(properties.map.get(), &host));
        host.window.resize(1000, 700);
        view = new QQuickWidget(&host.window);
        // The offset of 5, 7 inside the window is deliberately not zero: an item at 10, 20 in the
        // scene then belongs at 15, 27 in the window, so a missing mapping between the two shows
        // up.
        view->setGeometry(5, 7, 900, 600);
        // The root item in the scenes has no size of its own; it takes the view's 900 by 600.
        view->setResizeMode(QQuickWidget::SizeRootObjectToView);
        // Set before the source, so that the scene finds "Zorlet" in its context from the start.
        view->rootContext()->setContextProperty("Zorlet", root.get());
        host.mainView = view;
        host.window.show();
        // Keyboard focus needs an active window: without this, setFocus() on a view would not make
        // it the application's focus widget.
        QApplication::setActiveWindow(&host.window);
    }

    void TearDown() override
    {
        // The view goes first and takes the scene, with the Browser item in it, along. The script
        // root is a context property of that scene and the item works with it, so it has to
        // outlive both; the base's properties go last.
        delete view;
        root.reset();
        BrowserLibraryTest::TearDown();
    }

    // Loads a scene whose Browser item is called "browser".
    void load(const QByteArray& body = "Browser { id: browser; objectName: \"browser\"; x: 10; y: 20; width: 300; height: 200 }")
    {
        const QString path = files.path() + "/scene.qml";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick 2.0\nimport Zorlet 1.0\nItem {\n" + body + "\n}\n");
        // Closed before the view reads the file, so that the written bytes are flushed to it.
        file.close();
        view->setSource(QUrl::fromLocalFile(path));
        ASSERT_EQ(view->status(), QQuickWidget::Ready);
        item = view->rootObject()->findChild<BrowserDeclarativeItem*>("browser");
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->controller());
        // Runs what the new item queued, then waits for the background listing, so a test starts
        // with a browser at rest.
        QmlHarness::processEvents();
        ASSERT_TRUE(settled());
    }

    ZorletBrowserController* browser() const { return item->controller(); }
    ZorletBrowserModel* locations() const { return browser()->locationModel(); }
    ZorletAudioDataTableModel* songs() const { return browser()->songTableModel(); }

    bool settled()
    {
        return waitUntil([this] {
            // Without an item or a browser there is nothing to wait for, and the null test must
            // come first because browser() goes through item. Otherwise the location workers must
            // be idle and the song table must be done with fetching, sorting and filtering, all at
            // the same look.
            return !item || !browser()
                   || (locations()->workerPool()->pendingCount() == 0 && !songs()->isFetching() && !songs()->isSorting()
                       && !songs()->isFiltering());
        });
    }

    vyr::ref_ptr<Property> at(const QString& path) { return properties.map->property(path.toUtf8().constData()); }
    vyr::ref_ptr<Property> leaf(const char* name) { return properties.node.leaf(name); }

    void press(vyr::ref_ptr<Property> action)
    {
        // On and off again is one press and release of a trigger. Both changes are made before
        // events run, so an action carried out through the event loop has been done when this
        // returns.
        action->translator<TwoStateTranslator>()->setOn(true);
        action->translator<TwoStateTranslator>()->setOn(false);
        QmlHarness::processEvents();
    }
    void setView(int index)
    {
        // This is a request to the browser, which may be refused: item->currentView() tells which
        // view has the focus afterwards.
        leaf("CurrentView")->translator<StringListTranslator>()->setIndex(index);
        QmlHarness::processEvents();
    }
    void shiftBy(float value)
    {
        // Sends a relative turn of the browse encoder: positive values go down the list, negative
        // ones up, and fractions are allowed.
        ExternalControllerTranslator::of(leaf("CurrentItemShift")->translator().get())
            ->setValue(value, ChangeSource::Internal, ChangeKind::Plain);
        QmlHarness::processEvents();
    }
    QString trackName(int deck)
    {
        return at(QStringLiteral("/Engine/Deck%1/Deck/TrackName").arg(deck))->translator<StringTranslator>()->string();
    }
    QString currentLocationPath() const
    {
        // With no current row the answer is an empty string, which differs from the locations the
        // tests expect.
        const QModelIndex current = browser()->locationTree()->currentIndex();
        MediaItem* row = current.isValid() ? locations()->item(current) : nullptr;
        // The snapshots row has no folder path of its own.
        return !row ? QString() : row->path().isEmpty() ? row->dataProvider()->prefix() : row->path();
    }
    // Shows the database folder of the three set songs, file list focused, first row current.
    void showSets()
    {
        // The rows below the database are fetched on demand by the workers, so the folder can be
        // looked up only after the fetch was asked for and has settled.
        QModelIndex database = locations()->indexOfLocation("/Database/");
        if (locations()->canFetchMore(database))
            locations()->fetchMore(database);
        ASSERT_TRUE(settled());
        QModelIndex folder;
        for (int r = 0; r < locations()->rowCount(database); ++r)
            if (locations()->item(locations()->index(r, 0, database))->path() == "/Database/" + sets)
                folder = locations()->index(r, 0, database);
        // Stops here if the folder was not listed; an invalid index would clear the tree's current
        // row instead of choosing a folder.
        ASSERT_TRUE(folder.isValid());
        browser()->locationTree()->setCurrentIndex(folder);
        QmlHarness::processEvents();
        ASSERT_TRUE(settled());
        ASSERT_EQ(songs()->rowCount(), 3);
        // The focus moves only once the three songs are there, since an empty file list does not
        // take it. The current row is set last, as the load, preview and move tests start from row
        // 0.
        setView(FileListView);
        browser()->fileList()->setCurrentIndex(songs()->index(0, 0));
    }

    // Declared before root, which is given its address, so the host is made first and destroyed
    // after it.
    FakeScriptHost host{properties.map.get()};
    std::unique_ptr<ZorletScriptRoot> root;
    QQuickWidget* view = nullptr;
    BrowserDeclarativeItem* item = nullptr;
    vyr::ref_ptr<Property> shift;
};

TEST_F(BrowserItemTest, BrowserSitsOverTheItemAndFollowsItsGeometryAndVisibility)
{
    // The spy is set up before load(), because readiness is announced while the scene loads. The
    // count of 1 at the end also shows that moving, hiding and showing the item do not announce it
    // again.
    QSignalSpy ready(root.get(), &ZorletScriptRoot::zorletReadyChanged);
    load();
    EXPECT_EQ(browser()->parentWidget(), &host.window);
    EXPECT_TRUE(root->zorletReady());
    EXPECT_EQ(root->browserItem(), item);
    // The view's offset plus the item's place: 5 + 10 = 15 and 7 + 20 = 27, with the item's size
    // unchanged.
    EXPECT_EQ(browser()->geometry(), QRect(15, 27, 300, 200));

    struct Case
    {
        qreal x, y, w, h;
        QRect expected;
    };
    // The expected places again add 5 and 7. The last case reaches exactly to the view's edges:
    // 400 + 500 = 900 and 10 + 590 = 600.
    for (const Case& c : {Case{0, 0, 300, 200, QRect(5, 7, 300, 200)}, Case{50, 60, 120, 80, QRect(55, 67, 120, 80)},
                          Case{400, 10, 500, 590, QRect(405, 17, 500, 590)}}) {
        item->setX(c.x);
        item->setY(c.y);
        item->setSize(QSizeF(c.w, c.h));
        QmlHarness::processEvents();
        EXPECT_EQ(browser()->geometry(), c.expected) << c.x << "," << c.y;
    }
    // No events are run between the change and the check: the browser has to follow the item's
    // visibility directly.
    item->setVisible(false);
    EXPECT_FALSE(browser()->isVisible());
    item->setVisible(true);
    EXPECT_TRUE(browser()->isVisible());
    EXPECT_EQ(ready.count(), 1);
}

TEST_F(BrowserItemTest, AnItemInASceneWithoutTheScriptRootStillMakesAWorkingBrowser)
{
    // A scene shown by a view that was never given "Zorlet".
    QQuickWidget bare;
    // A view of its own, outside the host window, so that nothing set up on the fixture's view can
    // reach this item.
    bare.setResizeMode(QQuickWidget::SizeRootObjectToView);
    bare.resize(400, 300);
    const QString path = files.path() + "/bare.qml";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick 2.0\nimport Zorlet 1.0\nItem {\n"
               "Browser { objectName: \"browser\"; x: 10; y: 20; width: 300; height: 200 }\n}\n");
    file.close();
    bare.setSource(QUrl::fromLocalFile(path));
    ASSERT_EQ(bare.status(), QQuickWidget::Ready);
    auto* bareItem = bare.rootObject()->findChild<BrowserDeclarativeItem*>("browser");
    ASSERT_TRUE(bareItem);
    ZorletBrowserController* controller = bareItem->controller();
    ASSERT_TRUE(controller);
    bare.show();
    QmlHarness::processEvents();

    // Its locations are listed, and moving and hiding the item reach it.
    EXPECT_TRUE(controller->locationModel()->indexOfLocation("/Database/").isValid());
    EXPECT_TRUE(controller->locationModel()->indexOfLocation("/FileSystem/").isValid());
    // Events run between hiding and showing, so the browser handles both changes one after the
    // other.
    bareItem->setWidth(250);
    bareItem->setVisible(false);
    QmlHarness::processEvents();
    bareItem->setVisible(true);
    QmlHarness::processEvents();
    // The listing is left to finish before the scene is taken down.
    EXPECT_TRUE(waitUntil([controller] { return controller->locationModel()->workerPool()->pendingCount() == 0; }));
    // An empty source destroys the scene while its view still lives. The item and controller
    // pointers must not be used from here on.
    bare.setSource(QUrl());
    QmlHarness::processEvents();
}

TEST_F(BrowserItemTest, LoadActionsWriteTheCurrentSongIntoTheirDeckOnlyFromTheFileList)
{
    load();
    showSets();
    const QString first = songs()->itemAtRow(0)->song()->path();
    // Deck 3 rather than the first, and deck 1 checked as empty, so a load that ignored the deck
    // number would be noticed.
    press(at("/Engine/Deck3/Deck/LoadTrackToDeck"));
    EXPECT_EQ(trackName(3), first);
    EXPECT_EQ(trackName(1), QString());

    // From a controller's worker thread: carried out on the GUI thread.
    std::thread worker([this] {
        auto load = at("/Engine/Deck2/Deck/LoadTrackToDeck")->translator<TwoStateTranslator>();
        load->setOn(true);
        load->setOn(false);
    });
    // Once joined, both changes have been made, yet the deck's name is still empty: the load waits
    // for the GUI thread's event loop, which runs two lines further down.
    worker.join();
    EXPECT_EQ(trackName(2), QString());
    QmlHarness::processEvents();
    EXPECT_EQ(trackName(2), first);

    // A missing file, or the location view focused: nothing.
    songs()->itemAtRow(1)->song()->setAvailable(false);
    browser()->fileList()->setCurrentIndex(songs()->index(1, 0));
    press(at("/Engine/Deck1/Deck/LoadTrackToDeck"));
    EXPECT_EQ(trackName(1), QString());
    // Row 2 is a song that can be loaded, so the empty name of deck 4 is due to the focus on the
    // location view alone.
    browser()->fileList()->setCurrentIndex(songs()->index(2, 0));
    setView(LocationView);
    press(at("/Engine/Deck4/Deck/LoadTrackToDeck"));
    EXPECT_EQ(trackName(4), QString());
}

TEST_F(BrowserItemTest, BrowseEncoderSendsWholeStepsAndKeepsTheFraction)
{
    load();
    showSets();
    // Watches the key presses sent to the list and not the rows reached, so the three Ups below
    // count although the cursor meets the top row on the way.
    KeyCounter keys(browser()->fileList());
    struct Case
    {
        QList<float> values;
        QStringList keys;
        float remainder;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Steps are the whole part of the running sum. 0.4 three times makes 0.4, 0.8 and 1.2: one
    // Down at the third, 0.2 left. 2.9 gives two Downs and leaves 0.9, -3 gives three Ups and
    // leaves nothing. A value that is not a number sends no key and leaves no remainder behind.
    const Case cases[] = {
        {{0.4f, 0.4f, 0.4f}, {"Down"}, 0.2f},
        {{-3.0f}, {"Up", "Up", "Up"}, 0.0f},
        {{2.9f}, {"Down", "Down"}, 0.9f},
        {{nan}, {}, 0.0f},
        // Far more than the list has rows: one key per row at most.
        {{1e9f}, {"Down", "Down", "Down"}, 0.0f},
    };
    for (const Case& c : cases) {
        keys.keys.clear();
        for (float v : c.values)
            shiftBy(v);
        EXPECT_EQ(keys.keys, c.keys) << c.values.first();
        // Compared with a tolerance, since sums of 0.4f are not exact.
        EXPECT_NEAR(item->shiftRemainder(), c.remainder, 1e-4) << c.values.first();
        // The gesture's end (a second without a step) forgets the rest.
        item->endShiftGesture();
        // The cases depend on this reset: with the 0.2 of the first case left over, -3 would make
        // -2.8 and only two Ups.
        EXPECT_EQ(item->shiftRemainder(), 0.0f);
    }
}

TEST_F(BrowserItemTest, MovesCarryShiftOnlyInTheFileList)
{
    load();
    showSets();
    KeyCounter fileKeys(browser()->fileList());
    KeyCounter locationKeys(browser()->locationTree());
    shift->translator<StringListTranslator>()->setIndex(1);
    // Shift and Down extend the selection from the current first row to the second, hence two
    // selected rows.
    press(leaf("MoveToNextItem"));
    EXPECT_EQ(fileKeys.keys, QStringList({"Shift+Down"}));
    EXPECT_EQ(browser()->fileList()->selectionModel()->selectedRows().size(), 2);
    // Shift stays pressed here; the location tree must still get a plain Up.
    setView(LocationView);
    press(leaf("MoveToPreviousItem"));
    EXPECT_EQ(locationKeys.keys, QStringList({"Up"}));
}

TEST_F(BrowserItemTest, JumpsEnterAndSnapshotsSwitchMoveTheLocationCursor)
{
    load();
    setView(LocationView);
    struct Case
    {
        const char* action;
        const char* location;
    };
    // Each jump goes to a different location from the one before, so an action that does nothing
    // fails its case.
    for (const Case& c : {Case{"JumpToCrates", "/Crates/"}, Case{"JumpToPlaylists", "/PlayLists/"},
                          Case{"JumpToFiles", "/FileSystem/"}, Case{"JumpToDatabase", "/Database/"}}) {
        press(leaf(c.action));
        ASSERT_TRUE(settled());
        EXPECT_EQ(currentLocationPath(), c.location) << c.action;
    }
    press(leaf("JumpToCrates"));
    ASSERT_TRUE(settled());
    // The same row is checked after both presses: Enter opens a closed location and closes an open
    // one.
    const QModelIndex crates = browser()->locationTree()->currentIndex();
    press(leaf("Enter"));
    EXPECT_TRUE(browser()->locationTree()->isExpanded(crates));
    press(leaf("Enter"));
    EXPECT_FALSE(browser()->locationTree()->isExpanded(crates));

    press(leaf("SwitchToSnapshots"));
    EXPECT_EQ(currentLocationPath(), "/Snapshots/");
    EXPECT_EQ(browser()->rightStack()->currentWidget(), browser()->snapshotsPage());
    // The second press goes back to the location that was current before the first, here the
    // crates, so the switch has to remember it.
    press(leaf("SwitchToSnapshots"));
    EXPECT_EQ(currentLocationPath(), "/Crates/");
}

TEST_F(BrowserItemTest, WheelOnTheSnapshotsPageReachesTheSceneAtTheMappedPlace)
{
    // The wheel area lies under the Browser item and fills the scene. Its coordinates start at -1,
    // which no point inside it has, so an event that never arrived cannot pass for one at the
    // corner.
    load("property real wheelX: -1; property real wheelY: -1; property int wheelDelta: 0\n"
         "MouseArea { anchors.fill: parent; onWheel: { wheelX = wheel.x; wheelY = wheel.y; "
         "wheelDelta = wheel.angleDelta.y } }\n"
         "Browser { objectName: \"browser\"; x: 10; y: 20; width: 300; height: 200 }");
    // The page has to be the one shown in the right stack before its position can be mapped.
    press(leaf("SwitchToSnapshots"));
    QWidget* page = browser()->snapshotsPage();
    ASSERT_TRUE(page->isVisible());
    const QPoint inPage(30, 40);
    QWheelEvent wheel(QPointF(inPage), QPointF(page->mapToGlobal(inPage)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent directly and handled before the call returns, so the scene's properties can be read
    // without running events.
    QApplication::sendEvent(page, &wheel);
    // The place is carried from the page to the window and from there into the view, whose
    // coordinates are the scene's. Working it out from the widgets keeps the test free of the
    // page's actual position.
    const QPoint expected = view->mapFrom(&host.window, page->mapTo(&host.window, inPage));
    EXPECT_EQ(view->rootObject()->property("wheelX").toReal(), expected.x());
    EXPECT_EQ(view->rootObject()->property("wheelY").toReal(), expected.y());
    EXPECT_EQ(view->rootObject()->property("wheelDelta").toInt(), 120);
}

TEST_F(BrowserItemTest, HeaderLayoutDefaultsRestoresAndIgnoresItsOwnWrites)
{
    load();
    // (The narrow columns' defaults widen where this font would cut their titles.)
    QHeaderView* header = browser()->fileList()->header();
    EXPECT_EQ(header->sectionSize(0), 160);
    EXPECT_EQ(header->sectionSize(2), 160);
    EXPECT_EQ(header->sectionSize(15), 160);

    header->resizeSection(2, 99);
    QmlHarness::processEvents();
    // The browser wrote this layout itself after the resize. The width must still be 99
    // afterwards: answering its own write with a restore could undo the user's change.
    const QByteArray saved = leaf("HeaderState")->translator<ByteArrayTranslator>()->bytearray();
    EXPECT_FALSE(saved.isEmpty());
    EXPECT_EQ(header->sectionSize(2), 99);

    // Someone else's layout is restored at once; corrupt bytes give the defaults and a warning.
    header->resizeSection(2, 120);
    // The width was just set to 120, so finding 99 again shows that the stored bytes were applied.
    leaf("HeaderState")->translator<ByteArrayTranslator>()->setBytearray(saved);
    QmlHarness::processEvents();
    EXPECT_EQ(header->sectionSize(2), 99);
    leaf("HeaderState")->translator<ByteArrayTranslator>()->setBytearray("not a header");
    QmlHarness::processEvents();
    // 160 is the default of this column, so a failed restore leaves neither the former 99 nor a
    // half-read layout.
    EXPECT_EQ(header->sectionSize(2), 160);
    EXPECT_TRUE(logged("Error restoring Browser File List header state"));

    // A layout that cuts a title (saved under another language or font)
    // gives the title its room.
    header->resizeSection(3, 10);
    QmlHarness::processEvents();
    const QByteArray narrow = leaf("HeaderState")->translator<ByteArrayTranslator>()->bytearray();
    // The wider layout is put back first, so that the narrow bytes then arrive as a real change
    // from outside and are restored, not taken for the browser's own last write.
    leaf("HeaderState")->translator<ByteArrayTranslator>()->setBytearray(saved);
    QmlHarness::processEvents();
    leaf("HeaderState")->translator<ByteArrayTranslator>()->setBytearray(narrow);
    QmlHarness::processEvents();
    const QString title = header->model()->headerData(3, Qt::Horizontal).toString();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // The least width is that of the title in the header's own font plus the style's margin on
    // both sides. The stored width of 10 must have been widened to at least this.
    EXPECT_GE(header->sectionSize(3), header->fontMetrics().horizontalAdvance(title) + 2 * margin)
        << title.toStdString();

    browser()->setSizes({100, 500});
    // Emitted by hand because QSplitter sends this signal when a handle is moved, not from
    // setSizes().
    emit browser()->splitterMoved(100, 1);
    EXPECT_FALSE(leaf("SplitterState")->translator<ByteArrayTranslator>()->bytearray().isEmpty());
}

TEST_F(BrowserItemTest, FocusFollowsCurrentViewAndTheSearchFieldRaisesTheKeyboardState)
{
    load();
    setView(LocationView);
    EXPECT_EQ(item->currentView(), LocationView);
    // Forgets the calls made while loading and focusing, so the counts below belong to the search
    // field alone.
    host.keyboardCalls.clear();
    setView(3);
    EXPECT_EQ(item->currentView(), 3);
    EXPECT_TRUE(host.keyboardCalls.filter("raise").size() == 1) << host.keyboardCalls.join(",").toStdString();
    // Leaving the search field takes the keyboard state back, once, as entering it raised it once.
    setView(LocationView);
    EXPECT_TRUE(host.keyboardCalls.filter("reset").size() == 1) << host.keyboardCalls.join(",").toStdString();
    // An empty file list is refused the focus.
    press(leaf("JumpToCrates"));
    ASSERT_TRUE(settled());
    setView(FileListView);
    // The property asked for the file list, but with no songs shown the focus stays where it was.
    EXPECT_EQ(item->currentView(), LocationView);
}

TEST_F(BrowserItemTest, TrackPreviewTogglesTheCurrentSong)
{
    load();
    showSets();
    vyr::ref_ptr<Property> state = leaf("TrackPreviewState");
    vyr::ref_ptr<Property> path = at("/Engine/Master/TrackPreviewPath");
    press(leaf("TrackPreview"));
    EXPECT_EQ(path->translator<StringTranslator>()->string(), songs()->itemAtRow(0)->song()->path());
    EXPECT_TRUE(state->translator<TwoStateTranslator>()->isOn());
    // The same action ends the preview: the path is emptied and the state goes off together.
    press(leaf("TrackPreview"));
    EXPECT_EQ(path->translator<StringTranslator>()->string(), QString());
    EXPECT_FALSE(state->translator<TwoStateTranslator>()->isOn());
}

TEST_F(BrowserItemTest, DestroyingTheItemSavesTheHeaderAndTheCurrentLocation)
{
    load();
    press(leaf("JumpToPlaylists"));
    ASSERT_TRUE(settled());
    // Destroys the scene but not the view, so the item's farewell writes can be read. The property
    // map outlives it; item dangles from here on, and the fixture's helpers that go through it are
    // out of use.
    delete view->rootObject();
    QmlHarness::processEvents();
    EXPECT_EQ(leaf("LastCurrentLocationItem")->translator<StringTranslator>()->string(), "/PlayLists/");
    EXPECT_FALSE(leaf("HeaderState")->translator<ByteArrayTranslator>()->bytearray().isEmpty());
    // The script root must let go of the item too, as it lives on until TearDown.
    EXPECT_EQ(root->browserItem(), nullptr);
}

TEST_F(BrowserItemTest, FocusingAViewMovesTheBrowserFocusThere)
{
    load();
    showSets();
    setView(LocationView);
    ASSERT_TRUE(QApplication::focusWidget() == browser()->locationTree());
    // The opposite way to setView(): the widget takes the focus itself, as with the Tab key, and
    // the property has to follow.
    browser()->fileList()->setFocus(Qt::TabFocusReason);
    QmlHarness::processEvents();
    EXPECT_EQ(leaf("CurrentView")->translator<StringListTranslator>()->index(), FileListView);
    EXPECT_EQ(item->currentView(), FileListView);
    // SelectAll then acts on the view that took the focus, the list with its three songs.
    press(leaf("SelectAll"));
    EXPECT_EQ(browser()->fileList()->selectionModel()->selectedRows().size(), 3);
}

TEST_F(BrowserItemTest, SchemeColoursReachTheBrowserAfterTheNextTurn)
{
    vyr::ref_ptr<Property> odd;
    // Created before load(), so the first check covers a colour already present when the browser
    // is made, and the second a change while it runs.
    properties.map->createProperty(odd, "/Scheme/Browser/RowColorOdd", makeStringState("#102030"), true);
    load();
    EXPECT_EQ(browser()->fileList()->palette().color(QPalette::AlternateBase), QColor("#102030"));
    odd->translator<StringTranslator>()->setString("#405060");
    QmlHarness::processEvents();
    EXPECT_EQ(browser()->fileList()->palette().color(QPalette::AlternateBase), QColor("#405060"));
}

TEST_F(BrowserItemTest, HoveredRowsGiveTheirToolTip)
{
    load();
    showSets();
    const QString path = songs()->itemAtRow(0)->song()->path();
    struct Case
    {
        QModelIndex index;
        QString tip;
    };
    // The file's path is the tip whatever the column, 8 or 1. An invalid index clears it, which
    // also makes sure that the tip seen below comes from the location tree.
    for (const Case& c : {Case{songs()->index(0, 8), path}, Case{songs()->index(0, 1), path},
                          Case{QModelIndex(), QString()}}) {
        // The view's signal is emitted directly, so the test does not depend on a real mouse
        // pointer.
        emit browser()->fileList()->entered(c.index);
        EXPECT_EQ(root->toolTip(), c.tip) << c.index.column();
    }
    emit browser()->locationTree()->entered(locations()->indexOfLocation("/Crates/"));
    EXPECT_FALSE(root->toolTip().isEmpty());
}

TEST_F(BrowserItemTest, AChangedLastLocationFromOutsideShowsTheDatabase)
{
    load();
    press(leaf("JumpToCrates"));
    ASSERT_TRUE(settled());
    // The browser writes this property itself as the location changes hands; a value from
    // elsewhere is not followed to its path but leads to the database.
    leaf("LastCurrentLocationItem")->translator<StringTranslator>()->setString("/Crates/House");
    QmlHarness::processEvents();
    EXPECT_EQ(currentLocationPath(), "/Database/");
}

} // namespace

namespace {

// The computer keyboard as the application's controller layer drives it:
// keys assigned to the browser's actions and to a deck's load. The map is
// built with the application's translators, which know the key assignments.
class BrowserItemKeysTest : public BrowserItemTest
{
protected:
    // The factory has to be handed up through the constructor, because the base builds the
    // property map before SetUp runs.
    BrowserItemKeysTest() : BrowserItemTest(vyr::ref_ptr<TranslatorFactory>(new ZorletTranslatorFactory)) {}

    void SetUp() override
    {
        BrowserItemTest::SetUp();
        vyr::ref_ptr<Property> p;
        for (const char* path : {KeyboardDevice::ControlStatePath, KeyboardDevice::AltStatePath})
            properties.map->createProperty(p, path, makeStringListState(0, 0, {"Released", "Pressed"}), true);
        // Made last, when the Control and Alt states exist beside the Shift state from the base's
        // SetUp.
        keyboard.reset(new KeyboardDevice(0, QStringLiteral("Keyboard"), properties.map.get(), nullptr, nullptr));
    }
    void TearDown() override
    {
        // The device holds a plain pointer to the property map, so it goes before the base takes
        // its things down.
        keyboard.reset();
        BrowserItemTest::TearDown();
    }

    void assign(int32_t key, const QString& destination)
    {
        // Every assignment gets a number of its own: the first call uses 2, the next 4, and so on.
        // If none is made, the assertion leaves this helper and the number is not used up.
        KeyInputAssignment* a = keyboard->createAssignment(nextNumber);
        ASSERT_TRUE(a);
        nextNumber += 2;
        a->setKey(key);
        a->setKeyInteraction(ButtonInteractionType::TriggerAction);
        a->setDestinationPath(destination);
    }
    // Press and release; answers how many assignments took the press.
    size_t stroke(int32_t key)
    {
        std::vector<KeyInputAssignment*> acted;
        // The list of takers is passed with the press alone, so the release does not add to the
        // count. A key without an assignment gives 0.
        keyboard->handleKeyEvent(KeyEvent::fromKey(true, key, 0, false), &acted);
        keyboard->handleKeyEvent(KeyEvent::fromKey(false, key, 0, false));
        // The actions' queued work is done before the caller looks at rows, decks or locations.
        QmlHarness::processEvents();
        return acted.size();
    }
    int currentSongRow() const { return browser()->fileList()->currentIndex().row(); }

    std::unique_ptr<KeyboardDevice> keyboard;
    int32_t nextNumber = 2;
};

} // namespace

TEST_F(BrowserItemKeysTest, AssignedKeysMoveTheSelectionLoadTheCurrentSongAndJump)
{
    load();
    showSets();
    assign(Qt::Key_Down, "/Engine/Browser/MoveToNextItem");
    assign(Qt::Key_Up, "/Engine/Browser/MoveToPreviousItem");
    assign(Qt::Key_2, "/Engine/Deck2/Deck/LoadTrackToDeck");
    assign(Qt::Key_C, "/Engine/Browser/JumpToCrates");
    assign(Qt::Key_P, "/Engine/Browser/JumpToPlaylists");

    struct Case
    {
        int32_t key;
        int row;
    };
    // Starting at row 0: Down to 1, Down to 2, Up to 1. X has no assignment, so no one takes it
    // and the row stays 1.
    for (const Case& c : {Case{Qt::Key_Down, 1}, Case{Qt::Key_Down, 2}, Case{Qt::Key_Up, 1}, Case{Qt::Key_X, 1}}) {
        EXPECT_EQ(stroke(c.key), c.key == Qt::Key_X ? 0u : 1u) << c.key;
        EXPECT_EQ(currentSongRow(), c.row) << c.key;
    }
    EXPECT_EQ(stroke(Qt::Key_2), 1u);
    // The cursor was left on row 1, so this also shows that a load follows the keyboard's moves
    // and not the row first chosen by showSets().
    EXPECT_EQ(trackName(2), songs()->itemAtRow(1)->song()->path());
    EXPECT_EQ(trackName(1), QString());

    setView(LocationView);
    struct Jump
    {
        int32_t key;
        const char* location;
    };
    // Stored key and path are checked in turn; the tree has to settle after a jump before its
    // current row is read.
    for (const Jump& j : {Jump{Qt::Key_C, "/Crates/"}, Jump{Qt::Key_P, "/PlayLists/"}}) {
        EXPECT_EQ(stroke(j.key), 1u);
        ASSERT_TRUE(settled());
        EXPECT_EQ(currentLocationPath(), j.location) << j.key;
    }
}
