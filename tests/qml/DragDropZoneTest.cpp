/*
 * Sends made-up drag, drop and mouse events to drag and drop zones and checks what they accept,
 * report and start. Drops into a QML scene go through dragAndDrop(), while gestures are built from
 * sendMouseAt() calls in the order press, move, release. The fixture puts a counting runner into
 * QmlDragZoneBase, so a started drag is recorded. A deck travels as the raw bytes of a 32-bit
 * index under "INSTANTDOUBLEPROVIDER", and files travel as URLs.
 */
#include "QmlTestHarness.h"
#include "TextItemTestSupport.h"
#include "tests/support/LogCapture.h"

#include "qml/QmlDragZone.h"
#include "qml/QmlDropZone.h"
#include "qml/QmlFileDragZone.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Copies the index in the machine's own byte order and keeps the first size bytes. payload(3)
// gives a whole index, payload(2, 3) one that is a byte too short; a size above 4 still gives 4
// bytes.
QByteArray payload(std::int32_t index, int size = 4)
{
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &index, 4);
    return bytes.left(size);
}

// Drags the data over the view's point and drops it, as the window system
// does; true when the zone under it took the drag. (The view itself takes
// every enter, so that items can still accept later moves; what the items
// said shows in the answer to the first move.)
bool dragAndDrop(QmlHarness& h, QMimeData* data, QPoint at = QPoint(50, 50))
{
    // The events only borrow the data, so the caller keeps ownership and must hold it until this
    // function returns.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view(), &enter);
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view(), &move);
    const bool accepted = move.isAccepted();
    // Sent even when the move was refused, which lets callers check that a refused drag reports
    // nothing either.
    QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view(), &drop);
    QmlHarness::processEvents();
    return accepted;
}

// Here button is the one that changed and buttons are those held after the event: Left and Left
// for a press, NoButton and Left for a move, Left and NoButton for a release. The event is
// delivered before the call returns.
void sendMouseAt(QmlHarness& h, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, h.view()->mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(h.view(), &event);
}

class DragDropZoneTest : public QmlTest
{
protected:
    void SetUp() override
    {
        // The runner receives the finished drag. It copies the formats out, so the tests need not
        // hold on to the drag.
        QmlDragZoneBase::setDragRunner([this](QDrag* drag) {
            ++drags;
            lastFormats = drag->mimeData()->formats();
        });
    }
    void TearDown() override
    {
        // The runner is set on the class, not on one zone, and its lambda captures this fixture;
        // left in place, it would point to a dead object in the next test.
        QmlDragZoneBase::setDragRunner(nullptr);
        QmlTest::TearDown();
    }

    // Starts at 0 for each test, since the fixture is built anew; tests with several rows must
    // reset it themselves.
    int drags = 0;
    QStringList lastFormats;
};

TEST_F(DragDropZoneTest, DropZoneAcceptsAndReportsAsItsPatternsSay)
{
    QmlDragZone deck;
    // Takes the bytes from a drag built by a real QmlDragZone, so the "deck 2" and "deck -1" rows
    // check that both kinds of zone agree on the format. The bytes go into new mime data because
    // the QDrag owns its own and is destroyed when the lambda returns.
    auto deckDrag = [&deck](int index) {
        deck.setDeckIndex(index);
        std::unique_ptr<QDrag> drag(deck.buildDrag());
        auto* data = new QMimeData;
        data->setData("INSTANTDOUBLEPROVIDER", drag->mimeData()->data("INSTANTDOUBLEPROVIDER"));
        return data;
    };
    // Paths name files made under a folder of the test's own; "dir:" makes
    // a folder, "fifo:" a named pipe and "missing:" nothing at all.
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const QString top = disk.path();
    // Makes the files on disk and returns mime data with one URL for each path; the caller owns
    // it.
    auto files = [&top](const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (QString p : paths) {
            // Web addresses must be sorted out first, since the colon in them would otherwise be
            // read as the end of a kind.
            if (p.contains("://")) {
                urls << QUrl(p);
                continue;
            }
            // Splits at the first colon: "dir:/music/crate" gives the kind "dir" and the path top
            // + "/music/crate", while "/music/a.bin" has no kind and becomes an ordinary file.
            const QString kind = p.contains(':') ? p.section(':', 0, 0) : QString();
            if (!kind.isEmpty())
                p = p.section(':', 1);
            const QString path = top + p;
            // The folder above is made for every kind, "missing" included, so in that row only the
            // file itself is absent.
            QDir().mkpath(QFileInfo(path).path());
            if (kind == "dir")
                QDir().mkpath(path);
            else if (kind == "fifo")
                ::mkfifo(QFile::encodeName(path).constData(), 0600);
            else if (kind != "missing") {
                // Opening for writing is enough to create an empty file, and the destructor closes
                // it.
                QFile file(path);
                file.open(QIODevice::WriteOnly);
            }
            urls << QUrl::fromLocalFile(path);
        }
        data->setUrls(urls);
        return data;
    };
    // An empty QVariant in file or deck means that the signal must not be sent. An index of -1 is
    // still a valid QVariant, so the "deck -1" row does expect a signal.
    const struct
    {
        const char* name;
        QStringList types;
        // A function and not ready data, so that files and mime data are made only when their row
        // runs.
        std::function<QMimeData*()> data;
        bool accepted;
        QVariant file; // the path fileDropped carries, if any
        QVariant deck; // the index instantDoubleDropped carries, if any
    } cases[] = {
        {"capitals match", {"*.mp3", "*.wav"}, [&] { return files({"/music/A.MP3"}); }, true, "/music/A.MP3", {}},
        {"further extension", {"*.mp3", "*.wav"}, [&] { return files({"/music/a.mp3.txt"}); }, false, {}, {}},
        {"no star is the whole path", {"mp3"}, [&] { return files({"/music/a.mp3"}); }, false, {}, {}},
        {"empty list takes any", {}, [&] { return files({"/music/a.bin"}); }, true, "/music/a.bin", {}},
        // None of these could load: the deck must not be emptied for them.
        {"not a local file", {"*.mp3"}, [&] { return files({"http://host/a.mp3"}); }, false, {}, {}},
        {"not a local file, any type", {}, [&] { return files({"http://host/a.mp3"}); }, false, {}, {}},
        {"a folder named like music", {"*.mp3"}, [&] { return files({"dir:/music/looks.mp3"}); }, false, {}, {}},
        {"a folder, any type", {}, [&] { return files({"dir:/music/crate"}); }, false, {}, {}},
        {"a pipe named like music", {"*.mp3"}, [&] { return files({"fifo:/music/pipe.mp3"}); }, false, {}, {}},
        {"a file no longer there", {"*.mp3"}, [&] { return files({"missing:/music/gone.mp3"}); }, false, {}, {}},
        {"two urls", {}, [&] { return files({"/a.mp3", "/b.mp3"}); }, false, {}, {}},
        {"two urls and a deck",
         {},
         [&] {
             // Two URLs alone are refused, as the row before shows, but the deck index beside them
             // still counts: the drag is taken and only the deck is reported.
             QMimeData* d = files({"/a.mp3", "/b.mp3"});
             d->setData("INSTANTDOUBLEPROVIDER", payload(3));
             return d;
         },
         true,
         {},
         3},
        // A file manager's drag: the path as text beside the URL.
        {"text beside the file",
         {"*.mp3"},
         [&] {
             QMimeData* d = files({"/music/a.mp3"});
             d->setText("/music/a.mp3");
             return d;
         },
         true,
         "/music/a.mp3",
         {}},
        {"text beside a file of another type",
         {"*.mp3"},
         [&] {
             // The text names the same file and must not change the outcome: a.txt does not match
             // "*.mp3", so the drag is refused.
             QMimeData* d = files({"/music/a.txt"});
             d->setText("/music/a.txt");
             return d;
         },
         false,
         {},
         {}},
        {"text alone",
         {},
         [&] {
             // A path given as text is no file drop, even with an empty type list that takes any
             // file.
             auto* d = new QMimeData;
             d->setText("/music/a.mp3");
             return d;
         },
         false,
         {},
         {}},
        {"text beside a web address",
         {},
         [&] {
             QMimeData* d = files({"http://host/a.mp3"});
             d->setText("http://host/a.mp3");
             return d;
         },
         false,
         {},
         {}},
        {"text beside a deck",
         {},
         [&] {
             // The payload is a complete index, so it is the text beside it that makes the zone
             // refuse.
             auto* d = new QMimeData;
             d->setText("deck");
             d->setData("INSTANTDOUBLEPROVIDER", payload(1));
             return d;
         },
         false,
         {},
         {}},
        {"deck 2", {"*.mp3"}, [&] { return deckDrag(2); }, true, {}, 2},
        {"deck -1", {}, [&] { return deckDrag(-1); }, true, {}, -1},
        {"plus is literal", {"*.c++"}, [&] { return files({"/src/a.c++"}); }, true, "/src/a.c++", {}},
        {"plus is no repeat", {"*.c++"}, [&] { return files({"/src/a.cc"}); }, false, {}, {}},
        {"bracket is literal", {"*.[ab]"}, [&] { return files({"/src/x.a"}); }, false, {}, {}},
    };
    // The zone fills only the upper left 100x100 of the view; the default drop point of
    // dragAndDrop(), (50, 50), lies inside it.
    QObject* root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\nItem { width: 200; height: 200\n"
                           "    DropZone { objectName: 'zone'; width: 100; height: 100 }\n}\n");
    ASSERT_NE(root, nullptr);
    textitems::showView(h, 200, 200);
    auto* zone = root->findChild<QmlDropZone*>("zone");
    ASSERT_NE(zone, nullptr);
    QSignalSpy dropped(zone, &QmlDropZone::fileDropped);
    QSignalSpy doubled(zone, &QmlDropZone::instantDoubleDropped);
    QSignalSpy entered(zone, &QmlDropZone::dragEnter);
    QSignalSpy left(zone, &QmlDropZone::dragLeave);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies live across all rows, so they are emptied to let the sizes below count this
        // row's signals alone.
        dropped.clear();
        doubled.clear();
        zone->setSupportedFileTypes(c.types);
        EXPECT_EQ(zone->supportedFileTypes(), c.types);
        // The data was allocated by the row's function and is freed at the end of the turn, after
        // the drop has been handled.
        std::unique_ptr<QMimeData> data(c.data());
        EXPECT_EQ(dragAndDrop(h, data.get()), c.accepted);
        // An ASSERT, because first() on an empty spy would be invalid if the expected signal had
        // not come.
        ASSERT_EQ(dropped.size(), c.file.isValid() ? 1 : 0);
        if (c.file.isValid()) {
            // The table gives paths relative to the temporary folder, and the reported path must
            // keep its capitals: "/music/A.MP3" is expected as top + "/music/A.MP3".
            EXPECT_EQ(dropped.first().first().toString(), top + c.file.toString());
        }
        ASSERT_EQ(doubled.size(), c.deck.isValid() ? 1 : 0);
        if (c.deck.isValid()) {
            EXPECT_EQ(doubled.first().first().toInt(), c.deck.toInt());
        }
    }
    // These two spies are never cleared, so the check covers the whole table: accepted or refused,
    // no row may send dragEnter or dragLeave.
    EXPECT_TRUE(entered.isEmpty());
    EXPECT_TRUE(left.isEmpty());
}

TEST_F(DragDropZoneTest, ShortDeckPayloadIsRefusedAtEnterAndDrop)
{
    // The zone stands alone without a view, so accepts() and the drop event can be tried
    // separately. The drop has to check the length itself and cannot rely on an earlier refusal.
    QmlDropZone zone;
    QSignalSpy doubled(&zone, &QmlDropZone::instantDoubleDropped);
    QMimeData data;
    data.setData("INSTANTDOUBLEPROVIDER", payload(2, 3));
    LogCapture log;
    EXPECT_FALSE(zone.accepts(&data));
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand, so that an accepted event below could only be the zone's doing.
    drop.setAccepted(false);
    QApplication::sendEvent(&zone, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(doubled.isEmpty());
    const QStringList warnings = log.of(QtWarningMsg);
    // One warning comes from accepts() and one from the drop; the first must name the length of
    // the payload, 3 bytes.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].contains("3 bytes")) << warnings[0].toStdString();
}

TEST_F(DragDropZoneTest, DragStartsAtTheStartDistanceAndNotOnePixelBefore)
{
    // Taken from the platform's style hints, since the distance can differ between systems; the
    // moves below are measured from it.
    const int distance = QGuiApplication::styleHints()->startDragDistance();
    // The limit is inclusive: a move by exactly the distance starts a drag, one pixel less does
    // not. The last row goes 10 pixels beyond it, so only allowDrag can be what holds the drag
    // back.
    const struct
    {
        const char* name;
        bool allow;
        int dx;
        int drags;
    } cases[] = {
        {"equal", true, distance, 1},
        {"one less", true, distance - 1, 0},
        {"not allowed", false, distance + 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drags = 0;
        // The MouseArea lies under the zone and would get any press the zone let through;
        // belowPressed makes that visible from C++.
        QObject* root = h.load(QByteArray("import QtQuick 2.0\nimport Zorlet 1.0\nItem { width: 200; height: 200\n"
                                          "    property bool belowPressed: below.pressed\n"
                                          "    MouseArea { id: below; anchors.fill: parent }\n"
                                          "    Rectangle { id: picture; width: 40; height: 20; color: 'red' }\n"
                                          "    DragZone { width: 100; height: 100; deckIndex: 1; dragItem: picture;"
                                          " allowDrag: ")
                               + (c.allow ? "true" : "false") + " }\n}\n");
        ASSERT_NE(root, nullptr);
        textitems::showView(h, 200, 200);
        sendMouseAt(h, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton);
        sendMouseAt(h, QEvent::MouseMove, QPointF(20 + c.dx, 20), Qt::NoButton, Qt::LeftButton);
        EXPECT_FALSE(root->property("belowPressed").toBool()); // the zone keeps the press
        sendMouseAt(h, QEvent::MouseButtonRelease, QPointF(20 + c.dx, 20), Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(drags, c.drags);
        // Without a drag, lastFormats would still hold the value of an earlier row, so it is
        // compared only when one was expected.
        if (c.drags) {
            EXPECT_EQ(lastFormats, QStringList{"INSTANTDOUBLEPROVIDER"});
        }
    }
}

TEST_F(DragDropZoneTest, OnePressStartsAtMostOneDrag)
{
    QObject* root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\nItem { width: 200; height: 200\n"
                           "    property bool allow: false\n"
                           "    Rectangle { id: picture; width: 40; height: 20; color: 'red' }\n"
                           "    DragZone { width: 200; height: 200; deckIndex: 0; dragItem: picture;"
                           " allowDrag: allow }\n}\n");
    ASSERT_NE(root, nullptr);
    textitems::showView(h, 200, 200);
    const int distance = QGuiApplication::styleHints()->startDragDistance();
    // Each offset is counted from the press point and not from the previous move. The property set
    // by allowAfterPress stays true, so the later gestures are allowed from their press on
    // although they pass false.
    const auto gesture = [&](QPointF from, std::initializer_list<QPointF> moves, bool allowAfterPress) {
        sendMouseAt(h, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        if (allowAfterPress)
            root->setProperty("allow", true);
        QPointF at = from;
        for (QPointF by : moves) {
            at = from + by;
            sendMouseAt(h, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        sendMouseAt(h, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    };

    // Allowed only once the button is down (the deck loaded meanwhile): the
    // press has no start point, so its moves start nothing.
    gesture(QPointF(150, 150), {QPointF(1, 1), QPointF(0, 40)}, true);
    // The counter is not reset between the gestures, so the expected values 0, 1 and 2 are running
    // totals.
    EXPECT_EQ(drags, 0);
    // Every move past the start distance, but one press: one drag.
    gesture(QPointF(20, 20), {QPointF(distance, 0), QPointF(distance + 20, 0), QPointF(distance + 40, 10)}, false);
    EXPECT_EQ(drags, 1);
    // The next press starts the next drag.
    gesture(QPointF(20, 20), {QPointF(0, distance), QPointF(0, distance + 5)}, false);
    EXPECT_EQ(drags, 2);
}

TEST_F(DragDropZoneTest, FileDragCarriesOneUrlAndTheDragItemsPicture)
{
    // The picture is red only while its filePath is filled and blue otherwise. The red pixel
    // checked further down therefore proves that the path reached the drag item before it was
    // grabbed.
    QObject* root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\nItem { width: 200; height: 200\n"
                           "    property alias shownPath: picture.filePath\n"
                           "    Rectangle { id: picture; property string filePath; width: 40; height: 20;"
                           " color: filePath.length > 0 ? 'red' : 'blue' }\n"
                           "    FileDragZone { objectName: 'zone'; width: 100; height: 100;"
                           " filePath: '/music/a b.mp3'; dragItem: picture; allowDrag: true }\n}\n");
    ASSERT_NE(root, nullptr);
    textitems::showView(h, 200, 200);
    auto* zone = root->findChild<QmlFileDragZone*>("zone");
    ASSERT_NE(zone, nullptr);
    QSignalSpy written(zone, &QmlFileDragZone::filePathChanged);
    zone->setFilePath("/music/a b.mp3");
    zone->setFilePath("/music/a b.mp3");
    // Both calls set the value the zone already has, yet each must send the signal; a shortcut for
    // equal values would break this.
    EXPECT_EQ(written.size(), 2);

    sendMouseAt(h, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton);
    // The press alone hands the zone's path to the drag item, before there has been a move.
    EXPECT_EQ(root->property("shownPath").toString(), "/music/a b.mp3");
    {
        // Before the grab has arrived the drag goes without a picture.
        std::unique_ptr<QDrag> early(zone->buildDrag());
        EXPECT_TRUE(early->pixmap().isNull());
        EXPECT_EQ(early->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile("/music/a b.mp3")});
    }
    QElapsedTimer clock;
    clock.start();
    // The picture arrives through the event loop, so events are processed in slices of at most 50
    // ms. After 20 s the loop gives up and the ASSERT fails instead of the test hanging.
    while (!zone->hasPicture() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(zone->hasPicture());
    std::unique_ptr<QDrag> drag(zone->buildDrag());
    const QImage picture = drag->pixmap().toImage();
    EXPECT_EQ(picture.size(), QSize(40, 20));
    // The point (20, 10) is the middle of the 40x20 picture, away from its edges.
    EXPECT_EQ(QColor(picture.pixel(20, 10)), QColor("red"));
    // The hot spot is where the button went down, (20, 20), and not the middle of the picture.
    EXPECT_EQ(drag->hotSpot(), QPoint(20, 20));
    sendMouseAt(h, QEvent::MouseButtonRelease, QPointF(20, 20), Qt::LeftButton, Qt::NoButton);
}

TEST_F(DragDropZoneTest, DropFromQmlWritesThePathIntoAStringProperty)
{
    // The handlers use the signals' parameter names, fileName and sourceIndex, so renaming those
    // in C++ breaks QML that relies on them. The start value -5 is sent by no drop here, so a 1
    // can only come from the signal.
    QObject* root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\nItem { width: 200; height: 200\n"
                           "    property string loaded\n    property int doubled: -5\n"
                           "    DropZone { width: 100; height: 100; supportedFileTypes: ['*.mp3']\n"
                           "        onFileDropped: loaded = fileName\n"
                           "        onInstantDoubleDropped: doubled = sourceIndex }\n}\n");
    ASSERT_NE(root, nullptr);
    textitems::showView(h, 200, 200);
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    // Letters outside ASCII check that the path survives the way into a URL and back.
    const QString song = disk.filePath(QString::fromUtf8("Größe.mp3"));
    // The file must exist, since the zone refuses paths with nothing behind them; the temporary
    // QFile creates it empty and closes it at once.
    QFile(song).open(QIODevice::WriteOnly);
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(song)});
    EXPECT_TRUE(dragAndDrop(h, &file));
    EXPECT_EQ(root->property("loaded").toString(), song);
    QMimeData deck;
    deck.setData("INSTANTDOUBLEPROVIDER", payload(1));
    // The type list holds only "*.mp3", but it applies to files and does not keep a deck out.
    EXPECT_TRUE(dragAndDrop(h, &deck));
    EXPECT_EQ(root->property("doubled").toInt(), 1);
}

} // namespace
