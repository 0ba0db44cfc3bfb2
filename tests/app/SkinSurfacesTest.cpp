// The shipped default skin's effect choosers, snapshot strip and library
// activity in the running application: the whole program in this process (a
// temporary home, whatever audio device there is, an empty library) showing
// the shipped skin's own main scene from a copy of its folder, driven by
// QTest's mouse and checked by the state tree and by the view's picture.
// Every QML warning fails the test.

#include "IndexRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QuickItemTree.h"
#include "tests/support/SkinAppFixture.h"
#include "EventLoopWait.h"

#include "app/StartupSettings.h"
#include "app/ZorletApp.h"
#include "browser/BrowserDeclarativeItem.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "gui/ZorletDeclarativeView.h"
#include "gui/ZorletGUI.h"
#include "qml/DeclarativeDialog.h"
#include "qml/ZorletScriptRoot.h"
#include "resources/BuiltinResources.h"
#include "state/PathFunctions.h"
#include "state/StateMap.h"
#include "translators/ChildListTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Runs the whole application against a copy of the shipped skin and checks it from three sides:
// the leaves of the state tree, the properties of the QML items, and pixels grabbed from the view
// or the window. The usual path is to set leaves to a known start, send mouse, wheel or key
// events, let the event loop settle, and then compare. The application reads its language and
// folder from QSettings, so those are written before a start and removed after the stop. The
// language cases stop and start the application again inside one case, with a translator installed
// in between. A separate test without the application reads the German translation file directly.
class SkinSurfacesTest : public SkinAppTest
{
protected:
    // The order counts: the skin copy and the ApplicationPath setting must be in place before the
    // application starts, because the start is what reads them.
    void SetUp() override
    {
        // An ASSERT inside a helper leaves only that helper. The wrapper makes a failed copy end
        // SetUp too, so the application is not started without its skin folder.
        ASSERT_NO_FATAL_FAILURE(useSkinCopy());
        // The program's own folder, as main stores it: the translations lie there.
        QSettings().setValue(QStringLiteral("ApplicationPath"),
                             applicationPathSetting(QFileInfo(QStringLiteral(VESKLIN_BINARY)).path()));
        // As the last statement this needs no wrapper: a fatal failure inside it still counts for
        // the test, and GoogleTest then skips the test's body.
        startApp(DesignSize::Fixed);
    }

    // The application stops first, so that nothing it does while running or closing comes after
    // the settings are removed. Some cases have already stopped it themselves, so this also runs
    // with no application left. The base class's own clean-up comes last.
    void TearDown() override
    {
        stopApp();
        QSettings().remove(QStringLiteral("Language"));
        QSettings().remove(QStringLiteral("ApplicationPath"));
        SkinAppTest::TearDown();
    }

    // Turns the wheel over the middle of an item. A delta of 120 is one notch of a common mouse
    // wheel, positive for up (away from the hand) and negative for down.
    void wheel(QQuickItem* target, int delta)
    {
        // Scene coordinates serve as the view's own coordinates here; only the global position
        // needs mapping.
        const QPoint at = sceneRect(target).center().toPoint();
        QWheelEvent event(QPointF(at), gui->view()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers at once, so the handlers have run when it returns. The settle after
        // it is for what they set going, such as a scroll or a binding.
        QCoreApplication::sendEvent(gui->view()->quickWindow(), &event);
        settle();
    }
    // The picture is in device pixels, which on a scaled display are more than the scene's units.
    // A caller that looks up a point has to scale it first.
    QImage picture() { return gui->view()->grabFramebuffer(); }

    // Chooses the language of that name in the preferences, by the mouse and
    // the keys, and closes them again.
    void pickLanguage(const QString& name)
    {
        vyr::ref_ptr<StringListTranslator> language = leaf("/GUI/SelectLanguage")->translator<StringListTranslator>();
        ASSERT_TRUE(language);
        // indexOf gives -1 for a name that is not listed. The check below stops there and prints
        // the entries that are, instead of stepping through the list by a wrong count.
        const int wanted = language->entries().indexOf(name);
        ASSERT_GE(wanted, 0) << language->entries().join('|').toStdString();

        // The preferences have to be open and on the tab with the language choice before its box
        // can be clicked, hence the settle and the tab click ahead of the search for the choice.
        trigger(leaf("/GUI/ShowPreferences"));
        settle();
        click(item(QStringLiteral("PreferencesTab1")));
        QQuickItem* choice = item(QStringLiteral("PreferencesLanguage"));
        ASSERT_NE(choice, nullptr);
        click(quicktree::find(choice, QStringLiteral("PreferencesChoiceBox")));
        // The open list marks the chosen entry, or the first when none is.
        const int steps = wanted - std::max(0, language->index());
        // The sign of steps gives the key and its size the number of presses. From entry 0 to
        // entry 1 it is one Down, from 1 to 0 one Up. With nothing chosen the index is -1, which
        // max turns into 0, so entry 1 is again one Down. With 0 steps Return alone confirms the
        // marked entry.
        for (int i = 0; i < std::abs(steps); ++i)
            QTest::keyClick(gui->view(), steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(gui->view(), Qt::Key_Return);
        settle();
        // The program says that the language applies at the next start; the
        // notice's button lets the choice through.
        ASSERT_TRUE(waitFor([&] { return gui->scriptRoot()->messageBoxes().size() == 1; }));
        // The dialog is deleted once it is answered. QPointer turns null at that moment, which the
        // wait after the click uses as the sign that the box is gone; a plain pointer would
        // dangle.
        QPointer<DeclarativeDialog> box(gui->scriptRoot()->messageBoxes().first());
        // The box can be in the list before its view has loaded the QML, so the button is looked
        // for only once there is a root object.
        ASSERT_TRUE(waitFor([&] { return box && box->view() && box->view()->rootObject(); }));
        QQuickItem* close = quicktree::find(box->view()->rootObject(), QStringLiteral("MessageBoxButton0"));
        ASSERT_NE(close, nullptr);
        // The box has a view and a scene of its own. The click goes to that view, at the button's
        // place in that scene, and not to the main view.
        QTest::mouseClick(box->view(), Qt::LeftButton, Qt::NoModifier, sceneRect(close).center().toPoint());
        ASSERT_TRUE(waitFor([&] { return box.isNull(); }));
        settle();
        EXPECT_EQ(language->index(), wanted);
        // The notice is gone by now, so Escape reaches the preferences and closes them, leaving
        // the main scene free for the rest of the case.
        QTest::keyClick(gui->view(), Qt::Key_Escape);
        settle();
    }

    // Presses a button leaf the way a finger does: on, then off again at once, with no turn of the
    // event loop in between. Ending at off lets the next call be a fresh press, which the loops
    // that add several snapshots need.
    static void trigger(const vyr::ref_ptr<Property>& p)
    {
        vyr::ref_ptr<TwoStateTranslator> t = p->translator<TwoStateTranslator>();
        ASSERT_TRUE(t);
        t->setOn(true);
        t->setOn(false);
    }
};

// The recorder is what proves the second half of the name: the final index alone would look the
// same if the chooser had stepped through other effects, each of them briefly loaded, on its way
// to the chosen one.
TEST_F(SkinSurfacesTest, EffectChooserPicksOneEffectFromItsListAndNoOtherOnTheWay)
{
    vyr::ref_ptr<StringListTranslator> effect =
        leaf("/Engine/Deck1/Mixer/FXRack/FX1/Effect")->translator<StringListTranslator>();
    ASSERT_TRUE(effect);
    const QStringList names = effect->entries();
    // The case picks index 3, so there must be at least four entries.
    ASSERT_GE(names.size(), 4);
    // Starting at 0 makes the pick of 3 a real change and leaves 1 and 2 in between, where a
    // stepping chooser would be noticed.
    effect->setIndex(0);
    settle();

    QQuickItem* chooser = item(QStringLiteral("Deck1FX1Effect"));
    ASSERT_NE(chooser, nullptr);
    QQuickItem* list = item(QStringLiteral("Deck1FX1EffectList"));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isVisible());

    IndexRecorder log(leaf("/Engine/Deck1/Mixer/FXRack/FX1/Effect"));
    settle();
    log.indexes.clear(); // the reset above, told at the engine's idle
    click(chooser);
    ASSERT_TRUE(list->isVisible());
    EXPECT_TRUE(log.indexes.empty()) << "opening the list chose an effect";
    // The list opens upwards, over the decks, not under the library.
    EXPECT_LE(sceneRect(list).bottom(), sceneRect(chooser).top() + 1);

    // The third entry: only it is written.
    const int pick = 3;
    QQuickItem* entry = nullptr;
    // An entry's item may come into being only after the list has opened, so it is waited for. The
    // assignment is also the condition: it is true once the pointer is not null.
    ASSERT_TRUE(settleUntil([&] { return (entry = item(QStringLiteral("Deck1FX1EffectEntry%1").arg(pick))); }));
    click(entry);
    EXPECT_EQ(effect->index(), pick);
    // Compares the whole log, not just its end. Stepping from 0 would have left 1, 2, 3 here
    // instead of the single 3.
    EXPECT_EQ(log.indexes, std::vector<int>({pick}));
    EXPECT_FALSE(list->isVisible());

    // Opening and closing again by the box changes nothing.
    click(chooser);
    EXPECT_TRUE(list->isVisible());
    click(chooser);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(log.indexes, std::vector<int>({pick}));

    // A click elsewhere closes the list, choosing nothing, and still acts
    // where it lands.
    vyr::ref_ptr<TwoStateTranslator> enable =
        leaf("/Engine/Deck1/Mixer/FXRack/FX2/Enable")->translator<TwoStateTranslator>();
    ASSERT_TRUE(enable);
    // Remembered because the case does not care how the switch starts out, only that the one click
    // that closes the list also flips it.
    const bool enabledBefore = enable->isOn();
    click(chooser);
    ASSERT_TRUE(list->isVisible());
    click(item(QStringLiteral("Deck1FX2Enable")));
    EXPECT_FALSE(list->isVisible());
    EXPECT_NE(enable->isOn(), enabledBefore);
    EXPECT_EQ(log.indexes, std::vector<int>({pick}));

    // The wheel over the box no longer walks through the effects.
    wheel(chooser, 120);
    // Both directions are tried, since entry 3 may be the last one, where a turn towards the end
    // could move nothing even if the wheel still worked.
    wheel(chooser, -120);
    EXPECT_EQ(log.indexes, std::vector<int>({pick}));
}

// Walks one effect slot through all its entries and reads the label after each. The label is
// filled from the leaf, so no list has to be opened for this.
TEST_F(SkinSurfacesTest, EveryEffectNameFitsItsChooserWhole)
{
    vyr::ref_ptr<StringListTranslator> effect =
        leaf("/Engine/Deck2/Mixer/FXRack/FX4/Effect")->translator<StringListTranslator>();
    ASSERT_TRUE(effect);
    QQuickItem* label = item(QStringLiteral("Deck2FX4EffectLabel"));
    ASSERT_NE(label, nullptr);
    const QStringList names = effect->entries();
    ASSERT_FALSE(names.isEmpty());
    // The index of the longest name so far, not its length. Starting at 0 is valid because the
    // list was just found not to be empty.
    int longest = 0;
    for (int i = 0; i < names.size(); ++i) {
        effect->setIndex(i);
        settle();
        const QString shown = label->property("text").toString();
        // An entry with an empty name is shown as a dash, so that the box does not look blank.
        EXPECT_EQ(shown, names.at(i).isEmpty() ? QStringLiteral("-") : names.at(i));
        // Neither cut with an ellipsis nor wider than the label.
        EXPECT_FALSE(label->property("truncated").toBool()) << names.at(i).toStdString();
        // Half a unit of slack takes up rounding in the text measurement.
        EXPECT_LE(label->property("contentWidth").toReal(), label->width() + 0.5) << names.at(i).toStdString();
        if (names.at(i).size() > names.at(longest).size())
            longest = i;
    }
    // The longest name is wider than the box at the scheme's size: the
    // label shrank it, and the whole name is drawn.
    effect->setIndex(longest);
    settle();
    // Guards the checks in the loop: if even the longest name fitted at full size, they would pass
    // without the label ever having to shrink. Length is counted in characters, as a simple
    // measure of which name is widest.
    EXPECT_GE(label->property("implicitWidth").toReal(), label->width()) << names.at(longest).toStdString();
}

// Makes more snapshots than the strip can show, then reaches the far end with the page button and
// the start with the wheel. What was visible on the way is collected, and the current and applied
// snapshots are checked to be unmoved.
TEST_F(SkinSurfacesTest, SnapshotStripPagesToEverySnapshotWithoutApplyingAny)
{
    vyr::ref_ptr<Property> add = leaf("/Engine/Snapshots/AddSnapshot");
    while (snapshotNames().size() < 24)
        trigger(add);
    // Taken once, after the adding is done. The order of this list is the reference for all checks
    // of position below.
    const QStringList names = snapshotNames();
    ASSERT_EQ(names.size(), 24);
    vyr::ref_ptr<IntegerTranslator> current = leaf("/Engine/Snapshots/CurrentSnapshot")->translator<IntegerTranslator>();
    ASSERT_TRUE(current);
    current->setValue(0);
    settle();
    const int currentBefore = current->value();

    QQuickItem* list = item(QStringLiteral("SnapshotList"));
    ASSERT_NE(list, nullptr);
    // A list view's content does not have to begin at 0; originX is where it does begin, so this
    // moves the strip to its true start.
    list->setProperty("contentX", list->property("originX"));
    settle();
    // A snapshot counts as shown only when it lies wholly inside the strip, with half a unit of
    // slack for rounding. A list view need not keep items for entries out of view, so a missing
    // item simply means not shown.
    auto shown = [&](const QString& name) {
        QQuickItem* snapshot = item("Snapshot_" + name);
        return snapshot && sceneRect(list).adjusted(-0.5, -0.5, 0.5, 0.5).contains(sceneRect(snapshot));
    };
    ASSERT_TRUE(shown(names.first()));
    ASSERT_FALSE(shown(names.last())) << "the strip is wide enough for all 24: nothing to page";

    // The strip keeps the list's order: each snapshot right of the one before.
    auto orderedOnScreen = [&] {
        // Starts far to the left of anything on screen, so the first snapshot found passes.
        // Snapshots without an item are skipped, and two at the same place count as out of order.
        qreal x = -1e9;
        for (const QString& name : names) {
            QQuickItem* snapshot = item("Snapshot_" + name);
            if (!snapshot)
                continue;
            const qreal left = sceneRect(snapshot).left();
            if (left <= x)
                return false;
            x = left;
        }
        return true;
    };
    EXPECT_TRUE(orderedOnScreen());

    // Forward pages until the last shows; each page shows ones not seen before.
    QQuickItem* forward = item(QStringLiteral("SnapshotPageForward"));
    QQuickItem* back = item(QStringLiteral("SnapshotPageBack"));
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isEnabled());
    // Collects every snapshot seen whole on some page. If a page moved on by more than the strip's
    // width, the last snapshot would still be reached, but the set would end up smaller than the
    // 24 names.
    QSet<QString> seen;
    for (const QString& name : names)
        if (shown(name))
            seen << name;
    int pages = 0;
    // The cap of 24 is enough even if a page brought only one new snapshot, and it ends the loop
    // if the button has no effect.
    while (!shown(names.last()) && pages < 24) {
        click(forward);
        ++pages;
        EXPECT_TRUE(orderedOnScreen());
        for (const QString& name : names)
            if (shown(name))
                seen << name;
    }
    EXPECT_TRUE(shown(names.last()));
    EXPECT_EQ(seen.size(), names.size()) << "a page skipped a snapshot";
    // At the far end only the way back is offered, the mirror of the start, where the back button
    // was disabled.
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_TRUE(back->isEnabled());

    // The wheel pages back to the start.
    for (int i = 0; i < 24 && !shown(names.first()); ++i)
        wheel(list, 120);
    EXPECT_TRUE(shown(names.first()));

    // Paging applied and selected nothing.
    EXPECT_EQ(current->value(), currentBefore);
    for (const QString& name : names) {
        // Looks at each snapshot's own state as well, since one could be applied without becoming
        // the current one. A snapshot without this translator counts as not applied.
        vyr::ref_ptr<TwoStateTranslator> applied =
            leaf("/Engine/Snapshots/List/" + name.toUtf8() + "/ActiveState")->translator<TwoStateTranslator>();
        EXPECT_FALSE(applied && applied->isOn()) << name.toStdString();
    }

    // A snapshot paged to can be pressed.
    while (!shown(names.last()))
        click(forward);
    click(item("Snapshot_" + names.last()));
    // Indexes start at 0, so the last of the 24 snapshots is number 23.
    EXPECT_EQ(current->value(), names.size() - 1);
}

// The page is two layers: a widget of the browser on top, which takes the mouse, and a QML list
// under it, which draws the rows. The case therefore sends its events to the widget and reads the
// results from the QML items and the state tree.
TEST_F(SkinSurfacesTest, LibrarySnapshotsPageListsTheSnapshotsAndAPressOnARowRecallsIt)
{
    vyr::ref_ptr<Property> add = leaf("/Engine/Snapshots/AddSnapshot");
    while (snapshotNames().size() < 3)
        trigger(add);
    settle();
    const QStringList names = snapshotNames();
    vyr::ref_ptr<IntegerTranslator> current = leaf("/Engine/Snapshots/CurrentSnapshot")->translator<IntegerTranslator>();
    vyr::ref_ptr<TwoStateTranslator> pageVisible =
        leaf("/Engine/Browser/SnapshotsPageVisible")->translator<TwoStateTranslator>();
    ASSERT_TRUE(current && pageVisible);
    // Starting at snapshot 0 makes the later press on row 1 show as a change of the current
    // snapshot.
    current->setValue(0);
    settle();

    QQuickItem* view = item(QStringLiteral("LibrarySnapshots"));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isVisible());

    // The "Snapshots" location chosen in the browser, as a click on its row does.
    auto* browser = qobject_cast<BrowserDeclarativeItem*>(gui->scriptRoot()->browserItem());
    ASSERT_TRUE(browser && browser->controller());
    ZorletBrowserController* controller = browser->controller();
    // Selects a location through the tree's current index, so the controller reacts to it as to a
    // selection by the user. Used once to enter the page and once to leave it.
    const auto choose = [&](const char* location) {
        controller->locationTree()->setCurrentIndex(
            controller->locationModel()->indexOfLocation(QLatin1String(location)));
        settle();
    };
    choose("/Snapshots/");
    ASSERT_TRUE(settleUntil([&] { return pageVisible->isOn() && view->isVisible(); }));

    // It lies under the browser's see-through page, and shows through it.
    QWidget* page = controller->snapshotsPage();
    ASSERT_TRUE(page->isVisible());
    // The page and the QML view are different widgets, so their positions are compared by way of
    // the window that holds both: from the page up to the window, then down into the view.
    const QRect pageInView(gui->view()->mapFrom(gui, page->mapTo(gui, QPoint(0, 0))), page->size());
    ASSERT_TRUE(settleUntil([&] {
        const QRectF shown = sceneRect(view);
        // QRect's right and bottom are the last pixel inside, QRectF's are the edge itself, hence
        // the extra 1. A page at x 100 and 300 wide has a right of 399, while the matching item
        // ends at 400: 400 - 399 - 1 is 0. Two units of difference are allowed on each side.
        return std::abs(shown.left() - pageInView.left()) <= 2 && std::abs(shown.right() - pageInView.right() - 1) <= 2
               && std::abs(shown.top() - pageInView.top()) <= 2
               && std::abs(shown.bottom() - pageInView.bottom() - 1) <= 2;
    })) << "page " << pageInView.x() << "," << pageInView.y() << " " << pageInView.width() << "x"
        << pageInView.height() << ", view " << sceneRect(view).x() << "," << sceneRect(view).y() << " "
        << sceneRect(view).width() << "x" << sceneRect(view).height();

    // One row per snapshot, in the list's order, each with its name; the
    // wheel on the page scrolls to the last.
    EXPECT_EQ(view->property("count").toInt(), names.size());
    // The same rule as for the strip: a row counts only when it lies wholly inside the list, and
    // one without an item is not shown.
    const auto shownRow = [&](const QString& name) {
        QQuickItem* row = item("LibrarySnapshot_" + name);
        return row && row->isVisible()
               && sceneRect(item(QStringLiteral("LibrarySnapshotList"))).adjusted(-0.5, -0.5, 0.5, 0.5).contains(
                   sceneRect(row));
    };
    ASSERT_TRUE(shownRow(names.first()));
    // The rows must go downwards in the order of the names. The loop ends at the first row out of
    // view, so it compares just the unbroken run that is on screen.
    qreal y = -1;
    for (const QString& name : names) {
        if (!shownRow(name))
            break;
        EXPECT_GT(sceneRect(item("LibrarySnapshot_" + name)).top(), y) << name.toStdString();
        y = sceneRect(item("LibrarySnapshot_" + name)).top();
        QQuickItem* label = item("LibrarySnapshotName_" + name);
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->property("text").toString().isEmpty()) << name.toStdString();
    }
    // The whole window, the browser widget included, shows the first row
    // through the page (a point of the row beside its labels).
    {
        QQuickItem* row = item("LibrarySnapshot_" + names.first());
        QQuickItem* latchOfRow = item("LibrarySnapshotLatch_" + names.first());
        ASSERT_TRUE(row && latchOfRow);
        // Three units left of the latch button and at half the row's height: inside the row, but
        // on plain background where neither text nor button is drawn.
        const QPoint inView(int(sceneRect(latchOfRow).left()) - 3, int(sceneRect(row).center().y()));
        // The rows reach the window with a later frame than their items.
        QColor shown;
        // The result is not used, because the comparison after the loop repeats the test and
        // reports both colours when it fails.
        settleUntil([&] {
            const QImage window = gui->grab().toImage();
            // The grabbed image is in device pixels, so the point is scaled by the image's ratio:
            // at a ratio of 2, the point (300, 200) of the window is pixel (600, 400).
            shown = QColor(window.pixel(gui->view()->mapTo(gui, inView) * window.devicePixelRatio()));
            return shown == row->property("color").value<QColor>();
        });
        EXPECT_EQ(shown, row->property("color").value<QColor>()) << "the browser hides the snapshots page";
    }
    const QPoint pageMiddle(page->width() / 2, page->height() / 2);
    // Turns down one notch at a time and stops as soon as the last row shows, so a list that fits
    // without scrolling gets no turn at all. The number of rows caps the attempts.
    for (int i = 0; i < names.size() && !shownRow(names.last()); ++i) {
        QWheelEvent turn(QPointF(pageMiddle), page->mapToGlobal(pageMiddle), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(page, &turn);
        settle();
    }
    EXPECT_TRUE(shownRow(names.last())) << "the wheel did not reach the last snapshot";
    for (int i = 0; i < names.size() && !shownRow(names.first()); ++i) {
        QWheelEvent turn(QPointF(pageMiddle), page->mapToGlobal(pageMiddle), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(page, &turn);
        settle();
    }
    // The presses below aim at the second row's place on screen, so it must be in view after
    // scrolling back.
    ASSERT_TRUE(shownRow(names.at(1)));

    // Pressed through the browser's page: the snapshot becomes the current
    // one and is applied while the button is held.
    const QString chosen = names.at(1);
    vyr::ref_ptr<TwoStateTranslator> applied =
        leaf("/Engine/Snapshots/List/" + chosen.toUtf8() + "/ActiveState")->translator<TwoStateTranslator>();
    vyr::ref_ptr<TwoStateTranslator> latch =
        leaf("/Engine/Snapshots/List/" + chosen.toUtf8() + "/Latch")->translator<TwoStateTranslator>();
    ASSERT_TRUE(applied && latch);
    // Turns the middle of a QML item into a point of the page widget, the reverse of the way used
    // above for the page's outline. It returns a value, so it cannot use ASSERT; a missing item is
    // reported by EXPECT and gives the point (0, 0).
    const auto onPage = [&](const QString& name) {
        QQuickItem* target = item(name);
        EXPECT_NE(target, nullptr) << name.toStdString();
        const QPoint inView = target ? sceneRect(target).center().toPoint() : QPoint();
        return page->mapFrom(gui, gui->view()->mapTo(gui, inView));
    };
    // Worked out once and used for all later presses, which holds as long as the list is not
    // scrolled in between.
    const QPoint rowPoint = onPage("LibrarySnapshot_" + chosen);
    // Press and release are sent apart, so that the state while the button is down can be seen. A
    // single click would be over before the check.
    QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, rowPoint);
    EXPECT_TRUE(settleUntil([&] { return applied->isOn(); })) << "held, the snapshot was not applied";
    EXPECT_EQ(current->value(), 1);
    QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, rowPoint);
    EXPECT_TRUE(settleUntil([&] { return !applied->isOn(); })) << "released, the snapshot stayed applied";

    // Latched from its row, a press keeps it applied and the next releases it.
    EXPECT_FALSE(latch->isOn());
    QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, onPage("LibrarySnapshotLatch_" + chosen));
    ASSERT_TRUE(settleUntil([&] { return latch->isOn(); }));
    QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, rowPoint);
    EXPECT_TRUE(settleUntil([&] { return applied->isOn(); }));
    // The click above holds both press and release, and the wait may already end on the effect of
    // the press. Settling first lets the release take effect, so the next check tells a latched
    // snapshot from one that is merely held.
    settle();
    EXPECT_TRUE(applied->isOn()) << "a latched snapshot went off at the release";
    QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, rowPoint);
    EXPECT_TRUE(settleUntil([&] { return !applied->isOn(); }));

    // Another location takes the page away again.
    choose("/Database/");
    EXPECT_TRUE(settleUntil([&] { return !pageVisible->isOn() && !view->isVisible(); }));
}

TEST_F(SkinSurfacesTest, LibraryPanelShowsAnalysisAddingAndBusyAndHidesThemWhenIdle)
{
    QQuickItem* activity = item(QStringLiteral("LibraryActivity"));
    ASSERT_NE(activity, nullptr);
    EXPECT_FALSE(activity->isVisible());
    QQuickItem* search = item(QStringLiteral("LibrarySearch"));
    ASSERT_NE(search, nullptr);
    // Kept for the end of the case, where the search field must have exactly this width again.
    const qreal searchWidthIdle = search->width();

    vyr::ref_ptr<StringTranslator> info =
        leaf("/Engine/Browser/BrowserAnalyzeProgressInfo")->translator<StringTranslator>();
    ASSERT_TRUE(info);
    ExternalControllerTranslator* progress =
        ExternalControllerTranslator::of(leaf("/Engine/Browser/BrowserAnalyzeProgress")->translator().get());
    ASSERT_NE(progress, nullptr);
    vyr::ref_ptr<IntegerTranslator> busy = leaf("/Engine/Browser/Busy")->translator<IntegerTranslator>();
    ASSERT_TRUE(busy);

    // Sets the three leaves that the panel watches directly, so no real analysis or library work
    // is needed and the figures are known.
    progress->setValue(0.5f, 0, 0);
    info->setString(QStringLiteral("Analyzing One.wav (1/2 - 50%)"));
    busy->setValue(2);
    settle();
    ASSERT_TRUE(activity->isVisible());
    // The activity display takes its room from the search field, which therefore gets narrower
    // while something is going on.
    EXPECT_LT(search->width(), searchWidthIdle);
    QQuickItem* analysis = item(QStringLiteral("LibraryAnalysisProgress"));
    QQuickItem* fill = item(QStringLiteral("LibraryAnalysisProgressFill"));
    QQuickItem* busyLabel = item(QStringLiteral("LibraryBusy"));
    ASSERT_NE(analysis, nullptr);
    ASSERT_NE(fill, nullptr);
    ASSERT_NE(busyLabel, nullptr);
    EXPECT_TRUE(analysis->isVisible());
    // The bar has a border of one unit on each side, so the fill has the width less 2 to grow in.
    // At a progress of 0.5 a bar 102 wide has a fill of 50.
    EXPECT_NEAR(fill->width(), (analysis->width() - 2) / 2, 1.0);
    EXPECT_TRUE(busyLabel->isVisible());
    EXPECT_EQ(busyLabel->property("text").toString(), QStringLiteral("Busy (2)"));
    EXPECT_FALSE(item(QStringLiteral("LibraryAddingProgress"))->isVisible());

    // On screen: the bar's filled half in the fill's colour, the rest not.
    const QImage shot = picture();
    const QColor fillColor = fill->property("color").value<QColor>();
    const QRectF filled = sceneRect(fill);
    const QRectF bar = sceneRect(analysis);
    // Pixels of the picture per unit of the scene, worked out from the two widths, so that it
    // holds on a scaled display too.
    const qreal ratio = shot.width() / rootItem()->width();
    // Takes a point of the scene and gives its colour in the picture. Going through QColor drops
    // the alpha value, so both sides of the comparisons below are opaque colours.
    auto at = [&](qreal x, qreal y) { return QColor(shot.pixel(int(x * ratio), int(y * ratio))).rgb(); };
    EXPECT_EQ(at(filled.left() + 2, filled.bottom() - 2), fillColor.rgb());
    // Four units from the right end, well beyond a fill that reaches only half way. Without this
    // check a bar painted full would pass.
    EXPECT_NE(at(bar.right() - 4, bar.bottom() - 2), fillColor.rgb());

    // Folder adding joins it.
    vyr::ref_ptr<TwoStateTranslator> adding =
        leaf("/Engine/Browser/BrowserAddingProgressVisible")->translator<TwoStateTranslator>();
    ASSERT_TRUE(adding);
    adding->setOn(true);
    settle();
    EXPECT_TRUE(item(QStringLiteral("LibraryAddingProgress"))->isVisible());

    // All done: the panel is as it was.
    adding->setOn(false);
    // Each source of activity is taken back in turn; the display goes away only when none of them
    // is left.
    progress->setValue(0.0f, 0, 0);
    info->setString(QString());
    busy->setValue(0);
    settle();
    EXPECT_FALSE(activity->isVisible());
    EXPECT_EQ(search->width(), searchWidthIdle);
}

} // namespace

namespace {

// While the field is edited, its text and the leaf's value part ways: typing changes the field
// alone, and Return hands the text to the leaf and ends the editing.
TEST_F(SkinSurfacesTest, GigTimerTakesATypedDurationCountsItDownAndResets)
{
    vyr::ref_ptr<StringTranslator> time = leaf("/Engine/GigTimer/TimeValue")->translator<StringTranslator>();
    vyr::ref_ptr<TwoStateTranslator> editing = leaf("/Engine/GigTimer/IsEditing")->translator<TwoStateTranslator>();
    vyr::ref_ptr<TwoStateTranslator> counting = leaf("/Engine/GigTimer/IsCounting")->translator<TwoStateTranslator>();
    ASSERT_TRUE(time && editing && counting);
    QQuickItem* field = item(QStringLiteral("GigTimerTime"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), time->string());

    click(field);
    EXPECT_TRUE(editing->isOn());
    // Selects the old text, so that the typing replaces it instead of being added to it.
    QTest::keyClick(gui->view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(gui->view(), QStringLiteral("01:30"));
    settle();
    // Typing is not a duration yet: the tree keeps the old text.
    EXPECT_NE(time->string(), QStringLiteral("01:30"));
    QTest::keyClick(gui->view(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(editing->isOn());
    // The text is hours and minutes. Once the count runs it gains seconds and drops below the full
    // minute, to 01:29:59 and so on, which is what the wait for the beginning 01:29: relies on.
    // Read as minutes and seconds it could not start that way.
    EXPECT_EQ(time->string(), QStringLiteral("01:30"));

    click(item(QStringLiteral("GigTimerStart")));
    EXPECT_TRUE(counting->isOn());
    // The count-down shows in the box: an hour and up to thirty minutes.
    ASSERT_TRUE(settleUntil([&] { return time->string().startsWith(QStringLiteral("01:29:")); }))
        << time->string().toStdString();
    EXPECT_EQ(field->property("text").toString(), time->string());

    click(item(QStringLiteral("GigTimerReset")));
    EXPECT_FALSE(counting->isOn());
}

// "KeyTempoLock" on lets the key follow the tempo; a lit KEY reads as "the
// key is kept".
TEST_F(SkinSurfacesTest, KeyButtonIsLitWhileTempoChangesKeepTheKey)
{
    vyr::ref_ptr<TwoStateTranslator> keyFollowsTempo =
        leaf("/Engine/Deck1/Deck/KeyTempoLock")->translator<TwoStateTranslator>();
    ASSERT_TRUE(keyFollowsTempo);
    QQuickItem* key = item(QStringLiteral("Deck1KeyLock"));
    ASSERT_NE(key, nullptr);
    // The checks below read the two clicks as on and then off, so they need the leaf to start at
    // off.
    ASSERT_FALSE(keyFollowsTempo->isOn());
    EXPECT_TRUE(key->property("lit").toBool());
    click(key);
    EXPECT_TRUE(keyFollowsTempo->isOn());
    EXPECT_FALSE(key->property("lit").toBool());
    click(key);
    EXPECT_FALSE(keyFollowsTempo->isOn());
    EXPECT_TRUE(key->property("lit").toBool());
}

TEST_F(SkinSurfacesTest, HyperFxPadPicksASlotAndHoldsTheTouchWhilePressed)
{
    vyr::ref_ptr<StringListTranslator> slot =
        leaf("/Engine/HyperFX/HyperFXControlFX")->translator<StringListTranslator>();
    vyr::ref_ptr<TwoStateTranslator> touch =
        leaf("/Engine/HyperFX/HyperFXControlTouch")->translator<TwoStateTranslator>();
    ASSERT_TRUE(slot && touch);
    // Pins the number of entries, since the case picks one by its index and expects a fixed name
    // for it.
    ASSERT_EQ(slot->entries().size(), 17);
    slot->setIndex(0);
    settle();

    IndexRecorder log(leaf("/Engine/HyperFX/HyperFXControlFX"));
    settle();
    // The recorder may still be told of the reset to 0 above after it was made. Settling and then
    // clearing leaves only what the clicks write.
    log.indexes.clear();
    QQuickItem* chooser = item(QStringLiteral("HyperFXSlot"));
    ASSERT_NE(chooser, nullptr);
    click(chooser);
    QQuickItem* list = item(QStringLiteral("HyperFXSlotList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    // From the top bar the list drops down, inside the window.
    EXPECT_GE(sceneRect(list).top(), sceneRect(chooser).bottom() - 1);
    EXPECT_LE(sceneRect(list).bottom(), rootItem()->height());
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (entry = item(QStringLiteral("HyperFXSlotEntry6"))); }));
    click(entry);
    // The index and the name are both checked, so a change in the order of the entries fails here
    // even though the click itself worked.
    EXPECT_EQ(slot->string(), QStringLiteral("Deck 2 FX 2"));
    EXPECT_EQ(log.indexes, std::vector<int>({6}));
    EXPECT_EQ(item(QStringLiteral("HyperFXSlotLabel"))->property("text").toString(), QStringLiteral("Deck 2 FX 2"));

    QQuickItem* pad = item(QStringLiteral("HyperFXTouch"));
    ASSERT_NE(pad, nullptr);
    const QPoint centre = sceneRect(pad).center().toPoint();
    // Held down across a settle, because the touch leaf is on only for as long as the button is.
    QTest::mousePress(gui->view(), Qt::LeftButton, Qt::NoModifier, centre);
    settle();
    EXPECT_TRUE(touch->isOn());
    QTest::mouseRelease(gui->view(), Qt::LeftButton, Qt::NoModifier, centre);
    settle();
    EXPECT_FALSE(touch->isOn());
    for (const char* knob : {"HyperFXParam", "HyperFXMix"})
        EXPECT_NE(item(QLatin1String(knob)), nullptr) << knob;
}

TEST_F(SkinSurfacesTest, TimecodePageChoosesEachInputsMediumAndShowsItsFigures)
{
    trigger(leaf("/GUI/ShowPreferences"));
    settle();
    click(item(QStringLiteral("PreferencesTab3")));
    QQuickItem* page = item(QStringLiteral("PreferencesTimecodePage"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());

    // The number in the leaf's path and the one at the end of the item's name belong together:
    // choice 3 on the page writes the type of control 3.
    vyr::ref_ptr<StringListTranslator> type =
        leaf("/Engine/Preferences/CalibrationControl3/ControlType")->translator<StringListTranslator>();
    ASSERT_TRUE(type);
    // With a start at 0 the two Down presses below lead to index 2.
    type->setIndex(0);
    settle();
    QQuickItem* choice = item(QStringLiteral("PreferencesTimecodeType3"));
    ASSERT_NE(choice, nullptr);
    click(quicktree::find(choice, QStringLiteral("PreferencesChoiceBox")));
    QTest::keyClick(gui->view(), Qt::Key_Down);
    QTest::keyClick(gui->view(), Qt::Key_Down);
    QTest::keyClick(gui->view(), Qt::Key_Return);
    settle();
    EXPECT_EQ(type->index(), 2);
    for (const char* name : {"PreferencesTimecodeLeadIn1", "PreferencesTimecodeThreshold4"})
        EXPECT_TRUE(item(QLatin1String(name))->property("usable").toBool()) << name;

    vyr::ref_ptr<StringTranslator> velocity =
        leaf("/Engine/Preferences/CalibrationControl2/Velocity")->translator<StringTranslator>();
    ASSERT_TRUE(velocity);
    // A value put into control 2 alone. It must turn up in the second figures text and not in the
    // first, which shows that the rows are not mixed up.
    velocity->setString(QStringLiteral("1.012"));
    settle();
    EXPECT_TRUE(item(QStringLiteral("PreferencesTimecodeFigures2"))->property("text").toString().contains("1.012"));
    EXPECT_FALSE(item(QStringLiteral("PreferencesTimecodeFigures1"))->property("text").toString().contains("1.012"));
}

} // namespace

namespace {

// Every message of a translation file: its context, source and translation,
// and whether lupdate left it unfinished.
struct Message
{
    QString context, source, translation;
    bool unfinished = false;
};

// Reads the file as a stream and adds a message when its translation element comes, as the last
// part it needs. A file that cannot be opened gives an empty list, and broken XML ends the loop
// with what was read so far; the caller's check of the count is what notices either.
std::vector<Message> readTranslation(const QString& path)
{
    std::vector<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            // A context's name stands before its messages, so it is remembered and given to each
            // message that follows until the next name.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starts from an empty message, so that one without a source text does not keep the
            // text of the message before.
            message = Message();
            message.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            // Vanished is the mark for a text that the sources no longer hold. It counts as
            // unfinished here, so such leftovers fail the test as well.
            message.unfinished = type == QLatin1String("unfinished") || type == QLatin1String("vanished");
            // Must come after the type has been read: readElementText moves the reader on to the
            // closing tag, where the attributes are no longer to be had.
            message.translation = xml.readElementText();
            messages.push_back(message);
        }
    }
    return messages;
}

TEST(TranslationTest, TheGermanTranslationCoversEveryUserTextOfTheSourcesAndTheSkin)
{
    // The build's copy, which lupdate has just brought up to date with the
    // sources: a text it found untranslated is marked unfinished.
    const QString folder = QFileInfo(QStringLiteral(VESKLIN_BINARY)).path();
    const std::vector<Message> messages =
        readTranslation(folder + QStringLiteral("/translations-source/Vesklin_2_0_de_DE.ts"));
    // Without this an empty or unreadable file would pass, since the loop below would have nothing
    // to check.
    ASSERT_GT(messages.size(), 100u);
    QSet<QString> contexts;
    for (const Message& m : messages) {
        contexts << m.context;
        EXPECT_FALSE(m.unfinished) << m.context.toStdString() << ": " << m.source.toStdString();
        EXPECT_FALSE(m.translation.isEmpty()) << m.context.toStdString() << ": " << m.source.toStdString();
        // Every place marker of the text survives in the translation.
        for (const char* marker : {"%1", "%2", "%3", "%4"})
            EXPECT_EQ(m.source.contains(QLatin1String(marker)), m.translation.contains(QLatin1String(marker)))
                << m.context.toStdString() << ": " << m.source.toStdString();
    }
    // The skin's files and the program's classes both.
    for (const char* context : {"PreferencesDialog", "LibraryPanel", "SnapshotStrip", "ZorletGUI", "ZorletApp", "Browser"})
        EXPECT_TRUE(contexts.contains(QLatin1String(context))) << context;
    // The .ts file is only the source of the translation; the program loads the compiled .qm file,
    // so that one has to exist too.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/translations/Vesklin_2_0_de_DE.qm")));
}

TEST_F(SkinSurfacesTest, ChoosingGermanInThePreferencesShowsTheSkinAndTheProgramInGermanAtTheNextStart)
{
    // The helper's ASSERTs leave only the helper, so the wrapper is what ends the case when the
    // language could not be chosen.
    ASSERT_NO_FATAL_FAILURE(pickLanguage(QStringLiteral("Deutsch")));
    EXPECT_EQ(QSettings().value(QStringLiteral("Language")).toString(), QStringLiteral("de_DE"));

    // The next start, as main makes it: the stored language's translation.
    app.reset();
    QSettings settings;
    const QString translations = applicationSubPath(QStringLiteral("translations"));
    // The language passed in differs from the stored one on purpose: getting de_DE back shows that
    // the user's choice goes first.
    const QString chosen = chooseLanguage(settings, translations, QStringLiteral("en_US"));
    EXPECT_EQ(chosen, QStringLiteral("de_DE"));
    QTranslator translator;
    ASSERT_TRUE(translator.load(translationFileName(translations, chosen)));
    // Installed before the start, because the skin's texts are translated as its QML is loaded. A
    // translator that came later would leave them in English.
    QCoreApplication::installTranslator(&translator);
    startApp(DesignSize::Fixed);
    settle();
    // One text from the program's classes, then several from the skin's files: the two are looked
    // up under different contexts, and either could fail alone.
    EXPECT_EQ(QCoreApplication::translate("ZorletGUI", "Yes"), QStringLiteral("Ja"));
    EXPECT_EQ(item(QStringLiteral("SnapshotAdd"))->property("text").toString(), QStringLiteral("Neu"));
    trigger(leaf("/GUI/ShowPreferences"));
    settle();
    EXPECT_EQ(item(QStringLiteral("PreferencesTab2"))->property("text").toString(), QStringLiteral("Mischen"));
    EXPECT_EQ(item(QStringLiteral("PreferencesClose"))->property("text").toString(), QStringLiteral("Schließen"));
    app.reset();
    // Only after the application is gone, so that it ran with one language to its end. The
    // translator is a local object and must not stay installed past this case.
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(SkinSurfacesTest, EnglishIsListedBesideGermanAndChoosingItBringsEnglishBackAtTheNextStart)
{
    // A German user's program: German chosen at an earlier start.
    stopApp();
    // SetUp has already started the application once. It is stopped before the setting is written,
    // so that the new start finds German as an earlier choice.
    QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de_DE"));
    ASSERT_NO_FATAL_FAILURE(startApp(DesignSize::Fixed));
    vyr::ref_ptr<StringListTranslator> language = leaf("/GUI/SelectLanguage")->translator<StringListTranslator>();
    ASSERT_TRUE(language);
    // Compares the whole list, so both the order and the absence of other languages count. German
    // is entry 0 and English entry 1, which makes the choice below a single Down.
    EXPECT_EQ(language->entries(), QStringList({QStringLiteral("Deutsch"), QStringLiteral("English")}));
    EXPECT_EQ(language->string(), QStringLiteral("Deutsch"));

    ASSERT_NO_FATAL_FAILURE(pickLanguage(QStringLiteral("English")));
    EXPECT_EQ(QSettings().value(QStringLiteral("Language")).toString(), QStringLiteral("en_US"));

    // The next start, as main makes it: English's translation, which only
    // names the language, leaves every text as the program writes it.
    stopApp();
    QSettings settings;
    const QString translations = applicationSubPath(QStringLiteral("translations"));
    // The reverse of the German case: German is passed in and English is stored, so en_US shows
    // that English is a real choice and not just what is left when nothing is set.
    const QString chosen = chooseLanguage(settings, translations, QStringLiteral("de_DE"));
    EXPECT_EQ(chosen, QStringLiteral("en_US"));
    QTranslator translator;
    // The load must succeed even though this file holds hardly any text; it is what makes English
    // a language like the others.
    ASSERT_TRUE(translator.load(translationFileName(translations, chosen)));
    QCoreApplication::installTranslator(&translator);
    startApp(DesignSize::Fixed);
    settle();
    EXPECT_EQ(leaf("/GUI/SelectLanguage")->translator<StringListTranslator>()->string(), QStringLiteral("English"));
    // Without a translation for a text, translate gives the text itself back, so Yes stays Yes.
    EXPECT_EQ(QCoreApplication::translate("ZorletGUI", "Yes"), QStringLiteral("Yes"));
    trigger(leaf("/GUI/ShowPreferences"));
    settle();
    EXPECT_EQ(item(QStringLiteral("PreferencesTab2"))->property("text").toString(), QStringLiteral("Mixing"));
    // The same order as in the German case: first the application, then the translator it ran
    // with.
    stopApp();
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
