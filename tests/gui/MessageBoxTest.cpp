// The skin's message box: its context for the QML, the buttons' keys and a
// mouse click on a button, over the shipped skin's "MessageBox.qml".

#include "tests/support/QuickItemTree.h"
#include "GuiTestSupport.h"

#include "gui/ActionFilter.h"
#include "gui/DeclarativeMessageBox.h"
#include "qml/ZorletScriptRoot.h"
#include "state/UserMessages.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

namespace {

// The confirmation filters' button lists, as they build them.
struct FilterButtons : ActionFilter
{
    using ActionFilter::closeButtons;
    using ActionFilter::yesNoButtons;
};

// Each test gets its own ZorletGUI, and boxes are made through that window's script root, so
// nothing of the skin's QML is stubbed out here.
class MessageBoxTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test tries to open a
        // box the skin cannot show; TearDown still runs.
        ASSERT_TRUE(gui->scriptRoot()->canDisplayMessageBox());
    }
    void TearDown() override
    {
        // The window was built with the raw pointer from map.get(), so it goes before the base
        // fixture takes down its own state.
        gui.reset();
        GuiTest::TearDown();
    }

    // A shown, active box over the skin's "MessageBox.qml".
    DeclarativeMessageBox* open(const QList<MessageBoxButton>& buttons)
    {
        // Failures in this helper are EXPECTs, because ASSERT needs a function returning void. It
        // returns null if the dialog is missing or of another type, and callers must check for
        // that before using the box.
        DeclarativeDialog* made = gui->scriptRoot()->createMessageBox("Exclusive", "Warning", "Sure?", buttons);
        auto* box = qobject_cast<DeclarativeMessageBox*>(made);
        EXPECT_NE(box, nullptr);
        if (!box)
            return nullptr;
        EXPECT_EQ(box->view()->status(), QQuickWidget::Ready);
        // Window shortcuts fire only in the active window, so a key test would see no answer
        // without this activation and the wait after it.
        QApplication::setActiveWindow(box);
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));
        return box;
    }
    // The visual descendant of item with this object name.
    QVariant context(DeclarativeMessageBox* box, const char* name)
    {
        // An unset name gives an invalid QVariant, which converts to an empty string or 0. A check
        // against 0 or empty would therefore not tell a missing property from a set one.
        return box->view()->engine()->rootContext()->contextProperty(QString::fromLatin1(name));
    }

    // Set while the fixture is constructed, hence before SetUp builds the window. Being declared
    // ahead of gui, it is also destroyed after it.
    ScopedVariable skinsRoot{"ZORLET_GUI_SKINS_DIRECTORY", VESKLIN_SKINS_FOLDER};
    std::unique_ptr<ZorletGUI> gui;
};

TEST_F(MessageBoxTest, QmlSeesTypeMessageAndTheButtonsInOrder)
{
    DeclarativeMessageBox* box = open(FilterButtons::yesNoButtons());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(context(box, "Type").toString(), "Exclusive");
    EXPECT_EQ(context(box, "Message").toString(), "Sure?");
    EXPECT_EQ(context(box, "Title").toString(), "Warning");
    EXPECT_EQ(context(box, "ButtonNumber").toInt(), 2);
    EXPECT_EQ(context(box, "ButtonTextList").toStringList(), QStringList({"Yes", "No"}));
    // Values run parallel to the texts: index 0 is Yes with 1, index 1 is No with 0.
    EXPECT_EQ(context(box, "ButtonValueList").toList(), QVariantList({1, 0}));
    EXPECT_TRUE(box->isModal());
    // The shipped box sizes the window to its content.
    EXPECT_EQ(box->width(), 420);
    EXPECT_GT(box->height(), 100);
    EXPECT_EQ(box->view()->rootObject()->height(), box->height());
    EXPECT_EQ(box->thread(), QThread::currentThread());
    EXPECT_EQ(box->type(), "Exclusive");
    // Every key is a window shortcut of the box.
    const QList<MessageBoxButton> buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    // Three keys for Yes (Y, Enter, Return) and two for No (N, Escape), the same ones the key test
    // below presses.
    EXPECT_EQ(buttons[0].shortcuts.size(), 3);
    EXPECT_EQ(buttons[1].shortcuts.size(), 2);
    for (const MessageBoxButton& button : buttons)
        for (QShortcut* shortcut : button.shortcuts)
            EXPECT_EQ(shortcut->parent(), box);
}

TEST_F(MessageBoxTest, EachKeyEndsTheBoxOnceWithItsButtonsValue)
{
    struct Case
    {
        bool closeBox;
        Qt::Key key;
        int value;
    };
    // Value is the result expected from finished(). Enter and Return are separate Qt keys, so each
    // needs its own row.
    const Case cases[] = {
        {false, Qt::Key_Y, 1},     {false, Qt::Key_Enter, 1}, {false, Qt::Key_Return, 1},
        {false, Qt::Key_N, 0},     {false, Qt::Key_Escape, 0}, {true, Qt::Key_C, 1},
        {true, Qt::Key_Enter, 1},  {true, Qt::Key_Return, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "close box " << c.closeBox << ", key " << c.key);
        DeclarativeMessageBox* box = open(c.closeBox ? FilterButtons::closeButtons() : FilterButtons::yesNoButtons());
        ASSERT_NE(box, nullptr);
        // The box may be destroyed while a key is being handled, so the raw pointer must not be
        // used again without asking this guard.
        QPointer<DeclarativeMessageBox> alive(box);
        QSignalSpy finished(box, &QDialog::finished);
        QTest::keyClick(box, c.key);
        // A second key on the closing box answers nothing more.
        if (alive)
            QTest::keyClick(box, Qt::Key_Y);
        // Waiting for destruction before counting lets a late second finished() show up. With the
        // row for N, the first key gives 0 and the following Y would ask for 1; one signal
        // carrying 0 proves that Y was ignored.
        ASSERT_TRUE(runUntil([&] { return alive.isNull(); }));
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.value);
        EXPECT_TRUE(gui->scriptRoot()->messageBoxes().isEmpty());
    }
}

TEST_F(MessageBoxTest, AClickOnNoEndsTheBoxWithZero)
{
    DeclarativeMessageBox* box = open(FilterButtons::yesNoButtons());
    ASSERT_NE(box, nullptr);
    QPointer<DeclarativeMessageBox> alive(box);
    QSignalSpy finished(box, &QDialog::finished);
    // The object name's number counts from zero, so this is the second button, No.
    QQuickItem* no = quicktree::find(box->view()->rootObject(), "MessageBoxButton1");
    ASSERT_NE(no, nullptr);
    // The item's centre is relative to the item itself, while the click is sent to the whole view,
    // so the point is mapped to scene coordinates first.
    const QPoint centre = no->mapToScene(QPointF(no->width() / 2, no->height() / 2)).toPoint();
    QTest::mouseClick(box->view(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(runUntil([&] { return alive.isNull(); }));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
}

TEST_F(MessageBoxTest, AShortcutOfAnotherObjectAnswersNothing)
{
    DeclarativeMessageBox* box = open(FilterButtons::yesNoButtons());
    ASSERT_NE(box, nullptr);
    QSignalSpy finished(box, &QDialog::finished);
    // Called directly rather than through a signal, the slot has no button's shortcut as its
    // sender, so it has no value to finish with and the box stays open.
    QMetaObject::invokeMethod(box, "returnValue");
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(box->isVisible());
}

// Messages for the user posted from any layer (a track that did not load, a
// damaged file set aside) reach the skin's box at the window's idle pass,
// together, and the next ones wait until that box is closed.
TEST_F(MessageBoxTest, UserMessagesAreShownTogetherInOneBoxAtTheIdlePass)
{
    // Drops messages left by earlier code in this process; they would otherwise be joined into the
    // exact text compared below.
    vyr::takeUserMessages();
    vyr::postUserMessage("Deck A cannot load /music/a.mp3: the file is empty.");
    vyr::postUserMessage("Deck B cannot load /music/b.flac: the file is not there.");
    auto openBoxes = [] {
        QList<DeclarativeMessageBox*> boxes;
        // Top-level widgets include hidden ones, so the visibility check keeps a closed box still
        // awaiting deletion out of the count.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<DeclarativeMessageBox*>(w); box && box->isVisible())
                boxes << box;
        return boxes;
    };
    ASSERT_TRUE(openBoxes().isEmpty());
    gui->idle();
    QList<DeclarativeMessageBox*> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(context(boxes[0], "Message").toString(),
              "Deck A cannot load /music/a.mp3: the file is empty.\n"
              "Deck B cannot load /music/b.flac: the file is not there.");
    EXPECT_EQ(context(boxes[0], "ButtonTextList").toStringList(), QStringList({"Close"}));

    vyr::postUserMessage("The snapshot could not be saved.");
    // This pass must leave the new message queued: the count stays at one here, and the text
    // appears only in the box opened after the first is gone.
    gui->idle();
    EXPECT_EQ(openBoxes().size(), 1) << "a second box while the first is open";
    QPointer<DeclarativeMessageBox> first = boxes[0];
    first->close();
    // Plain processEvents() does not deliver deferred deletes outside a running event loop, so
    // they are sent explicitly. The limit of 100 rounds turns a box that is never deleted into a
    // failed assertion instead of a hang.
    for (int i = 0; i < 100 && !first.isNull(); ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(first.isNull());
    gui->idle();
    boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(context(boxes[0], "Message").toString(), "The snapshot could not be saved.");
    boxes[0]->close();
}

} // namespace
