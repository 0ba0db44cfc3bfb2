// The default skin used as a DJ uses it: the whole program in this process
// (temporary home, the null audio device), driven by key and mouse events
// and checked by the state they change. The window cases run under a private
// X server whose screen size the case chooses, the framed ones with openbox
// managing the window; the rest under the offscreen platform. Each case runs this executable again, so every run starts one
// application in a fresh process.

#include "tests/support/HeldClock.h"
#include "tests/support/QuickItemTree.h"
#include "tests/support/SkinAppFixture.h"
#include "X11Geometry.h"
#include "EventLoopWait.h"
#include "NewBrowserLocation.h"
#include "tests/library/ScanFixtures.h"
#include "tests/support/StallingFileSystem.h"

#include "app/ZorletApp.h"
#include "browser/BrowserDeclarativeItem.h"
#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletTreeView.h"
#include "devices/vyrDeviceManager.h"
#include "engine/TrackFolderWork.h"
#include "library/MediaItem.h"
#include "gui/ZorletDeclarativeView.h"
#include "gui/ZorletGUI.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"
#include "qml/DeclarativeDialog.h"
#include "qml/QmlDragZone.h"
#include "qml/QmlDragZoneBase.h"
#include "qml/ZorletScriptRoot.h"
#include "resources/BuiltinResources.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QHeaderView>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace vyr::platform;

// ---- Running a case in a process of its own

// Runs the child case under Xvfb with a screen of this size, or offscreen
// when the size is empty.
void runChild(const char* childTest, QSize screen = QSize())
{
    runSkinChild("DefaultSkinDjChild", childTest, screen);
}

TEST(DefaultSkinDjTest, WindowFitsALaptopScreenAndScalesTheSurface)
{
    runChild("WindowFitsTheScreen", QSize(1366, 768));
}

TEST(DefaultSkinDjTest, WindowFitsAFullHdScreenAndScalesTheSurface)
{
    runChild("WindowFitsTheScreen", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, WindowFitsA1440pScreenAndScalesTheSurface)
{
    runChild("WindowFitsTheScreen", QSize(2560, 1440));
}

TEST(DefaultSkinDjTest, SavedMaximizedStateGivesTheSurfaceTheWholeScreen)
{
    runChild("SavedMaximizedStateFillsTheScreen");
}

// Under a window manager the frame, title bar included, fits the screen;
// the window maximizes and comes back, and full screen leaves it where it
// can still be taken by its title bar.
void runFramedChild(const char* childTest, QSize screen)
{
    runSkinChildUnderWindowManager("DefaultSkinDjChild", childTest, screen);
}

TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowFitsALaptopScreenAndMaximizes)
{
    runFramedChild("FramedWindow", QSize(1366, 768));
}

TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowFitsAFullHdScreenAndMaximizes)
{
    runFramedChild("FramedWindow", QSize(1920, 1080));
}

TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowFitsA1440pScreenAndMaximizes)
{
    runFramedChild("FramedWindow", QSize(2560, 1440));
}

// A window manager slow to start (or to frame a window, on a busy machine)
// frames the window only after it was shown and fitted: it fits again.
TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowFitsAgainWhenTheFrameComesAfterItWasFitted)
{
    runSkinChildUnderWindowManager("DefaultSkinDjChild", "FramedAfterTheFit", QSize(1920, 1080),
                                   WindowManagerStart::ByTheCase);
}

TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowSavedMaximizedMaximizesAgainOnceRestored)
{
    runFramedChild("FramedSavedMaximized", QSize(1366, 768));
}

// Where the window was left at the last quit, and as large, it opens again,
// its title bar on the screen; a size the screen no longer holds gives way to
// the fitted one.
TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowOpensWhereAndAsLargeAsItWasLeft)
{
    runFramedChild("FramedOpensWhereLeft", QSize(1366, 768));
}

TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowLeftMaximizedComesBackWhereItWasLeft)
{
    runFramedChild("FramedLeftMaximized", QSize(1366, 768));
}

TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowLeftWithItsTitleBarOffTheScreenOpensWithItOn)
{
    runFramedChild("FramedLeftTitleBarOff", QSize(1366, 768));
}

// The window manager frames the window around the place it was left at,
// once it was shown there, without moving it: its title bar still comes onto
// the screen.
TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowLeftWithItsTitleBarOffTheScreenOpensWithItOnWhenFramedLate)
{
    runSkinChildUnderWindowManager("DefaultSkinDjChild", "FramedLeftTitleBarOff", QSize(1366, 768),
                                   WindowManagerStart::ByTheCase);
}

TEST(DefaultSkinUnderAWindowManagerTest, FramedWindowLeftLargerThanTheScreenOpensFitted)
{
    runFramedChild("FramedLeftLarger", QSize(1366, 768));
}

TEST(DefaultSkinUnderAWindowManagerTest, QuitQuestionShowsOnScreenAboveTheLibraryAsBothDraw)
{
    runFramedChild("QuitQuestionOnScreen", QSize(1366, 768));
}

// A connection to an X server's local socket made by hand, so that a test
// can hold it half-way: taken by the server, its setup not yet sent.
class HandMadeXConnection
{
public:
    explicit HandMadeXConnection(const QString& display)
    {
        const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1).toLatin1();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            close();
    }
    HandMadeXConnection(const HandMadeXConnection&) = delete;
    HandMadeXConnection& operator=(const HandMadeXConnection&) = delete;
    ~HandMadeXConnection() { close(); }

    bool connected() const { return fd >= 0; }

    // Sends the connection setup (no authorization) and reads the answer:
    // true when the server let this client in.
    bool setUp()
    {
        const char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (!connected() || ::send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request))
            return false;
        unsigned char head[8];
        if (!receive(head, sizeof head) || head[0] != 1)
            return false;
        QByteArray rest((head[6] | head[7] << 8) * 4, '\0');
        return receive(rest.data(), size_t(rest.size()));
    }

    // True when the server closes this connection within that time.
    bool closedWithin(int milliseconds) const
    {
        pollfd watch{fd, POLLIN, 0};
        char byte;
        return connected() && ::poll(&watch, 1, milliseconds) == 1 && ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    bool receive(void* to, size_t size)
    {
        auto* at = static_cast<char*>(to);
        while (size > 0) {
            pollfd watch{fd, POLLIN, 0};
            const ssize_t n = ::poll(&watch, 1, 30000) == 1 ? ::recv(fd, at, size, 0) : -1;
            if (n <= 0)
                return false;
            at += n;
            size -= size_t(n);
        }
        return true;
    }

    int fd = -1;
};

// The window manager starts while a wmctrl probe of it ends: a server that
// reset as its last client left would drop the manager's connection, still
// being set up, and the screen would stay unmanaged for good.
TEST(DefaultSkinUnderAWindowManagerTest, TheScreenKeepsAClientThatConnectsAsTheLastOneLeaves)
{
    ASSERT_FALSE(PrivateXServer::program().isEmpty()) << "Xvfb is not installed (scripts/install-deps installs it)";
    PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(640, 480))) << server.printed(QStringLiteral("Xvfb"));
    HandMadeXConnection starting(server.display());
    HandMadeXConnection leaving(server.display());
    ASSERT_TRUE(starting.connected() && leaving.connected()) << server.printed(QStringLiteral("Xvfb"));
    // The server takes connections in the order they came: once the second
    // one is set up, the first is taken too.
    ASSERT_TRUE(leaving.setUp()) << server.printed(QStringLiteral("Xvfb"));
    leaving.close();
    EXPECT_FALSE(starting.closedWithin(2000))
        << "the last client's leaving dropped a connection still being set up; "
        << server.printed(QStringLiteral("Xvfb"));
    EXPECT_TRUE(starting.setUp()) << server.printed(QStringLiteral("Xvfb"));
}

TEST(DefaultSkinDjTest, BrowserFollowsMaximizeAndRestoreAndStepsAsideForOverlays)
{
    runChild("BrowserPlacementAndOverlays", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, SearchFieldGivesTheKeysBackToTheSurface)
{
    runChild("SearchFieldGivesKeysBack", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, EveryKeyOfThePresetMappingChangesItsState)
{
    runChild("EveryPresetKey", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, LoopKeyWithoutALoopLoopsFourBeats)
{
    runChild("LoopKeyMakesALoop", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, CrossfaderBlendsDeckAIntoDeckBFromTheStart)
{
    runChild("CrossfaderSides");
}

TEST(DefaultSkinDjTest, DeckDropZoneTakesOnlyPlayableFiles)
{
    runChild("DropZoneFileTypes");
}

TEST(DefaultSkinDjTest, DeckTitleDragDoublesTheDeckOnAnother)
{
    runChild("DeckTitleDragDoubles", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, SongDraggedOutOfTheLibraryLoadsOnADeck)
{
    runChild("LibraryDragLoadsADeck", QSize(1920, 1080));
}

// The child mounts the share: without /dev/fuse there is none to stall.
TEST(DefaultSkinDjTest, SongDroppedOnADeckFromAShareThatStopsAnsweringHoldsNoSurfaceAndLoadsOnceItAnswers)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no share to stall: /dev/fuse cannot be opened";
    runChild("StalledShareDropLoadsADeck");
}

// A drag whose file lies on a share that stopped answering waits for the
// share once, however many decks it passes before its drop: the press that
// begins it in the file list, the drag's start, each deck passed over and
// the drop all take what that one look learnt.
TEST(DefaultSkinDjTest, ADragFromAShareThatStopsAnsweringWaitsForTheShareOnceHoweverManyDecksItPasses)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no share to stall: /dev/fuse cannot be opened";
    runChild("StalledShareDragWaitsOnce", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, SongDraggedOutOfTheLibraryGoesIntoACrateAndAPlaylist)
{
    runChild("LibraryDragFillsACrateAndAPlaylist", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, PlaylistReordersByDraggingASong)
{
    runChild("PlaylistReordersByDrag", QSize(1920, 1080));
}

TEST(DefaultSkinDjTest, ShiftAndCapsLockReachTheWaveformAndPitchedLoadKeepsTheZoom)
{
    runChild("WaveformModifiersAndSpeed");
}

// ---- The application in this process


// Whether a property changed (a key pressed it) since the recorder was made.
class OnRecorder : public Property::Observer
{
public:
    explicit OnRecorder(vyr::ref_ptr<Property> property) : m_property(std::move(property))
    {
        m_property->addObserver(this);
    }
    ~OnRecorder() override { stopObserving(); }
    void stateChanged(Property*) override
    {
        // A trigger's reaction may have put it back before this observer
        // hears of it: any change counts.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen = true;
    }
    bool seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    vyr::ref_ptr<Property> m_property;
    std::mutex m_mutex;
    bool m_seen = false;
};

class DefaultSkinDjChild : public SkinProgramChild
{
protected:
    // A share, answering until stalled, holding one song tagged with title;
    // song: its path there. Then the program, started.
    void startWithASongOnAShare(std::unique_ptr<testsupport::StallingFileSystem>& share, const QString& title,
                                QString& song)
    {
        share = std::make_unique<testsupport::StallingFileSystem>(folder.filePath(QStringLiteral("backing")),
                                                                  folder.filePath(QStringLiteral("share")), 60);
        ASSERT_TRUE(share->mounted()) << share->why();
        ASSERT_TRUE(scanfixtures::taggedTone(folder.filePath(QStringLiteral("backing/shared.wav")),
                                             scanfixtures::Tags(QStringLiteral("Artist"), title), 44100));
        song = share->path() + QStringLiteral("/shared.wav");
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // The program, started; settings written before this call are its own.
    void start() { ASSERT_NO_FATAL_FAILURE(startProgram()); }

    void TearDown() override
    {
        QmlDragZoneBase::setDragRunner(nullptr);
        ZorletTreeView::setDragRunner(nullptr);
        SkinProgramChild::TearDown();
    }

    static QRect sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    }
    BrowserDeclarativeItem* browserItem() const
    {
        return qobject_cast<BrowserDeclarativeItem*>(app->gui()->scriptRoot()->browserItem());
    }
    // The browser widget's rectangle in the QML view's pixels.
    QRect browserRect() const
    {
        QWidget* browser = browserItem()->controller();
        return QRect(view()->mapFrom(app->gui(), browser->geometry().topLeft()), browser->size());
    }

    vyr::ref_ptr<Property> leaf(const QByteArray& path) const { return map->property(path); }
    QString text(const QByteArray& path) const
    {
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        return t ? t->string() : QString();
    }
    bool isOn(const QByteArray& path) const
    {
        auto t = leaf(path)->translator<TwoStateTranslator>();
        return t && t->isOn();
    }
    void setOn(const QByteArray& path, bool on)
    {
        auto t = leaf(path)->translator<TwoStateTranslator>();
        ASSERT_TRUE(t) << path.constData();
        t->setOn(on);
    }
    int listIndex(const QByteArray& path) const
    {
        auto t = leaf(path)->translator<StringListTranslator>();
        return t ? t->index() : -1;
    }
    float value(const QByteArray& path) const
    {
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        ExternalControllerTranslator* e = t ? ExternalControllerTranslator::of(t.get()) : nullptr;
        return e ? e->value() : -1.0f;
    }
    float unnormalized(const QByteArray& path) const
    {
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        ExternalControllerTranslator* e = t ? ExternalControllerTranslator::of(t.get()) : nullptr;
        return e ? e->unnormalized() : -1000.0f;
    }
    void setValue(const QByteArray& path, float v)
    {
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        ExternalControllerTranslator* e = t ? ExternalControllerTranslator::of(t.get()) : nullptr;
        ASSERT_TRUE(e) << path.constData();
        e->setValue(v, 0, 0);
    }
    static QByteArray deckPath(int deck, const char* name)
    {
        return "/Engine/Deck" + QByteArray::number(deck) + "/Deck/" + name;
    }
    int position(int deck) const
    {
        auto t = leaf(deckPath(deck, "TrackPosition"))->translator<IntegerTranslator>();
        return t ? t->value() : -1;
    }

    // A tagged 120 BPM loop loaded into the deck through "TrackName".
    void loadTrack(int deck, const QString& title, double seconds = 30.0)
    {
        const QString path = folder.filePath(title + QStringLiteral(".wav"));
        if (!QFileInfo::exists(path)) {
            ASSERT_TRUE(scanfixtures::taggedLoop(path, 120.0, seconds,
                                                 scanfixtures::Tags(QStringLiteral("Skin Artist"), title)));
        }
        auto t = leaf(deckPath(deck, "TrackName"))->translator<StringTranslator>();
        ASSERT_TRUE(t);
        t->setString(path);
        ASSERT_TRUE(waitFor([&] { return text(deckPath(deck, "SongName")) == title; }, 30000))
            << "deck " << deck << ": " << text(deckPath(deck, "SongName")).toStdString();
    }

    // The window takes the X server's focus, as a click on it would give it.
    void takeFocus()
    {
        app->gui()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == app->gui()->windowHandle(); }));
        view()->setFocus(Qt::ActiveWindowFocusReason);
        ASSERT_TRUE(waitFor([&] { return view()->hasFocus(); }));
    }

    static void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                          Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
        QCoreApplication::processEvents();
    }
    // A press and a drag on the widget, the left button held.
    static void dragMouse(QWidget* widget, QPoint from, QPoint by)
    {
        const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            sendMouse(widget, type, at, button, buttons);
        };
        // The window system's drag takes the rest of the gesture, the release
        // with it: one move past the start distance starts it.
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(1, 1), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
    }

    void click(QWidget* widget, QPoint at)
    {
        QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
        QTest::qWait(30);
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }
    void click(QQuickWidget* widget, QQuickItem* target) { click(widget, sceneRect(target).center()); }


    // Songs of these titles in a folder of the library's database, listed in
    // the song table with the database shown.
    void addSongsToLibrary(const QStringList& titles)
    {
        ZorletBrowserController* controller = browserItem()->controller();
        const QString music = QDir::cleanPath(folder.filePath(QStringLiteral("Music")));
        ASSERT_TRUE(QDir().mkpath(music));
        for (const QString& title : titles)
            ASSERT_TRUE(scanfixtures::taggedLoop(music + QLatin1Char('/') + title + QStringLiteral(".wav"), 120.0, 10.0,
                                                 scanfixtures::Tags(QStringLiteral("Artist"), title)));
        ZorletBrowserModel* locations = controller->locationModel();
        QMimeData folderData;
        folderData.setUrls({QUrl::fromLocalFile(music)});
        ASSERT_TRUE(locations->dropMimeData(&folderData, Qt::CopyAction, -1, -1,
                                            locations->indexOfLocation(QStringLiteral("/Database/"))));
        ASSERT_TRUE(showLocation(locations->indexOfLocation(QStringLiteral("/Database/")), titles.size()))
            << "the songs never reached the song table";
    }
    // Makes the location current, as a click does, until the song table lists
    // that many songs.
    bool showLocation(const QModelIndex& location, int songs)
    {
        ZorletBrowserController* controller = browserItem()->controller();
        ZorletAudioDataTableModel* table = controller->songTableModel();
        const QPersistentModelIndex row(location);
        const QString path = controller->locationModel()->item(row)->path();
        // The table lists the location's songs once it shows its folder and
        // has stopped reading.
        return waitFor(
            [&] {
                if (controller->locationTree()->currentIndex() != row)
                    controller->locationTree()->setCurrentIndex(row);
                return table->currentFolder() && table->currentFolder()->path() == path && !table->isFetching()
                       && !table->isFiltering() && !table->isSorting() && table->rowCount() == songs;
            },
            30000);
    }
    // The titles the song table lists, top to bottom.
    QStringList listedTitles() const
    {
        ZorletAudioDataTableModel* songs = browserItem()->controller()->songTableModel();
        QStringList titles;
        for (int row = 0; row < songs->rowCount(); ++row)
            titles << songs->data(songs->index(row, MediaItem::TitleColumn)).toString();
        return titles;
    }
    // The song table's row of that title, in viewport pixels.
    QRect songRow(const QString& title) const
    {
        ZorletTreeView* files = browserItem()->controller()->fileList();
        const int row = listedTitles().indexOf(title);
        if (row < 0)
            return QRect();
        const int column = files->header()->logicalIndexAt(files->viewport()->width() / 2);
        return files->visualRect(files->model()->index(row, std::max(0, column)));
    }
    // A new crate or playlist made with the location tree's menu command,
    // its name left as it came.
    QModelIndex createLocation(const QString& prefix, ZorletBrowserController::Action command, const QString& made)
    {
        return createBrowserLocation(browserItem()->controller(), prefix, command, made);
    }

    // Every deck shows the widest tempo and speed it can show without a
    // digit cut at the edge.
    void expectDeckReadoutsFit()
    {
        const QList<QPair<QString, QString>> widest = {{QStringLiteral("BPM"), QStringLiteral("888.8 BPM")},
                                                       {QStringLiteral("Pitch"), QStringLiteral("-88.88 %")}};
        for (int deck = 1; deck <= 4; ++deck) {
            for (const auto& [readout, text] : widest) {
                const QString name = QStringLiteral("Deck%1%2").arg(deck).arg(readout);
                QQuickItem* label = item(name);
                ASSERT_TRUE(label) << name.toStdString();
                const QVariant shown = label->property("text");
                label->setProperty("text", text);
                EXPECT_LE(label->property("contentWidth").toReal(), label->width())
                    << name.toStdString() << " cuts \"" << text.toStdString() << "\" at a window of "
                    << app->gui()->width() << " x " << app->gui()->height();
                label->setProperty("text", shown);
            }
        }
    }

    // Where the case starts the window manager itself: waits until the
    // window was fitted unframed and starts it then. Nothing where the window
    // manager was there before the program.
    void frameOnceFitted(PrivateWindowManager& manager, const LogCapture& log)
    {
        if (!windowManagerStartsInTheCase())
            return;
        ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("the window is fitted to its screen")); }, 30000));
        ASSERT_FALSE(x11FrameOf(app->gui()->winId()).isValid()) << "framed before the window manager started";
        ASSERT_NO_FATAL_FAILURE(startWindowManager(manager));
    }

    // The whole screen, native widgets and other windows included.
    static QImage grabScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(0).toImage() : QImage();
    }
    static void saveArtefact(const QImage& image, const QString& name)
    {
        const QDir folder(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("artefacts")));
        QDir().mkpath(folder.path());
        image.save(folder.filePath(name));
    }

};

// The screen the X server was started with.
QSize testScreen()
{
    const QList<QByteArray> parts = qgetenv("VESKLIN_TEST_SCREEN").split('x');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

TEST_F(DefaultSkinDjChild, DISABLED_WindowFitsTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const QSize screen = testScreen();
    ASSERT_TRUE(screen.isValid());
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), screen);
    // The largest window of the surface's proportions that the screen holds.
    const QSize expected = QSize(1280, 800).scaled(screen, Qt::KeepAspectRatio);
    ASSERT_TRUE(waitFor([&] { return app->gui()->size() == expected; }))
        << app->gui()->width() << " x " << app->gui()->height();
    // A starting size, not a fixed one: the window manager may resize and
    // maximize the window.
    EXPECT_EQ(app->gui()->minimumSize(), QSize(800, 541));
    EXPECT_EQ(app->gui()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(app->gui()->geometry())) << "the window leaves the screen";
    ASSERT_TRUE(waitFor([&] { return rootItem()->size() == QSizeF(expected); }));

    // The surface scales with the window: a deck keeps its share of it.
    QQuickItem* deck = item(QStringLiteral("Deck1"));
    ASSERT_TRUE(deck);
    const double scale = expected.width() / 1280.0;
    EXPECT_NEAR(rootItem()->property("unit").toDouble(), scale, 0.01);
    EXPECT_NEAR(deck->height(), 170 * scale, 3.0);
    expectDeckReadoutsFit();
    QTest::qWait(300);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-screen-%1x%2.png").arg(screen.width()).arg(screen.height()));
}

TEST_F(DefaultSkinDjChild, DISABLED_SavedMaximizedStateFillsTheScreen)
{
    QSettings().setValue(QStringLiteral("WindowState"), int(Qt::WindowMaximized));
    ASSERT_NO_FATAL_FAILURE(start());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(app->gui()->windowState() & Qt::WindowMaximized);
    // The window with its frame covers the screen's free area.
    EXPECT_TRUE(waitFor([&] { return app->gui()->frameGeometry().size() == available.size(); }))
        << app->gui()->width() << " x " << app->gui()->height() << " on " << available.width() << " x "
        << available.height();
    EXPECT_TRUE(waitFor([&] { return rootItem()->size() == QSizeF(app->gui()->size()); }));

    // Back to the normal state the window takes the size fitted to the screen.
    app->gui()->setWindowState(Qt::WindowNoState);
    const QSize fitted = QSize(1280, 800).scaled(available.size(), Qt::KeepAspectRatio).expandedTo(QSize(800, 541));
    EXPECT_TRUE(waitFor([&] { return app->gui()->size() == fitted; }))
        << app->gui()->width() << " x " << app->gui()->height();
    EXPECT_EQ(app->gui()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// ---- The window under a window manager

class FramedWindow
{
public:
    explicit FramedWindow(QWidget* window) : m_window(window) {}

    QRect frame() const { return x11FrameOf(m_window->winId()); }
    QRect client() const { return x11RectOf(m_window->winId()); }
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    bool in(Qt::WindowState state) const
    {
        return state == Qt::WindowNoState ? !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
                                          : bool(m_window->windowState() & state);
    }
    // The size the skin's 1280 x 800 takes when its frame fills the screen.
    QSize fitted() const
    {
        const QRect f = frame(), c = client();
        const QMargins m(c.left() - f.left(), c.top() - f.top(), f.right() - c.right(), f.bottom() - c.bottom());
        return QSize(1280, 800).scaled(available().size().shrunkBy(m), Qt::KeepAspectRatio);
    }
    // Framed, in the normal state, at the fitted size, the frame on the
    // screen: the title bar can be taken.
    bool fits() const
    {
        const QRect f = frame();
        return in(Qt::WindowNoState) && f.isValid() && f != client() && available().contains(f)
               && client().size() == fitted() && m_window->size() == fitted();
    }
    bool maximized() const { return in(Qt::WindowMaximized) && frame() == available(); }
    bool fullScreen() const { return in(Qt::WindowFullScreen) && client() == QGuiApplication::primaryScreen()->geometry(); }
    QString describe() const
    {
        QString text;
        QDebug(&text) << "frame" << frame() << "window" << client() << m_window->windowState() << "on" << available();
        return text;
    }

    // The window manager's own tools, as a user or a desktop drives it.
    bool wmctrl(const QString& action) const
    {
        return QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-r"), id(),
                                                             QStringLiteral("-b"), action})
               == 0;
    }
    // The window's close button, as the window manager passes it on.
    bool close() const
    {
        return QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id()}) == 0;
    }
    static bool xdotool(const QStringList& arguments)
    {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }
    // A point of the title bar, left of its buttons.
    QPoint titleBar() const
    {
        const QRect f = frame();
        return QPoint(f.left() + f.width() / 3, f.top() + (client().top() - f.top()) / 2);
    }
    bool doubleClickTitleBar() const
    {
        const QPoint at = titleBar();
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                        QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }
    bool dragTitleBar(int dx) const
    {
        const QPoint at = titleBar();
        const QString y = QString::number(at.y());
        // A hand's pace: the window manager takes a press and moves apart.
        const QString pause = QStringLiteral("0.1");
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), y, QStringLiteral("sleep"), pause,
                        QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), pause,
                        QStringLiteral("mousemove"), QString::number(at.x() + dx / 2), y, QStringLiteral("sleep"),
                        pause, QStringLiteral("mousemove"), QString::number(at.x() + dx), y, QStringLiteral("sleep"),
                        pause, QStringLiteral("mouseup"), QStringLiteral("1")});
    }

private:
    QString id() const { return QStringLiteral("0x%1").arg(quintptr(m_window->winId()), 0, 16); }
    QWidget* m_window;
};

TEST_F(DefaultSkinDjChild, DISABLED_FramedWindow)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const QSize screen = testScreen();
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), screen);
    const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    FramedWindow window(app->gui());
    const auto surfaceFills = [&] {
        return waitFor([&] { return rootItem()->size() == QSizeF(app->gui()->size()); });
    };
    ASSERT_TRUE(waitFor([&] { return window.fits(); })) << window.describe().toStdString();
    EXPECT_TRUE(surfaceFills());
    // Every edge of the frame is on the screen; the fitted side reaches the
    // screen's edges.
    EXPECT_EQ(window.frame().height(), FramedWindow::available().height()) << window.describe().toStdString();
    QTest::qWait(300);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-framed-%1-opened.png").arg(size));
    expectDeckReadoutsFit();

    // Maximized by the window manager (as its button or a desktop's key
    // does), and back.
    ASSERT_TRUE(window.wmctrl(QStringLiteral("add,maximized_vert,maximized_horz")));
    ASSERT_TRUE(waitFor([&] { return window.maximized(); })) << window.describe().toStdString();
    EXPECT_TRUE(surfaceFills());
    QTest::qWait(300);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-framed-%1-maximized.png").arg(size));
    ASSERT_TRUE(window.wmctrl(QStringLiteral("remove,maximized_vert,maximized_horz")));
    ASSERT_TRUE(waitFor([&] { return window.fits(); })) << window.describe().toStdString();

    // A double click on the title bar maximizes it and restores it again.
    ASSERT_TRUE(window.doubleClickTitleBar());
    ASSERT_TRUE(waitFor([&] { return window.maximized(); })) << window.describe().toStdString();
    ASSERT_TRUE(window.doubleClickTitleBar());
    ASSERT_TRUE(waitFor([&] { return window.fits(); })) << window.describe().toStdString();
    EXPECT_TRUE(surfaceFills());
    QTest::qWait(300);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-framed-%1-restored.png").arg(size));

    // Full screen and back, twice: the frame comes back whole.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(window.wmctrl(QStringLiteral("add,fullscreen")));
        ASSERT_TRUE(waitFor([&] { return window.fullScreen(); })) << window.describe().toStdString();
        ASSERT_TRUE(window.wmctrl(QStringLiteral("remove,fullscreen")));
        ASSERT_TRUE(waitFor([&] { return window.fits(); })) << window.describe().toStdString();
    }
    EXPECT_TRUE(surfaceFills());
    QTest::qWait(300);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-framed-%1-after-full-screen.png").arg(size));
    // The title bar still takes the window along.
    const QRect before = window.frame();
    const int dx = before.left() - FramedWindow::available().left() > 40 ? -40 : 40;
    ASSERT_TRUE(window.dragTitleBar(dx));
    EXPECT_TRUE(waitFor([&] { return window.frame() == before.translated(dx, 0); })) << window.describe().toStdString();

    // The Learn prompt over the library, which steps aside.
    QQuickItem* learn = item(QStringLiteral("LearnOverlay"));
    ASSERT_TRUE(learn);
    ASSERT_TRUE(QMetaObject::invokeMethod(item(QStringLiteral("PreferencesDialog")), "learnRequested"));
    ASSERT_TRUE(waitFor([&] { return learn->isVisible() && !browserItem()->controller()->isVisible(); }));
    QTest::qWait(300);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-framed-%1-learn.png").arg(size));
}

// Of the pixels of `drawn` laid on the screen image at `at`, the share that
// the screen shows unchanged; those inside `skip` (screen coordinates) do not
// count. A widget's own rendering against the X server's screen tells what a
// user sees of it, whatever covers or blanks it.
double shareShownAsDrawn(const QImage& screen, const QImage& drawn, QPoint at, const QRect& skip = QRect())
{
    const QImage shown = screen.convertToFormat(QImage::Format_RGB32);
    const QImage mine = drawn.convertToFormat(QImage::Format_RGB32);
    qint64 counted = 0, same = 0;
    for (int y = 0; y < mine.height(); ++y)
        for (int x = 0; x < mine.width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            if (skip.contains(p) || !shown.rect().contains(p))
                continue;
            ++counted;
            same += shown.pixel(p) == mine.pixel(x, y);
        }
    return counted ? double(same) / double(counted) : 0.0;
}

TEST_F(DefaultSkinDjChild, DISABLED_QuitQuestionOnScreen)
{
    ASSERT_NO_FATAL_FAILURE(start());
    FramedWindow window(app->gui());
    ASSERT_TRUE(waitFor([&] { return window.fits(); })) << window.describe().toStdString();
    QWidget* browser = browserItem()->controller();
    ASSERT_TRUE(waitFor([&] { return browser->isVisible() && browserRect() == sceneRect(browserItem()); }))
        << "the browser is not over its item at the start";

    ASSERT_TRUE(window.close());
    ZorletScriptRoot* root = app->gui()->scriptRoot();
    ASSERT_TRUE(waitFor([&] { return !root->messageBoxes().isEmpty() && root->messageBoxes().first()->isVisible(); }))
        << "closing the window asked nothing";
    const QPointer<DeclarativeDialog> box(root->messageBoxes().first());
    ASSERT_TRUE(waitFor([&] { return root->messageBoxShown(); }));
    // Half over the library, so that the question has to lie above it.
    const QRect library(browser->mapToGlobal(QPoint(0, 0)), browser->size());
    box->move(library.left() + 40, library.top() - box->height() / 2);
    ASSERT_TRUE(waitFor([&] { return x11RectOf(box->winId()).intersects(library); }))
        << "the question did not move over the library: " << x11RectOf(box->winId()).y() << " to "
        << library.y();

    // On the screen the question is as its view draws it, and the library
    // around it as the browser draws it.
    double boxShown = 0.0, libraryShown = 0.0;
    QImage screen;
    const bool bothShown = waitFor([&] {
        const QRect onScreen = x11RectOf(box->winId());
        screen = grabScreen();
        boxShown = shareShownAsDrawn(screen, box->grab().toImage(), onScreen.topLeft());
        libraryShown = browser->isVisible()
                           ? shareShownAsDrawn(screen, browser->grab().toImage(), library.topLeft(), onScreen)
                           : 0.0;
        return boxShown > 0.99 && libraryShown > 0.99;
    });
    saveArtefact(screen, QStringLiteral("DefaultSkinDj-quit-question.png"));
    EXPECT_TRUE(bothShown) << "on screen as drawn: the question " << boxShown * 100 << " %, the library "
                           << libraryShown * 100 << " %" << (browser->isVisible() ? "" : " (the browser is hidden)");

    // No: the program goes on.
    box->done(0);
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return root->messageBoxes().isEmpty();
    }));
    EXPECT_TRUE(app->gui()->isVisible());
}

TEST_F(DefaultSkinDjChild, DISABLED_FramedAfterTheFit)
{
    LogCapture log(LogCapture::PassOn);
    ASSERT_NO_FATAL_FAILURE(start());
    FramedWindow window(app->gui());
    ASSERT_TRUE(windowManagerStartsInTheCase());
    // No window manager yet: the window is fitted unframed, to the whole
    // screen.
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("the window is fitted to its screen")); }, 30000));
    ASSERT_EQ(window.client().size(), QSize(1280, 800).scaled(FramedWindow::available().size(), Qt::KeepAspectRatio))
        << window.describe().toStdString();
    PrivateWindowManager manager;
    ASSERT_NO_FATAL_FAILURE(frameOnceFitted(manager, log));
    ASSERT_TRUE(waitFor([&] { return window.fits(); }, 30000)) << window.describe().toStdString();
    EXPECT_EQ(window.frame().height(), FramedWindow::available().height()) << window.describe().toStdString();
    EXPECT_TRUE(waitFor([&] { return rootItem()->size() == QSizeF(app->gui()->size()); }));
}

TEST_F(DefaultSkinDjChild, DISABLED_FramedSavedMaximized)
{
    QSettings().setValue(QStringLiteral("WindowState"), int(Qt::WindowMaximized));
    ASSERT_NO_FATAL_FAILURE(start());
    FramedWindow window(app->gui());
    ASSERT_TRUE(waitFor([&] { return window.maximized(); })) << window.describe().toStdString();
    ASSERT_TRUE(window.wmctrl(QStringLiteral("remove,maximized_vert,maximized_horz")));
    ASSERT_TRUE(waitFor([&] { return window.fits(); })) << window.describe().toStdString();
    ASSERT_TRUE(window.wmctrl(QStringLiteral("add,maximized_vert,maximized_horz")));
    EXPECT_TRUE(waitFor([&] { return window.maximized(); })) << window.describe().toStdString();
}

// The window's place as a quit saves it, and as the next start reads it.
QRect savedPlace(ZorletGUI* gui)
{
    gui->saveWindowGeometry();
    return QSettings().value(QStringLiteral("Geometry")).toRect();
}

TEST_F(DefaultSkinDjChild, DISABLED_FramedOpensWhereLeft)
{
    const QRect left(60, 40, 900, 562);
    QSettings().setValue(QStringLiteral("Geometry"), left);
    ASSERT_NO_FATAL_FAILURE(start());
    FramedWindow window(app->gui());
    ASSERT_TRUE(waitFor([&] { return window.client() == left && window.frame().isValid() && window.frame() != left; }))
        << window.describe().toStdString();
    // Nothing moves it once the window manager has framed it, and the next
    // start is given the same place.
    QTest::qWait(500);
    EXPECT_EQ(window.client(), left) << window.describe().toStdString();
    EXPECT_TRUE(FramedWindow::available().contains(window.frame())) << window.describe().toStdString();
    EXPECT_TRUE(waitFor([&] { return rootItem()->size() == QSizeF(left.size()); }));
    EXPECT_EQ(savedPlace(app->gui()), left);

    // Moved by its title bar, it is saved where it went.
    ASSERT_TRUE(window.dragTitleBar(40));
    ASSERT_TRUE(waitFor([&] { return window.client() == left.translated(40, 0); })) << window.describe().toStdString();
    EXPECT_TRUE(waitFor([&] { return savedPlace(app->gui()) == left.translated(40, 0); }))
        << "saved at " << savedPlace(app->gui()).x() << ", " << savedPlace(app->gui()).y();
}

TEST_F(DefaultSkinDjChild, DISABLED_FramedLeftMaximized)
{
    const QRect left(60, 40, 900, 562);
    QSettings().setValue(QStringLiteral("Geometry"), left);
    QSettings().setValue(QStringLiteral("WindowState"), int(Qt::WindowMaximized));
    ASSERT_NO_FATAL_FAILURE(start());
    FramedWindow window(app->gui());
    ASSERT_TRUE(waitFor([&] { return window.maximized(); })) << window.describe().toStdString();
    // Saved while maximized, the place is still the one it was left at.
    EXPECT_EQ(savedPlace(app->gui()), left);
    ASSERT_TRUE(window.wmctrl(QStringLiteral("remove,maximized_vert,maximized_horz")));
    EXPECT_TRUE(waitFor([&] { return window.in(Qt::WindowNoState) && window.client() == left; }))
        << window.describe().toStdString();
}

TEST_F(DefaultSkinDjChild, DISABLED_FramedLeftTitleBarOff)
{
    // The window itself on the screen, its title bar above the top.
    const QRect left(100, 3, 900, 562);
    QSettings().setValue(QStringLiteral("Geometry"), left);
    LogCapture log(LogCapture::PassOn);
    ASSERT_NO_FATAL_FAILURE(start());
    FramedWindow window(app->gui());
    PrivateWindowManager manager;
    ASSERT_NO_FATAL_FAILURE(frameOnceFitted(manager, log));
    EXPECT_TRUE(waitFor([&] {
        return window.frame().isValid() && window.frame().top() == FramedWindow::available().top()
               && FramedWindow::available().contains(window.frame()) && window.client().size() == left.size()
               && window.client().left() == left.left();
    })) << window.describe().toStdString();
}

TEST_F(DefaultSkinDjChild, DISABLED_FramedLeftLarger)
{
    // Left on a larger screen than this one.
    QSettings().setValue(QStringLiteral("Geometry"), QRect(1, 121, 1598, 998));
    ASSERT_NO_FATAL_FAILURE(start());
    FramedWindow window(app->gui());
    EXPECT_TRUE(waitFor([&] { return window.fits(); })) << window.describe().toStdString();
}

TEST_F(DefaultSkinDjChild, DISABLED_BrowserPlacementAndOverlays)
{
    ASSERT_NO_FATAL_FAILURE(start());
    BrowserDeclarativeItem* browser = browserItem();
    ASSERT_TRUE(browser && browser->controller());
    QWidget* widget = browser->controller();
    const auto placed = [&] { return widget->isVisible() && browserRect() == sceneRect(browser); };
    ASSERT_TRUE(waitFor(placed)) << "the browser is not over its item at the start";
    const QRect normal = browserRect();
    QQuickItem* deck3 = item(QStringLiteral("Deck3"));
    ASSERT_TRUE(deck3);

    // Maximize: the browser grows to the item's new place, every time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click(view(), item(QStringLiteral("LibraryMaximize")));
        ASSERT_TRUE(waitFor([&] { return isOn("/GUI/MaximizedBrowser"); }));
        EXPECT_TRUE(waitFor([&] { return placed() && browserRect().height() > normal.height() * 2; }))
            << "after Maximize the browser is at y " << browserRect().y() << ", " << browserRect().height()
            << " high; its item at y " << sceneRect(browser).y() << ", " << sceneRect(browser).height() << " high";
        QTest::qWait(200);
        saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-library-maximized.png"));

        click(view(), item(QStringLiteral("LibraryMaximize")));
        ASSERT_TRUE(waitFor([&] { return !isOn("/GUI/MaximizedBrowser"); }));
        EXPECT_TRUE(waitFor([&] { return placed() && browserRect() == normal; }))
            << "after Restore the browser is at y " << browserRect().y() << ", " << browserRect().height()
            << " high";
        EXPECT_FALSE(browserRect().intersects(sceneRect(deck3))) << "the browser covers deck C";
        QTest::qWait(200);
        saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-library-restored.png"));
    }

    // The preferences: the browser steps aside while they are open.
    setOn("/GUI/ShowPreferences", true);
    QQuickItem* preferences = item(QStringLiteral("PreferencesDialog"));
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(waitFor([&] { return preferences->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return !widget->isVisible(); })) << "the browser covers the preferences";
    QTest::qWait(200);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-preferences.png"));
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    QTest::keyClick(view(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !preferences->isVisible(); }));
    EXPECT_TRUE(waitFor(placed)) << "the browser did not come back after the preferences";

    // A message box is a window above the main window: the browser keeps
    // its place under it.
    ZorletScriptRoot* root = app->gui()->scriptRoot();
    root->createSimpleMessageBox(QStringLiteral("Information"), QStringLiteral("A title"),
                                 QStringLiteral("A message over the surface"), QString());
    ASSERT_TRUE(waitFor([&] { return !root->messageBoxes().isEmpty() && root->messageBoxes().first()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return root->messageBoxShown(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(placed()) << "the browser left the library for the message box";
    QTest::qWait(200);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-message-box.png"));
    root->messageBoxes().first()->done(1);
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return root->messageBoxes().isEmpty();
    }));
    EXPECT_TRUE(waitFor(placed)) << "the browser did not come back after the message box";

    // The Learn prompt, whose instruction and Cancel lie over the library:
    // likewise, as the preferences' Learn starts it.
    QQuickItem* learn = item(QStringLiteral("LearnOverlay"));
    QQuickItem* banner = item(QStringLiteral("LearnOverlayBanner"));
    ASSERT_TRUE(learn && banner);
    ASSERT_TRUE(QMetaObject::invokeMethod(preferences, "learnRequested"));
    ASSERT_TRUE(waitFor([&] { return learn->isVisible(); }));
    EXPECT_TRUE(sceneRect(banner).intersects(normal));
    EXPECT_TRUE(waitFor([&] { return !widget->isVisible(); })) << "the browser covers the Learn prompt";
    QTest::qWait(200);
    saveArtefact(grabScreen(), QStringLiteral("DefaultSkinDj-learn.png"));
    click(view(), item(QStringLiteral("LearnOverlayCancel")));
    ASSERT_TRUE(waitFor([&] { return !learn->isVisible(); }));
    // Cancel goes back to the preferences; closed, they give the place back.
    ASSERT_TRUE(waitFor([&] { return preferences->isVisible(); }));
    EXPECT_FALSE(widget->isVisible());
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    QTest::keyClick(view(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !preferences->isVisible(); }));
    EXPECT_TRUE(waitFor(placed)) << "the browser did not come back after Learn";
}

TEST_F(DefaultSkinDjChild, DISABLED_SearchFieldGivesKeysBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(loadTrack(1, QStringLiteral("First")));
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    QQuickItem* search = item(QStringLiteral("LibrarySearch"));
    QQuickItem* title = item(QStringLiteral("Deck1Title"));
    ASSERT_TRUE(search && title);

    // Each way out of the field: afterwards a click on the surface leaves
    // the keys with the mapping, so Q plays and pauses deck A.
    struct Way
    {
        const char* name;
        std::function<void()> leave;
    };
    const Way ways[] = {
        {"Escape", [&] { QTest::keyClick(view(), Qt::Key_Escape); }},
        {"Enter", [&] { QTest::keyClick(view(), Qt::Key_Return); }},
        {"a click outside", [&] { click(view(), item(QStringLiteral("Deck2Title"))); }},
    };
    bool playing = false;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        click(view(), search);
        ASSERT_TRUE(waitFor([&] { return search->hasActiveFocus(); }));
        QTest::keyClicks(view(), QStringLiteral("zz"));
        EXPECT_TRUE(waitFor([&] { return text("/Engine/Browser/SearchTerm").endsWith(QLatin1String("zz")); }))
            << text("/Engine/Browser/SearchTerm").toStdString();
        way.leave();
        EXPECT_TRUE(waitFor([&] { return !search->hasActiveFocus(); }));
        ASSERT_NO_FATAL_FAILURE(takeFocus());
        click(view(), title);
        QTest::qWait(100);
        EXPECT_FALSE(search->hasActiveFocus()) << "a click on the surface gave the field the keys again";
        const QString term = text("/Engine/Browser/SearchTerm");
        QTest::keyClick(view(), Qt::Key_Q);
        playing = !playing;
        EXPECT_TRUE(waitFor([&] { return isOn(deckPath(1, "Play")) == playing; })) << "Q did not reach deck A";
        EXPECT_EQ(text("/Engine/Browser/SearchTerm"), term) << "Q went into the search field";
    }
}

TEST_F(DefaultSkinDjChild, DISABLED_EveryPresetKey)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (int deck = 1; deck <= 4; ++deck)
        ASSERT_NO_FATAL_FAILURE(loadTrack(deck, QStringLiteral("Deck%1 Song").arg(deck)));
    ASSERT_NO_FATAL_FAILURE(takeFocus());

    // The README's table: per deck play, cue, pitch up and down, loop, sync,
    // load and the five quick cues.
    struct DeckKeys
    {
        int deck;
        Qt::Key play, cue, pitchUp, pitchDown, loop, sync, load;
        Qt::Key cues[5];
    };
    const DeckKeys table[] = {
        {1, Qt::Key_Q, Qt::Key_W, Qt::Key_E, Qt::Key_D, Qt::Key_A, Qt::Key_S, Qt::Key_R,
         {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5}},
        {2, Qt::Key_P, Qt::Key_O, Qt::Key_I, Qt::Key_K, Qt::Key_L, Qt::Key_J, Qt::Key_U,
         {Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9, Qt::Key_0}},
        {3, Qt::Key_Z, Qt::Key_X, Qt::Key_T, Qt::Key_G, Qt::Key_C, Qt::Key_unknown, Qt::Key_V,
         {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5}},
        {4, Qt::Key_M, Qt::Key_N, Qt::Key_Y, Qt::Key_H, Qt::Key_B, Qt::Key_unknown, Qt::Key_F,
         {Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10}},
    };
    QWidget* keys = view();
    for (const DeckKeys& row : table) {
        SCOPED_TRACE(row.deck);
        const int d = row.deck;

        QTest::keyClick(keys, row.play);
        EXPECT_TRUE(waitFor([&] { return isOn(deckPath(d, "Play")); })) << "play";
        QTest::keyClick(keys, row.play);
        EXPECT_TRUE(waitFor([&] { return !isOn(deckPath(d, "Play")); })) << "pause";

        {
            OnRecorder cue(leaf(deckPath(d, "CueAction")));
            QTest::keyPress(keys, row.cue);
            EXPECT_TRUE(waitFor([&] { return cue.seen(); })) << "cue";
            QTest::keyRelease(keys, row.cue);
            EXPECT_TRUE(waitFor([&] { return !isOn(deckPath(d, "CueAction")); })) << "cue released";
        }

        const float speed = value(deckPath(d, "Speed"));
        QTest::keyClick(keys, row.pitchUp);
        EXPECT_TRUE(waitFor([&] { return value(deckPath(d, "Speed")) > speed; })) << "pitch up";
        QTest::keyClick(keys, row.pitchDown);
        EXPECT_TRUE(waitFor([&] { return value(deckPath(d, "Speed")) == speed; })) << "pitch down";

        QTest::keyClick(keys, row.loop);
        EXPECT_TRUE(waitFor([&] { return isOn(deckPath(d, "Loop")); })) << "loop";
        QTest::keyClick(keys, row.loop);
        EXPECT_TRUE(waitFor([&] { return !isOn(deckPath(d, "Loop")); })) << "loop off";

        if (row.sync != Qt::Key_unknown) {
            OnRecorder sync(leaf(deckPath(d, "Sync")));
            const bool before = isOn(deckPath(d, "Sync"));
            QTest::keyClick(keys, row.sync);
            EXPECT_TRUE(waitFor([&] { return sync.seen() || isOn(deckPath(d, "Sync")) != before; })) << "sync";
        }

        {
            OnRecorder load(leaf(deckPath(d, "LoadTrackToDeck")));
            QTest::keyClick(keys, row.load);
            EXPECT_TRUE(waitFor([&] { return load.seen(); })) << "load";
        }

        for (int i = 0; i < 5; ++i) {
            OnRecorder jump(leaf(deckPath(d, QByteArray("JumpToQuickCue" + QByteArray::number(i + 1)).constData())));
            QTest::keyClick(keys, row.cues[i]);
            EXPECT_TRUE(waitFor([&] { return jump.seen(); })) << "quick cue " << i + 1;
        }
    }

    // Left and Right move the crossfader, Up and Down the library's
    // selection, also while the library's song table has the focus (the
    // keys go where the focus is).
    BrowserDeclarativeItem* browser = browserItem();
    ASSERT_TRUE(browser && browser->controller());
    QWidget* files = browser->controller()->fileList()->viewport();
    click(files, QPoint(files->width() / 2, files->height() / 2));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget() != view(); }));
    keys = QApplication::focusWidget();
    const float crossfader = value("/Engine/Master/Crossfader");
    QTest::keyClick(keys, Qt::Key_Right);
    EXPECT_TRUE(waitFor([&] { return value("/Engine/Master/Crossfader") > crossfader; })) << "Right";
    QTest::keyClick(keys, Qt::Key_Left);
    QTest::keyClick(keys, Qt::Key_Left);
    EXPECT_TRUE(waitFor([&] { return value("/Engine/Master/Crossfader") < crossfader; })) << "Left";
    {
        OnRecorder up(leaf("/Engine/Browser/MoveToPreviousItem"));
        OnRecorder down(leaf("/Engine/Browser/MoveToNextItem"));
        QTest::keyClick(keys, Qt::Key_Down);
        EXPECT_TRUE(waitFor([&] { return down.seen(); })) << "Down";
        QTest::keyClick(keys, Qt::Key_Up);
        EXPECT_TRUE(waitFor([&] { return up.seen(); })) << "Up";
    }
}

TEST_F(DefaultSkinDjChild, DISABLED_LoopKeyMakesALoop)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Quick loops count beats: four beats of 120 BPM loop every two seconds.
    auto size = leaf("/Engine/Preferences/QuickloopSize")->translator<TwoStateTranslator>();
    ASSERT_TRUE(size);
    size->setOn(true);
    ASSERT_NO_FATAL_FAILURE(loadTrack(1, QStringLiteral("Looped")));
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    QTest::keyClick(view(), Qt::Key_Q);
    ASSERT_TRUE(waitFor([&] { return isOn(deckPath(1, "Play")) && position(1) > 22050; }, 10000));

    QTest::keyClick(view(), Qt::Key_A);
    ASSERT_TRUE(waitFor([&] { return isOn(deckPath(1, "Loop")); }));
    // No size was chosen: "4" afterwards starts a loop of its own.
    EXPECT_FALSE(isOn(deckPath(1, "SetLoop4State")));
    // Within five seconds the play position jumps back to the loop's start.
    int last = position(1);
    bool wrapped = false;
    waitFor(
        [&] {
            const int now = position(1);
            wrapped = wrapped || now < last - 22050;
            last = now;
            return wrapped;
        },
        5000);
    EXPECT_TRUE(wrapped) << "the deck played on past four beats: " << position(1);

    // The key again stops the loop: the deck plays on.
    QTest::keyClick(view(), Qt::Key_A);
    ASSERT_TRUE(waitFor([&] { return !isOn(deckPath(1, "Loop")); }));
    const int from = position(1);
    EXPECT_TRUE(waitFor([&] { return position(1) > from + 3 * 44100; }, 8000)) << from << " -> " << position(1);
}

TEST_F(DefaultSkinDjChild, DISABLED_CrossfaderSides)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(isOn("/Engine/Master/Deck1CrossfaderLeft"));
    EXPECT_FALSE(isOn("/Engine/Master/Deck1CrossfaderRight"));
    EXPECT_FALSE(isOn("/Engine/Master/Deck2CrossfaderLeft"));
    EXPECT_TRUE(isOn("/Engine/Master/Deck2CrossfaderRight"));
    for (int deck : {3, 4}) {
        EXPECT_FALSE(isOn("/Engine/Master/Deck" + QByteArray::number(deck) + "CrossfaderLeft")) << deck;
        EXPECT_TRUE(isOn("/Engine/Master/Deck" + QByteArray::number(deck) + "CrossfaderRight")) << deck;
    }
    // The mixer shows it: B's right side lit, its left one dark.
    QQuickItem* left = item(QStringLiteral("Deck2CrossfaderLeft"));
    QQuickItem* right = item(QStringLiteral("Deck2CrossfaderRight"));
    ASSERT_TRUE(left && right);
    EXPECT_FALSE(left->property("lit").toBool());
    EXPECT_TRUE(right->property("lit").toBool());
}

TEST_F(DefaultSkinDjChild, DISABLED_DropZoneFileTypes)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const QString song = folder.filePath(QStringLiteral("dropped.wav"));
    ASSERT_TRUE(scanfixtures::taggedTone(song, scanfixtures::Tags(QStringLiteral("B"), QStringLiteral("Dropped")),
                                         44100));
    const QString notes = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a song\n");
    }
    const QString subfolder = folder.filePath(QStringLiteral("Crate.mp3"));
    ASSERT_TRUE(QDir().mkpath(subfolder));
    const QPoint at = sceneRect(item(QStringLiteral("Deck2Waveform"))).center();

    const QString managed = folder.filePath(QStringLiteral("managed.wav"));
    ASSERT_TRUE(scanfixtures::taggedTone(
        managed, scanfixtures::Tags(QStringLiteral("B"), QStringLiteral("From A File Manager")), 44100));

    struct Case
    {
        const char* name;
        QString path;
        bool accepted;
        // As a file manager drags it: the path as text beside the URL.
        bool withText = false;
    };
    const Case cases[] = {
        {"a text file", notes, false},
        {"an image", folder.filePath(QStringLiteral("cover.png")), false},
        {"a folder", subfolder + QLatin1Char('/'), false},
        {"a text file from a file manager", notes, false, true},
        {"a song from a file manager", managed, true, true},
        {"a song", song, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.path)});
        if (c.withText)
            data.setText(c.path);
        EXPECT_EQ(dropOnView(&data, at), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(waitFor([&] { return text(deckPath(2, "TrackName")) == c.path; }, 30000));
        }
    }
    EXPECT_TRUE(waitFor([this] { return text(deckPath(2, "SongName")) == QStringLiteral("Dropped"); }, 30000))
        << text(deckPath(2, "SongName")).toStdString();
    EXPECT_EQ(text(deckPath(2, "TrackName")), song);

    // On a playing deck, what cannot load is refused before anything asks
    // whether to replace the song: the deck plays on.
    ASSERT_NO_FATAL_FAILURE(setOn(deckPath(2, "Play"), true));
    ASSERT_TRUE(waitFor([&] { return isOn(deckPath(2, "Play")); }));
    const QString looksLikeMusic = folder.filePath(QStringLiteral("looks.mp3"));
    ASSERT_TRUE(QDir().mkpath(looksLikeMusic));
    const struct
    {
        const char* name;
        QUrl url;
    } refused[] = {
        {"a web address", QUrl(QStringLiteral("http://example.invalid/a.mp3"))},
        {"a folder named like music", QUrl::fromLocalFile(looksLikeMusic)},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        QMimeData data;
        data.setUrls({r.url});
        EXPECT_FALSE(dropOnView(&data, at));
        QCoreApplication::processEvents();
        EXPECT_TRUE(app->gui()->scriptRoot()->messageBoxes().isEmpty());
        EXPECT_EQ(text(deckPath(2, "TrackName")), song);
        EXPECT_TRUE(isOn(deckPath(2, "Play")));
    }
}

TEST_F(DefaultSkinDjChild, DISABLED_DeckTitleDragDoubles)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QQuickItem* title = item(QStringLiteral("Deck1Title"));
    QQuickItem* target = item(QStringLiteral("Deck2Waveform"));
    ASSERT_TRUE(title && target);
    // The title's drag zone (unnamed: it lies over the title and artist).
    const QList<QmlDragZone*> zones = item(QStringLiteral("Deck1"))->findChildren<QmlDragZone*>();
    ASSERT_EQ(zones.size(), 1);
    QmlDragZone* zone = zones.first();
    // The window system's part of the drag: the data dropped on deck B.
    int drags = 0;
    bool accepted = false;
    QmlDragZoneBase::setDragRunner([&](QDrag* drag) {
        ++drags;
        accepted = dropOnView(drag->mimeData(), sceneRect(target).center());
    });
    const QPoint from = sceneRect(title).center();

    // Pressed on the empty deck's title, the song arriving while the button
    // is held: that press had nothing to drag, and its moves start nothing.
    sendMouse(view(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(loadTrack(1, QStringLiteral("Doubled")));
    ASSERT_TRUE(waitFor([&] { return zone->property("allowDrag").toBool(); }));
    for (const QPoint by : {QPoint(1, 1), QPoint(0, 40), QPoint(0, 60)})
        sendMouse(view(), QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
    sendMouse(view(), QEvent::MouseButtonRelease, from + QPoint(0, 60), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(drags, 0) << "a press on the empty deck started a drag";

    // A gesture on the loaded deck: one drag, however far the mouse goes on
    // before the release.
    dragMouse(view(), from, QPoint(0, 40));
    for (const QPoint by : {QPoint(0, 60), QPoint(0, 80)})
        sendMouse(view(), QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
    sendMouse(view(), QEvent::MouseButtonRelease, from + QPoint(0, 80), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(drags, 1) << "one gesture, one drag";
    EXPECT_TRUE(accepted) << "deck B refused deck A";
    EXPECT_TRUE(waitFor([this] { return text(deckPath(2, "SongName")) == QStringLiteral("Doubled"); }, 30000))
        << text(deckPath(2, "SongName")).toStdString();
}

TEST_F(DefaultSkinDjChild, DISABLED_LibraryDragLoadsADeck)
{
    ASSERT_NO_FATAL_FAILURE(start());
    BrowserDeclarativeItem* browser = browserItem();
    ASSERT_TRUE(browser && browser->controller());
    ZorletBrowserController* controller = browser->controller();
    ZorletTreeView* files = controller->fileList();
    EXPECT_TRUE(browser->dragItem()) << "the skin's browser has no drag item";
    EXPECT_TRUE(files->dragItem()) << "the song table has no drag item";

    // A song in the library, listed in the song table.
    const QString music = QDir::cleanPath(folder.filePath(QStringLiteral("Music")));
    ASSERT_TRUE(QDir().mkpath(music));
    const QString song = music + QStringLiteral("/dragged.wav");
    ASSERT_TRUE(scanfixtures::taggedLoop(song, 120.0, 10.0,
                                         scanfixtures::Tags(QStringLiteral("Artist"), QStringLiteral("Dragged"))));
    ZorletBrowserModel* locations = controller->locationModel();
    QMimeData folderData;
    folderData.setUrls({QUrl::fromLocalFile(music)});
    ASSERT_TRUE(locations->dropMimeData(&folderData, Qt::CopyAction, -1, -1,
                                        locations->indexOfLocation(QStringLiteral("/Database/"))));
    ZorletAudioDataTableModel* songs = controller->songTableModel();
    // Pressed while the table still reads, the row would lose its selection.
    ASSERT_TRUE(showLocation(locations->indexOfLocation(QStringLiteral("/Database/")), 1))
        << "the song never reached the song table";

    // The window system's part of the drag: the data dropped on deck B.
    QQuickItem* target = item(QStringLiteral("Deck2Waveform"));
    ASSERT_TRUE(target);
    int drags = 0;
    bool accepted = false;
    ZorletTreeView::setDragRunner([&](QDrag* drag) {
        ++drags;
        accepted = dropOnView(drag->mimeData(), sceneRect(target).center());
        return accepted ? Qt::CopyAction : Qt::IgnoreAction;
    });
    // Pressed on the song's row and dragged, as the mouse does.
    const int column = files->header()->logicalIndexAt(files->viewport()->width() / 2);
    const QRect row = files->visualRect(songs->index(0, std::max(0, column)));
    ASSERT_FALSE(row.isEmpty()) << "the song's row is not shown";
    dragMouse(files->viewport(), row.center(), QPoint(0, 24));
    EXPECT_EQ(drags, 1) << "the song table started no drag";
    EXPECT_TRUE(accepted) << "deck B refused the song";
    EXPECT_TRUE(waitFor([this] { return text(deckPath(2, "SongName")) == QStringLiteral("Dragged"); }, 30000))
        << text(deckPath(2, "SongName")).toStdString();
    EXPECT_EQ(text(deckPath(2, "TrackName")), song);
}

TEST_F(DefaultSkinDjChild, DISABLED_StalledShareDropLoadsADeck)
{
    std::unique_ptr<testsupport::StallingFileSystem> share;
    const QString title = QStringLiteral("From The Share");
    QString song;
    ASSERT_NO_FATAL_FAILURE(startWithASongOnAShare(share, title, song));
    QQuickItem* target = item(QStringLiteral("Deck2Waveform"));
    ASSERT_TRUE(target);
    const QPoint at = sceneRect(target).center();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(song)});

    share->stall();
    // Hovered over the deck, then dropped there, as the window system
    // delivers a drag; then the surface goes on while the share is silent.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    testsupport::HeldClock action;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &move);
    const qint64 hoverMs = action.restart();
    EXPECT_TRUE(move.isAccepted()) << "the deck refused the song";
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &drop);
    qint64 longest = action.restart();
    EXPECT_TRUE(drop.isAccepted()) << "the deck refused the drop";
    testsupport::HeldClock pass;
    EXPECT_TRUE(waitFor([&] {
        longest = std::max(longest, pass.restart());
        return action.elapsed() > 500 && share->held() > 0;
    }, 20000)) << "nothing looked at the share";
    const qint64 heldMs = testsupport::NotWaitingForTheShareMs;
    EXPECT_LT(hoverMs, heldMs) << "the hover waited for the share";
    EXPECT_LT(longest, heldMs) << "the surface waited for the share";
    EXPECT_GT(share->held(), 0) << "the share answered";
    std::printf("hover %lld ms, the longest hold after it %lld ms\n", static_cast<long long>(hoverMs),
                static_cast<long long>(longest));

    // Once the share answers, the deck has the song.
    share->answer();
    EXPECT_TRUE(waitFor([&] { return text(deckPath(2, "SongName")) == title; }, 30000))
        << text(deckPath(2, "SongName")).toStdString();
    EXPECT_EQ(text(deckPath(2, "TrackName")), song);
}

TEST_F(DefaultSkinDjChild, DISABLED_StalledShareDragWaitsOnce)
{
    std::unique_ptr<testsupport::StallingFileSystem> share;
    const QString title = QStringLiteral("From The Share");
    QString song;
    ASSERT_NO_FATAL_FAILURE(startWithASongOnAShare(share, title, song));
    ZorletBrowserController* controller = browserItem()->controller();
    ZorletTreeView* files = controller->fileList();
    // The song in the library, listed in the file list, while the share answers.
    ZorletBrowserModel* locations = controller->locationModel();
    QMimeData shareFolder;
    shareFolder.setUrls({QUrl::fromLocalFile(share->path())});
    ASSERT_TRUE(locations->dropMimeData(&shareFolder, Qt::CopyAction, -1, -1,
                                        locations->indexOfLocation(QStringLiteral("/Database/"))));
    ASSERT_TRUE(showLocation(locations->indexOfLocation(QStringLiteral("/Database/")), 1))
        << "the song never reached the song table";
    ASSERT_TRUE(waitFor([&] { return listedTitles() == QStringList{title}; }, 30000))
        << listedTitles().join('|').toStdString();
    QQuickItem* deckA = item(QStringLiteral("Deck1Waveform"));
    QQuickItem* deckB = item(QStringLiteral("Deck2Waveform"));
    ASSERT_TRUE(deckA && deckB);

    // Over one deck, then the other, and dropped there, as the window system
    // delivers a drag across the surface.
    const auto acrossTheDecks = [&](const QMimeData* data, QQuickItem* passed, QQuickItem* target) {
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        const QPoint over = sceneRect(passed).center();
        const QPoint at = sceneRect(target).center();
        QDragEnterEvent enter(over, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view(), &enter);
        for (const QPoint& point : {over, (over + at) / 2, at, at + QPoint(4, 0)}) {
            QDragMoveEvent move(point, actions, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view(), &move);
        }
        QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view(), &drop);
        return drop.isAccepted();
    };
    QMimeData fromFileManager;
    fromFileManager.setUrls({QUrl::fromLocalFile(song)});
    fromFileManager.setText(song);
    const struct
    {
        const char* what;
        bool fromTheFileList;
        QQuickItem* passed;
        QQuickItem* target;
        int deck;
    } cases[] = {
        {"the song dragged out of the file list over deck A onto deck B", true, deckA, deckB, 2},
        {"the file dragged from a file manager over deck B onto deck A", false, deckB, deckA, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000));
        LogCapture log(LogCapture::PassOn);
        share->stall();
        bool accepted = false;
        int drags = 0;
        if (c.fromTheFileList) {
            ZorletTreeView::setDragRunner([&](QDrag* drag) {
                ++drags;
                accepted = acrossTheDecks(drag->mimeData(), c.passed, c.target);
                return accepted ? Qt::CopyAction : Qt::IgnoreAction;
            });
            const QRect row = songRow(title);
            ASSERT_FALSE(row.isEmpty()) << "the song's row is not shown";
            dragMouse(files->viewport(), row.center(), QPoint(0, 24));
            ZorletTreeView::setDragRunner(nullptr);
            EXPECT_EQ(drags, 1) << "the file list started no drag";
        } else {
            accepted = acrossTheDecks(&fromFileManager, c.passed, c.target);
        }
        EXPECT_TRUE(accepted) << "the deck refused the song";
        EXPECT_GT(share->held(), 0) << "the share answered";
        // Each look of the surface whose wait ran out says so, naming what
        // it looked at: one per drag. (A deck's loader names itself.)
        const QStringList waits =
            log.warnings().filter(QRegularExpression(QStringLiteral("^%1.* did not answer within")
                                                         .arg(QRegularExpression::escape(share->path()))));
        std::printf("%s: the surface waited for the share %d times\n", c.what, int(waits.size()));
        EXPECT_EQ(waits.size(), 1) << waits.join('\n').toStdString();

        share->answer();
        EXPECT_TRUE(waitFor([&] { return text(deckPath(c.deck, "TrackName")) == song
                                         && text(deckPath(c.deck, "SongName")) == title; }, 30000))
            << text(deckPath(c.deck, "SongName")).toStdString();
    }
}

TEST_F(DefaultSkinDjChild, DISABLED_LibraryDragFillsACrateAndAPlaylist)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    ZorletBrowserController* controller = browserItem()->controller();
    ZorletTreeView* files = controller->fileList();
    ZorletTreeView* tree = controller->locationTree();
    ASSERT_NO_FATAL_FAILURE(addSongsToLibrary({QStringLiteral("One"), QStringLiteral("Two")}));
    struct Case
    {
        const char* prefix;
        ZorletBrowserController::Action command;
        const char* made;
    };
    for (const Case& c : {Case{"/Crates/", ZorletBrowserController::CreateCrate, "/Crates/New Crate"},
                          Case{"/PlayLists/", ZorletBrowserController::CreatePlaylist, "/PlayLists/New Playlist"}}) {
        SCOPED_TRACE(c.made);
        const QPersistentModelIndex target = createLocation(QLatin1String(c.prefix), c.command, QLatin1String(c.made));
        ASSERT_TRUE(target.isValid()) << "no new location";
        ASSERT_TRUE(showLocation(controller->locationModel()->indexOfLocation(QStringLiteral("/Database/")), 2));

        // The window system's part of the drag: dropped on the new row of
        // the location tree.
        int drags = 0;
        bool accepted = false;
        ZorletTreeView::setDragRunner([&](QDrag* drag) {
            ++drags;
            tree->scrollTo(target);
            accepted = dropOn(tree->viewport(), drag->mimeData(), tree->visualRect(target).center());
            return accepted ? Qt::CopyAction : Qt::IgnoreAction;
        });
        const QRect row = songRow(QStringLiteral("Two"));
        ASSERT_FALSE(row.isEmpty()) << "the song's row is not shown";
        dragMouse(files->viewport(), row.center(), QPoint(0, 24));
        sendMouse(files->viewport(), QEvent::MouseButtonRelease, row.center() + QPoint(0, 24), Qt::LeftButton,
                  Qt::NoButton);
        ZorletTreeView::setDragRunner(nullptr);
        EXPECT_EQ(drags, 1) << "the song table started no drag";
        EXPECT_TRUE(accepted) << "the new location refused the song";
        EXPECT_TRUE(showLocation(target, 1)) << listedTitles().join('|').toStdString();
        EXPECT_EQ(listedTitles(), QStringList{QStringLiteral("Two")});
    }
}

TEST_F(DefaultSkinDjChild, DISABLED_PlaylistReordersByDrag)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    ZorletBrowserController* controller = browserItem()->controller();
    ZorletTreeView* files = controller->fileList();
    const QStringList titles{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
    ASSERT_NO_FATAL_FAILURE(addSongsToLibrary(titles));
    const QPersistentModelIndex playlist =
        createLocation(QStringLiteral("/PlayLists/"), ZorletBrowserController::CreatePlaylist,
                       QStringLiteral("/PlayLists/New Playlist"));
    ASSERT_TRUE(playlist.isValid());
    // The three songs in this order, as the menu's add-to command puts them.
    ASSERT_TRUE(showLocation(controller->locationModel()->indexOfLocation(QStringLiteral("/Database/")), 3));
    files->setFocus(Qt::MouseFocusReason);
    files->clearSelection();
    for (const QString& title : titles) {
        const int row = listedTitles().indexOf(title);
        ASSERT_GE(row, 0);
        files->selectionModel()->select(files->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    controller->addToCratesPlaylist(QStringLiteral("/PlayLists/"), QStringLiteral("/PlayLists/New Playlist"), false);
    ASSERT_TRUE(showLocation(playlist, 3));
    ASSERT_EQ(listedTitles(), titles);

    // "Third" dragged onto the upper half of "First"'s row goes above it.
    int drags = 0;
    bool accepted = false;
    ZorletTreeView::setDragRunner([&](QDrag* drag) {
        ++drags;
        const QRect first = songRow(QStringLiteral("First"));
        accepted = dropOn(files->viewport(), drag->mimeData(), QPoint(first.center().x(), first.top() + 1));
        return accepted ? Qt::MoveAction : Qt::IgnoreAction;
    });
    const QRect row = songRow(QStringLiteral("Third"));
    ASSERT_FALSE(row.isEmpty());
    dragMouse(files->viewport(), row.center(), QPoint(0, -24));
    sendMouse(files->viewport(), QEvent::MouseButtonRelease, row.center() + QPoint(0, -24), Qt::LeftButton,
              Qt::NoButton);
    EXPECT_EQ(drags, 1) << "the song table started no drag";
    EXPECT_TRUE(accepted) << "the playlist refused its own song";
    const QStringList reordered{QStringLiteral("Third"), QStringLiteral("First"), QStringLiteral("Second")};
    EXPECT_TRUE(waitFor([&] { return listedTitles() == reordered; }, 10000)) << listedTitles().join('|').toStdString();
    // Kept in the library: shown again from elsewhere, the order stands.
    ASSERT_TRUE(showLocation(controller->locationModel()->indexOfLocation(QStringLiteral("/Database/")), 3));
    ASSERT_TRUE(showLocation(playlist, 3));
    EXPECT_EQ(listedTitles(), reordered);
}

TEST_F(DefaultSkinDjChild, DISABLED_WaveformModifiersAndSpeed)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QQuickItem* waveform = item(QStringLiteral("Deck1Waveform"));
    ASSERT_TRUE(waveform);
    EXPECT_FALSE(waveform->property("shiftPressed").toBool());
    EXPECT_FALSE(waveform->property("capsLock").toBool());
    struct Case
    {
        const char* path;
        const char* property;
    };
    for (const Case& c : {Case{"/Engine/ControlStates/Shift", "shiftPressed"},
                          Case{"/Engine/ControlStates/CapsLock", "capsLock"}}) {
        SCOPED_TRACE(c.path);
        auto state = leaf(c.path)->translator<StringListTranslator>();
        ASSERT_TRUE(state);
        state->setIndex(1);
        EXPECT_TRUE(waitFor([&] { return waveform->property(c.property).toBool(); }));
        state->setIndex(0);
        EXPECT_TRUE(waitFor([&] { return !waveform->property(c.property).toBool(); }));
    }

    // A deck pitched before the track comes (and kept so by the
    // preferences) keeps its zoom after the load.
    setOn("/Engine/Preferences/ResetSpeedOnFileLoad", false);
    setValue(deckPath(1, "Speed"), 0.75f);
    const float percent = unnormalized(deckPath(1, "Speed"));
    ASSERT_GT(std::abs(percent), 0.5f);
    ASSERT_TRUE(waitFor([&] { return std::abs(waveform->property("speed").toFloat() - percent) < 0.01f; }));
    ASSERT_NO_FATAL_FAILURE(loadTrack(1, QStringLiteral("Pitched")));
    QTest::qWait(300);
    EXPECT_NEAR(waveform->property("speed").toFloat(), percent, 0.01f) << "the waveform's zoom went back to normal speed";
    EXPECT_NEAR(unnormalized(deckPath(1, "Speed")), percent, 0.01f);
}

} // namespace
