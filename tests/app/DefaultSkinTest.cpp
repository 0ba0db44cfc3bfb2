// The shipped default skin in the running program: the whole application in
// this process (temporary home folder, the null audio device writing the
// master to a WAV file), under a private X server at 1920 x 1080 x 24 with
// the software scene graph. Each case runs this executable again on an X
// server of its own (runSkinChild in tests/support/SkinAppFixture.h), so
// every run starts one application in a fresh process.

#include "tests/support/QuickItemTree.h"
#include "EventLoopWait.h"
#include "tests/library/ScanFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SkinAppFixture.h"

#include "app/ZorletApp.h"
#include "devices/vyrDeviceManager.h"
#include "gui/ZorletDeclarativeView.h"
#include "gui/ZorletGUI.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"
#include "qml/DeclarativeDialog.h"
#include "qml/ZorletScriptRoot.h"
#include "resources/BuiltinResources.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {

using namespace vyr::platform;

// ---- Running a case under Xvfb

void runUnderXvfb(const char* childTest)
{
    // The name comes without the DISABLED_ prefix that the child cases below carry. The prefix
    // makes an ordinary gtest run skip them, so they start only when asked for. Renaming a child
    // case means changing its string here too.
    runSkinChild("DefaultSkinChild", childTest, QSize(1920, 1080));
}

TEST(DefaultSkinTest, PlayButtonPlaysDeckOneWhoseWaveformAndTitleShowOnScreen)
{
    runUnderXvfb("PlayButtonPlaysDeckOne");
}

TEST(DefaultSkinTest, NoQmlWarningFromLoadThroughPlayReloadPreferencesAndAMessageBox)
{
    runUnderXvfb("NoQmlWarnings");
}

TEST(DefaultSkinTest, LayoutHoldsAtBothSizesTabStaysInThePreferencesKeysPlayDeckOneAndDropsLoad)
{
    runUnderXvfb("LayoutAndKeys");
}

// ---- QML warnings, as the program's log receives them

// The QML warnings among logged lines: those of QML's own categories or
// naming a place in a .qml file, above debug and info.
QStringList qmlLocatedWarnings(const QList<LogCapture::Entry>& entries)
{
    // Matches a file name followed by a line number, as in "Main.qml:12", and catches warnings
    // logged under other categories. Being static, it is compiled once.
    static const QRegularExpression qmlLocation(QStringLiteral("\\.qml:\\d+"));
    QStringList out;
    for (const LogCapture::Entry& e : entries) {
        const bool fromQml = e.category == QLatin1String("qml") || e.category == QLatin1String("js")
                             || qmlLocation.match(e.text).hasMatch();
        // Both tests must hold: a debug line from the "qml" category is dropped, and so is a
        // warning that has neither the category nor a place in a .qml file.
        if (fromQml && e.type != QtDebugMsg && e.type != QtInfoMsg)
            out << e.text;
    }
    return out;
}

// ---- The application in this process

// RMS of interleaved float frames [from, to) of a float WAV file, in dBFS.
struct WavFile
{
    QByteArray data; // the sample bytes
    int channels = 2;
    int rate = 0;

    // Fills the fields from the whole file at once and returns false on a file that cannot be
    // opened, is too short or lacks the expected marks. The sample format is not examined, so
    // callers must pass a file of 32-bit floats.
    bool read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        if (bytes.size() < 44 || !bytes.startsWith("RIFF"))
            return false;
        // Header numbers are little-endian and put together byte by byte. The cast to uchar stops
        // bytes above 127 from turning negative: rate bytes 44 AC 00 00 (hex) give 68 + 172 * 256
        // = 44100.
        channels = int(uchar(bytes[22]) | uchar(bytes[23]) << 8);
        rate = int(uchar(bytes[24]) | uchar(bytes[25]) << 8 | uchar(bytes[26]) << 16 | uchar(bytes[27]) << 24);
        // The search starts past the RIFF and WAVE marks and finds the data chunk wherever other
        // chunks have pushed it.
        const int at = bytes.indexOf("data", 12);
        if (at < 0 || channels < 1)
            return false;
        // Skips the four letters and the four-byte length. The length itself is not used:
        // everything up to the end of the file counts as samples.
        data = bytes.mid(at + 8);
        return true;
    }
    // Four bytes per float and channel: 352800 bytes of stereo make 44100 frames. An incomplete
    // last frame is dropped by the division.
    qint64 frames() const { return data.size() / (4 * channels); }
    // Takes the mean over all channels together. A constant level of 0.5 gives about -6 dB. Both
    // an empty range and pure silence give -1000, so a "quiet enough" check also passes where
    // nothing was recorded; the caller must make sure that the range holds frames.
    double rmsDb(qint64 from, qint64 to) const
    {
        // The range is cut to what the file holds, so callers may ask for frames before the start
        // or past the end.
        from = std::max<qint64>(0, from);
        to = std::min(to, frames());
        if (to <= from)
            return -1000.0;
        const auto* samples = reinterpret_cast<const float*>(data.constData());
        double sum = 0.0;
        for (qint64 i = from * channels; i < to * channels; ++i)
            sum += double(samples[i]) * double(samples[i]);
        const double rms = std::sqrt(sum / double((to - from) * channels));
        return rms > 0.0 ? 20.0 * std::log10(rms) : -1000.0;
    }
};

// Fixture for the cases that run inside the child process. It starts the program with its master
// going to a WAV file, then gives the cases short ways to read and set properties by path, find
// where items lie on screen, and click. Most results arrive later through the event loop, so cases
// wait for a condition instead of reading once.
class DefaultSkinChild : public SkinProgramChild
{
protected:
    void SetUp() override
    {
        // A fatal gtest failure merely returns from the function it happens in. The wrapper
        // carries it up, so that the program is not started after a failed base set-up.
        ASSERT_NO_FATAL_FAILURE(SkinProgramChild::SetUp());
        wavPath = folder.filePath(QStringLiteral("master.wav"));
        ASSERT_NO_FATAL_FAILURE(startProgram(wavPath));
    }

    QStringList takeQmlWarnings() { return qmlLocatedWarnings(log.takeEntries()); }

    // The item's rectangle in the view's pixels.
    static QRect sceneRect(QQuickItem* item)
    {
        // Rounds outwards to whole pixels: an item from 10.4 to 20.6 covers 10 to 21. Clicks and
        // pixel checks both use this rectangle.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    }

    vyr::ref_ptr<Property> leaf(const char* path) const { return map->property(QByteArray(path)); }
    QString text(const char* path) const
    {
        // Yields a null string when the property has no translator, so a wait on a text simply
        // goes on until one appears.
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        return t ? t->string() : QString();
    }
    bool isOn(const char* path) const
    {
        auto t = leaf(path)->translator<TwoStateTranslator>();
        // False stands for "off" and also for a missing or different translator. A check that
        // something is off therefore proves less than a check that it is on.
        return t && t->isOn();
    }
    float value(const char* path) const
    {
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        ExternalControllerTranslator* e = t ? ExternalControllerTranslator::of(t.get()) : nullptr;
        // -1 marks a property without a controller translator.
        return e ? e->value() : -1.0f;
    }
    int position() const
    {
        auto t = leaf("/Engine/Deck1/Deck/TrackPosition")->translator<IntegerTranslator>();
        // Likewise -1 when no integer translator is there.
        return t ? t->value() : -1;
    }
    void setText(const char* path, const QString& value)
    {
        auto t = leaf(path)->translator<StringTranslator>();
        ASSERT_TRUE(t) << path;
        t->setString(value);
    }

    // A 120 BPM loop with its title and artist tags, loaded into deck 1
    // through "TrackName" as the library does.
    void loadTrack(const QString& name = QStringLiteral("loop.wav"), const QString& title = QStringLiteral("Skin Title"))
    {
        // The file is written first, and the title is then awaited as the sign that the deck has
        // read it. Loading a second file with the title already showing would end the wait at
        // once, so give each track its own title.
        const QString path = folder.filePath(name);
        ASSERT_TRUE(scanfixtures::taggedLoop(path, 120.0, 30.0, scanfixtures::Tags(QStringLiteral("Skin Artist"), title)));
        setText("/Engine/Deck1/Deck/TrackName", path);
        ASSERT_TRUE(waitFor([&] { return text("/Engine/Deck1/Deck/SongName") == title; }, 30000))
            << text("/Engine/Deck1/Deck/SongName").toStdString();
        // Recorded after the load has succeeded; a later check compares the deck's path with it.
        trackPath = path;
    }

    // The window takes the X server's focus, as a click on it would give it.
    void takeFocus()
    {
        // Two stages: the window must hold the focus before an item inside the scene can become
        // active. Key clicks sent before both are done may reach no item.
        app->gui()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == app->gui()->windowHandle(); }));
        view()->setFocus(Qt::ActiveWindowFocusReason);
        ASSERT_TRUE(waitFor([&] { return rootItem()->window()->activeFocusItem() != nullptr; }));
    }

    void click(QQuickWidget* widget, QQuickItem* target)
    {
        // Press and release hit the same point with a short pause between them, so the item sees a
        // click and not a drag. The widget is a parameter because message boxes have views of
        // their own.
        const QPoint centre = sceneRect(target).center();
        QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, centre);
        QTest::qWait(30);
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, centre);
        QCoreApplication::processEvents();
    }

    // Its size is read while the program is still recording; its contents are read once the
    // program has gone.
    QString wavPath;
    QString trackPath;
    // Every line still reaches the program's own handler.
    LogCapture log{LogCapture::PassOn};
};

// Kept beside the test executable for a look by eye.
void saveArtefact(const QImage& image, const QString& name)
{
    // The folder is made on demand. A picture that cannot be saved does not fail the case.
    const QDir folder(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("artefacts")));
    QDir().mkpath(folder.path());
    image.save(folder.filePath(name));
}

// Columns of rect in which some pixel differs from background by more than
// a little.
int columnsDifferingFrom(const QImage& image, const QRect& rect, QColor background)
{
    // A rectangle wholly outside the image, or an empty image, gives 0 because the loops have
    // nothing to visit.
    int columns = 0;
    const QRect r = rect.intersected(image.rect());
    for (int x = r.left(); x <= r.right(); ++x) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up. Against black, a grey of (16, 16, 16)
            // sums to 48 and does not count, while (17, 17, 17) sums to 51 and does.
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue()) > 48) {
                ++columns;
                // One such pixel settles the column, so the result cannot exceed the rectangle's
                // width.
                break;
            }
        }
    }
    return columns;
}

TEST_F(DefaultSkinChild, DISABLED_PlayButtonPlaysDeckOne)
{
    // The new size reaches the scene later, and the rectangles taken below hold only for the final
    // layout, hence the wait.
    app->gui()->setFixedUISize(1920, 1080);
    ASSERT_TRUE(waitFor([this] { return rootItem()->width() == 1920 && rootItem()->height() == 1080; }));
    loadTrack();

    QQuickItem* waveform = item(QStringLiteral("Deck1Waveform"));
    QQuickItem* title = item(QStringLiteral("Deck1Title"));
    QQuickItem* play = item(QStringLiteral("Deck1Play"));
    ASSERT_TRUE(waveform && title && play);
    EXPECT_TRUE(waitFor([&] { return title->property("text").toString() == QStringLiteral("Skin Title"); }))
        << title->property("text").toString().toStdString();

    // The waveform fills in as the deck's loader hands over its peaks.
    QImage grab;
    const QRect waveRect = sceneRect(waveform);
    const bool drawn = waitFor(
        [&] {
            // Each try takes a fresh picture. The last one is kept outside the lambda, so it can
            // be saved and measured even when the wait fails.
            grab = view()->grabFramebuffer();
            // At least a third of the columns must be drawn: 300 of a waveform 900 pixels wide.
            // Silent stretches may stay black.
            return columnsDifferingFrom(grab, waveRect, QColor(0, 0, 0)) * 3 >= waveRect.width();
        },
        30000);
    saveArtefact(grab, QStringLiteral("DefaultSkin-1920x1080-loaded.png"));
    EXPECT_TRUE(drawn) << columnsDifferingFrom(grab, waveRect, QColor(0, 0, 0)) << " of " << waveRect.width()
                       << " waveform columns drawn";
    EXPECT_GT(columnsDifferingFrom(grab, sceneRect(title), QColor(0, 0, 0)), 10) << "no text in the title";

    // A second of the paused deck, then the click.
    QTest::qWait(1000);
    EXPECT_FALSE(isOn("/Engine/Deck1/Deck/Play"));
    const int before = position();
    // The file's growth serves as the clock: at 8 bytes per stereo float frame, a size of 352864
    // gives (352864 - 64) / 8 = 44100 frames. It must be read right before the click.
    const qint64 clickFrame = (QFileInfo(wavPath).size() - 64) / 8;
    click(view(), play);
    EXPECT_TRUE(waitFor([this] { return isOn("/Engine/Deck1/Deck/Play"); }));
    // The switch being on does not show that the deck runs; the advancing position does.
    EXPECT_TRUE(waitFor([&] { return position() > before + 44100; }, 10000)) << before << " -> " << position();
    // Gives the recording time to reach past the end of the loud range, 2.5 seconds after the
    // click.
    QTest::qWait(3000);

    app.reset(); // the null device closes its file
    WavFile wav;
    ASSERT_TRUE(wav.read(wavPath));
    ASSERT_GT(wav.rate, 0);
    // Both ranges keep clear of the click, since its frame is an estimate. At a rate of 44100,
    // quiet ends 4410 frames before it, and loud runs from 22050 to 110250 frames after it.
    const double quiet = wav.rmsDb(0, clickFrame - wav.rate / 10);
    const double loud = wav.rmsDb(clickFrame + wav.rate / 2, clickFrame + 5 * wav.rate / 2);
    EXPECT_LT(quiet, -90.0) << "before the click";
    EXPECT_GE(loud, -30.0) << "after the click";
    // Guards the quiet check, which an empty range would pass: with more than half a second
    // recorded, at least 0.4 seconds are left to measure.
    EXPECT_GT(clickFrame, wav.rate / 2) << "too little recorded before the click";
}

TEST_F(DefaultSkinChild, DISABLED_NoQmlWarnings)
{
    loadTrack();
    QQuickItem* play = item(QStringLiteral("Deck1Play"));
    ASSERT_TRUE(play);
    click(view(), play);
    ASSERT_TRUE(waitFor([this] { return isOn("/Engine/Deck1/Deck/Play"); }));
    QTest::qWait(10000);

    // The skin again, through a new view.
    QPointer<QQuickItem> old = rootItem();
    // Item pointers fetched earlier, such as play, must not be used after this. The guarded
    // pointer old turns null when the former root is destroyed, which tells the new scene from the
    // old one.
    app->gui()->reloadQML();
    // Outside a running event loop the old view's deferred deletion is
    // delivered by hand, as the loop would.
    ASSERT_TRUE(waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !old && rootItem() && item(QStringLiteral("Deck1Play"));
        },
        30000));

    // Preferences opened and closed from the master bar.
    QQuickItem* preferences = item(QStringLiteral("PreferencesDialog"));
    // Looked up after the reload, so that both belong to the new view.
    QQuickItem* setup = item(QStringLiteral("ShowPreferences"));
    ASSERT_TRUE(preferences && setup);
    click(view(), setup);
    ASSERT_TRUE(waitFor([&] { return preferences->isVisible(); }));
    // Opening the dialog by mouse does not by itself guarantee the keyboard focus that Escape
    // needs.
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    QTest::keyClick(view(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !preferences->isVisible(); }));
    // The dialog being hidden is not enough: the property that shows it must be off as well, or
    // the two would disagree.
    EXPECT_FALSE(isOn("/GUI/ShowPreferences"));

    // A load into the playing deck asks first; "No" keeps the track.
    auto warn = leaf("/Engine/Preferences/WarnDeckPlaying")->translator<StringListTranslator>();
    // Where the choice "Ask" is missing, the setting stays as it is, and the wait for a message
    // box below decides the case.
    if (warn && warn->indexOf("Ask") >= 0)
        warn->setIndex(warn->indexOf("Ask"));
    ASSERT_TRUE(scanfixtures::taggedTone(folder.filePath(QStringLiteral("other.wav")),
                                         scanfixtures::Tags(QStringLiteral("A"), QStringLiteral("Other")), 44100));
    setText("/Engine/Deck1/Deck/TrackName", folder.filePath(QStringLiteral("other.wav")));
    ZorletScriptRoot* root = app->gui()->scriptRoot();
    ASSERT_TRUE(waitFor([&] { return !root->messageBoxes().isEmpty(); }));
    DeclarativeDialog* box = root->messageBoxes().first();
    QQuickItem* no = nullptr;
    // Repeated because the box's scene may not be there at first. Buttons are numbered from 0 and
    // the search stops at the first missing number. The label on a direct child picks the button,
    // so their order does not matter.
    ASSERT_TRUE(waitFor([&] {
        QQuickItem* boxRoot = box->view()->rootObject();
        for (int i = 0; boxRoot && !no; ++i) {
            QQuickItem* button = quicktree::find(boxRoot, QStringLiteral("MessageBoxButton%1").arg(i));
            if (!button)
                break;
            for (QQuickItem* child : button->childItems())
                if (child->property("text").toString() == QStringLiteral("No"))
                    no = button;
        }
        return no != nullptr;
    }));
    click(box->view(), no);
    EXPECT_TRUE(waitFor([&] { return root->messageBoxes().isEmpty(); }));
    // Leaves time for an unwanted load to show itself before the track is checked.
    QTest::qWait(500);
    // The path property was overwritten with other.wav above, so it must have been put back to the
    // old path, not just left alone.
    EXPECT_EQ(text("/Engine/Deck1/Deck/TrackName"), trackPath);
    EXPECT_EQ(text("/Engine/Deck1/Deck/SongName"), QStringLiteral("Skin Title"));

    // Read at the very end, so that warnings from every step, the first load included, are
    // counted.
    const QStringList warnings = takeQmlWarnings();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Named items (objectName) that are shown, each with its rectangle cut to
// the clipping items above it (a list's rows scrolled out of it show
// nothing).
struct NamedItem
{
    // Not owned; valid as long as the scene is not rebuilt.
    QQuickItem* item;
    QRectF rect;
};

// Walks the tree depth first. The clip is passed by value, so narrowing it affects this item and
// those below it but not its siblings.
void collectNamed(QQuickItem* item, QRectF clip, QList<NamedItem>& out)
{
    // A hidden or fully transparent item takes its whole subtree with it, as on screen.
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // With a list clipping to heights 0 to 100, a row at 120 to 140 ends up with an empty
    // rectangle.
    if (item->clip())
        clip = clip.intersected(rect);
    if (!item->objectName().isEmpty())
        out << NamedItem{item, rect.intersected(clip)}; // what shows of it
    // Items without a name are not reported, but their children are still searched.
    for (QQuickItem* child : item->childItems())
        collectNamed(child, clip, out);
}

// Strict: an item is not its own ancestor, so callers that accept the item itself must compare it
// separately.
bool isAncestor(QQuickItem* a, QQuickItem* b)
{
    for (QQuickItem* p = b->parentItem(); p; p = p->parentItem())
        if (p == a)
            return true;
    return false;
}

// Returns one line per fault: a named item without size, one reaching outside the window, or two
// unrelated ones covering each other. An empty list means that the layout holds.
QStringList layoutFaults(QQuickItem* root)
{
    QList<NamedItem> named;
    const QRectF window(0, 0, root->width(), root->height());
    // The starting clip is far larger than the window. Clipping to the window itself would cut off
    // any overhang, and the outside check below could not find it.
    for (QQuickItem* child : root->childItems())
        collectNamed(child, window.adjusted(-1e6, -1e6, 1e6, 1e6), named);
    QStringList faults;
    for (const NamedItem& n : named) {
        // Uses the item's own size, not the clipped rectangle, so rows scrolled out of a list are
        // not reported here.
        if (n.item->width() < 1 || n.item->height() < 1)
            faults << QStringLiteral("%1 has no room (%2 x %3)")
                          .arg(n.item->objectName())
                          .arg(n.item->width())
                          .arg(n.item->height());
        if (n.rect.isEmpty())
            continue;
        // Half a pixel of slack for fractional layouts: in a window 1920 wide, a right edge at
        // 1920.4 passes and one at 1921 does not.
        if (!window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(n.rect))
            faults << QStringLiteral("%1 lies outside the window").arg(n.item->objectName());
    }
    for (int i = 0; i < named.size(); ++i) {
        // Starting at i + 1 looks at each pair once and leaves out an item paired with itself.
        for (int j = i + 1; j < named.size(); ++j) {
            const NamedItem& a = named.at(i);
            const NamedItem& b = named.at(j);
            // A child naturally lies over its parent, so nested items are no fault at any depth.
            if (a.rect.isEmpty() || b.rect.isEmpty() || isAncestor(a.item, b.item) || isAncestor(b.item, a.item))
                continue;
            const QRectF overlap = a.rect.intersected(b.rect);
            // Both directions must exceed the slack: neighbours sharing a strip 0.2 pixels wide
            // pass, however tall it is.
            if (overlap.width() > 0.5 && overlap.height() > 0.5)
                faults << QStringLiteral("%1 lies over %2").arg(a.item->objectName(), b.item->objectName());
        }
    }
    return faults;
}

TEST_F(DefaultSkinChild, DISABLED_LayoutAndKeys)
{
    // The larger size comes last and stays in force for the rest of the case.
    for (const QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
        app->gui()->setFixedUISize(size.width(), size.height());
        ASSERT_TRUE(waitFor([&] { return rootItem()->size() == QSizeF(size); })) << size.width();
        QTest::qWait(100);
        saveArtefact(view()->grabFramebuffer(), QStringLiteral("DefaultSkin-%1x%2.png").arg(size.width()).arg(size.height()));
        const QStringList faults = layoutFaults(rootItem());
        // A non-fatal check, so faults at the first size do not hide those at the second.
        EXPECT_TRUE(faults.isEmpty()) << size.width() << "x" << size.height() << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }

    // Tab walks the preferences' controls and comes round again.
    leaf("/GUI/ShowPreferences")->translator<TwoStateTranslator>()->setOn(true);
    QQuickItem* preferences = item(QStringLiteral("PreferencesDialog"));
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(waitFor([&] { return preferences->isVisible(); }));
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    QQuickWindow* window = rootItem()->window();
    QList<QQuickItem*> visited;
    // The limit of 40 ends the walk if no item comes up twice.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(view(), Qt::Key_Tab);
        QQuickItem* focus = window->activeFocusItem();
        ASSERT_TRUE(focus) << "Tab left no item with the focus";
        EXPECT_TRUE(focus == preferences || isAncestor(preferences, focus))
            << "Tab left the preferences for " << focus->objectName().toStdString();
        // The first repeated item closes the round, so the list holds distinct stops and its
        // length can be checked below.
        if (visited.contains(focus))
            break;
        visited << focus;
    }
    EXPECT_GE(visited.size(), 3) << "Tab stopped on too few controls";
    // The preferences must be closed before the deck keys are tried, as they hold the keyboard
    // focus.
    QTest::keyClick(view(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !preferences->isVisible(); }));

    // The preset keyboard mapping: Q plays and pauses deck 1, E raises its
    // pitch, Right moves the crossfader.
    loadTrack();
    QWidget* keys = view();
    // Starting values are read before any key is sent; the checks ask for a rise, not for a
    // certain step.
    const float speed = value("/Engine/Deck1/Deck/Speed");
    const float crossfader = value("/Engine/Master/Crossfader");
    QTest::keyClick(keys, Qt::Key_Q);
    EXPECT_TRUE(waitFor([this] { return isOn("/Engine/Deck1/Deck/Play"); }));
    const int started = position();
    EXPECT_TRUE(waitFor([&] { return position() > started + 22050; }, 10000));
    QTest::keyClick(keys, Qt::Key_E);
    EXPECT_TRUE(waitFor([&] { return value("/Engine/Deck1/Deck/Speed") > speed; }));
    QTest::keyClick(keys, Qt::Key_Right);
    EXPECT_TRUE(waitFor([&] { return value("/Engine/Master/Crossfader") > crossfader; }));
    // Pausing again also means that the jump checked below comes from the click and not from
    // playback.
    QTest::keyClick(keys, Qt::Key_Q);
    EXPECT_TRUE(waitFor([this] { return !isOn("/Engine/Deck1/Deck/Play"); }));

    // A click on the overview's last quarter moves deck 1 there.
    QQuickItem* overview = item(QStringLiteral("Deck1Overview"));
    ASSERT_TRUE(overview);
    const QRect overviewRect = sceneRect(overview);
    const int before = position();
    // With a left edge at 100 and a width of 800, the click lands at x = 700. The deck must move
    // on by more than 441000, far beyond a small nudge.
    QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(overviewRect.left() + overviewRect.width() * 3 / 4, overviewRect.center().y()));
    EXPECT_TRUE(waitFor([&] { return position() > before + 10 * 44100; })) << before << " -> " << position();

    // A file dragged from the desktop onto deck 2 loads there.
    const QString dropped = folder.filePath(QStringLiteral("dropped.wav"));
    ASSERT_TRUE(scanfixtures::taggedTone(dropped, scanfixtures::Tags(QStringLiteral("B"), QStringLiteral("Dropped")),
                                         44100));
    // The drag events keep a pointer to this object, so it must outlive all three of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    const QPoint at = sceneRect(item(QStringLiteral("Deck2Waveform"))).center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    // Enter, move and drop are sent in the order a real drag has, since a drop target follows a
    // drag from its entry on. Each sendEvent returns after delivery, so the accepted flag can be
    // read at once.
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &move);
    EXPECT_TRUE(move.isAccepted()) << "deck 2 refused the file";
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &drop);
    EXPECT_TRUE(waitFor([this] { return text("/Engine/Deck2/Deck/SongName") == QStringLiteral("Dropped"); }, 30000));

    // Covers the resizes, keys, clicks and the drop together, so it has to stay behind them.
    const QStringList warnings = takeQmlWarnings();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
