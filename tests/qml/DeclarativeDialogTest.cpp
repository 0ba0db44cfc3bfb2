/*
 * Exercises DeclarativeDialog through real QML scenes: what the scene can see of the dialog, how
 * it closes and is deleted, how button shortcuts turn into results, which keyboard state calls
 * activation causes, and how sizes are limited. The fixture writes each scene to a file, opens a
 * dialog over it and keeps a QPointer, because a dialog deletes itself after closing. That
 * deletion is deferred, so tests call deleteClosed() before they check that a dialog is gone.
 * RecordingBox replaces the answer to shortcuts with one that only notes who sent it.
 */
#include "QmlTestHarness.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QShortcut>
#include <QShortcutEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// A box as the main window makes one: its own answer to the shortcuts.
class RecordingBox : public DeclarativeDialog
{
public:
    RecordingBox(ZorletScriptRoot* root, const QString& file) : DeclarativeDialog(nullptr, root, file, false, "Box", nullptr, true) {}
    using DeclarativeDialog::addButtonShortcuts;
    // sender() is meaningful only while a signal is being delivered to this object, so it has to
    // be read here and not later.
    void returnValue() override { senders << sender(); }
    QList<QObject*> senders;
};

class DeclarativeDialogTest : public QmlTest
{
protected:
    // A dialog over a skin file with this QML; deleted at the end unless gone.
    DeclarativeDialog* open(const QByteArray& qml, QObject* caller = nullptr, bool loadNow = true)
    {
        // The running number gives each scene its own file, so a second dialog in a test does not
        // load the first one's scene.
        const QString file = h.writeSkinFile(QStringLiteral("Dialog%1.qml").arg(++m_files), qml);
        auto* dialog = new DeclarativeDialog(nullptr, h.root(), file, false, "First title", caller, loadNow);
        m_dialogs << dialog;
        return dialog;
    }
    QObject* scene(DeclarativeDialog* dialog) const { return dialog->view()->rootObject(); }
    // Closing only posts the deletion, and Qt holds such events back until control returns to an
    // event loop. The tests run none, so they send the events themselves.
    static void deleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void TearDown() override
    {
        // Dialogs that have already deleted themselves are null here, and deleting null does
        // nothing. The rest go before the base class is torn down, since they were built on the
        // harness's root object.
        for (const QPointer<DeclarativeDialog>& d : qAsConst(m_dialogs))
            delete d.data();
        QmlTest::TearDown();
    }

    QList<QPointer<DeclarativeDialog>> m_dialogs;
    int m_files = 0;
};

// Copies the context properties into properties of the root item, where C++ can read them. The
// bindings stay live, so they also show later changes of title or caller.
const QByteArray contextScene = R"(import QtQuick 2.0
Item {
    width: 120; height: 80
    property QtObject zorlet: Zorlet
    property QtObject dialog: Dialog
    property QtObject window: Window
    property string title: Title
    property string caller: Caller ? Caller.objectName : "none"
}
)";

TEST_F(DeclarativeDialogTest, QmlSeesTheRootItselfTheTitleAndTheCaller)
{
    QObject caller;
    caller.setObjectName("browser");
    DeclarativeDialog* dialog = open(contextScene, &caller);
    QObject* item = scene(dialog);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("zorlet").value<QObject*>(), h.root());
    EXPECT_EQ(item->property("dialog").value<QObject*>(), dialog);
    // Dialog and Window are two names for the same object.
    EXPECT_EQ(item->property("window").value<QObject*>(), dialog);
    EXPECT_EQ(item->property("title").toString(), "First title");
    EXPECT_EQ(item->property("caller").toString(), "browser");
    EXPECT_EQ(dialog->windowTitle(), "First title");
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(dialog->view()->resizeMode(), QQuickWidget::SizeRootObjectToView);
    EXPECT_EQ(dialog->view()->focusPolicy(), Qt::StrongFocus);

    // A box sets its own context first and loads afterwards.
    DeclarativeDialog* later = open(contextScene, nullptr, false);
    // With loadNow false the view has no root object until loadSource() is called.
    EXPECT_EQ(scene(later), nullptr);
    later->loadSource();
    ASSERT_NE(scene(later), nullptr);
    EXPECT_EQ(scene(later)->property("caller").toString(), "none");
}

TEST_F(DeclarativeDialogTest, NewCallerReachesTheBindingsAndTheWindowTitleStays)
{
    auto first = std::make_unique<QObject>();
    first->setObjectName("first");
    DeclarativeDialog* dialog = open(contextScene, first.get());
    QObject* item = scene(dialog);
    {
        QObject second;
        second.setObjectName("second");
        dialog->setCaller(&second);
        EXPECT_EQ(item->property("caller").toString(), "second");
        // The old caller going changes nothing any more.
        first.reset();
        EXPECT_EQ(item->property("caller").toString(), "second");
    }
    // The caller went before the dialog: QML sees null, not a dead object.
    EXPECT_EQ(item->property("caller").toString(), "none");
    dialog->setTitle("Second title");
    EXPECT_EQ(item->property("title").toString(), "Second title");
    // setTitle() changes what QML sees as Title; the window keeps the title from its construction.
    EXPECT_EQ(dialog->windowTitle(), "First title");
}

TEST_F(DeclarativeDialogTest, EscapeClosesOnlyWhileNoChildHasTheKeys)
{
    DeclarativeDialog* dialog = open(contextScene);
    QSignalSpy killed(dialog, &DeclarativeDialog::killMe);
    dialog->show();
    dialog->setChildHasFocus(true);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::keyClick(dialog, Qt::Key_Return);
    // Carries out a deletion that a wrongly accepted key would have posted, so the check below
    // would find the pointer null.
    deleteClosed();
    ASSERT_FALSE(m_dialogs.last().isNull());
    EXPECT_TRUE(dialog->isVisible());

    dialog->setChildHasFocus(false);
    QTest::keyClick(dialog, Qt::Key_Return);
    // Return leaves the dialog open even when no child has the keys; only Escape closes it.
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The object still exists between closing and the deferred deletion. These state checks must
    // come before deleteClosed(), after which the pointer dangles.
    EXPECT_TRUE(dialog->isClosing());
    EXPECT_FALSE(dialog->isVisible());
    deleteClosed();
    EXPECT_TRUE(m_dialogs.last().isNull());
    EXPECT_EQ(killed.size(), 1);
}

TEST_F(DeclarativeDialogTest, ClosingFromQmlDeletesTheDialogAndSaysSoOnce)
{
    DeclarativeDialog* dialog = open(R"(import QtQuick 2.0
Item { function quit() { Dialog.close() } }
)");
    DeclarativeDialog* seen = nullptr;
    int kills = 0;
    QObject::connect(dialog, &DeclarativeDialog::killMe, [&](DeclarativeDialog* me) {
        seen = me;
        ++kills;
    });
    dialog->show();
    // The scene closes the dialog that contains it. Because the deletion is deferred, the QML
    // function can return before its scene is destroyed.
    QMetaObject::invokeMethod(scene(dialog), "quit");
    deleteClosed();
    EXPECT_TRUE(m_dialogs.last().isNull());
    EXPECT_EQ(kills, 1);
    // Compares addresses only; the dialog is already deleted and must not be dereferenced.
    EXPECT_EQ(seen, dialog);

    // A dialog that was never shown goes the same way.
    DeclarativeDialog* hidden = open(contextScene);
    QSignalSpy killed(hidden, &DeclarativeDialog::killMe);
    hidden->close();
    EXPECT_TRUE(hidden->isClosing());
    deleteClosed();
    EXPECT_EQ(killed.size(), 1);
}

TEST_F(DeclarativeDialogTest, EachKeyOfAButtonGetsAShortcutToTheAnswer)
{
    auto* box = new RecordingBox(h.root(), h.writeSkinFile("MessageBox.qml", contextScene));
    m_dialogs << box;
    MessageBoxButton yes("Yes", {QKeySequence(Qt::Key_Y), QKeySequence(Qt::Key_Return)}, 1);
    // Fills yes.shortcuts in the order of yes.keys, which the loop below relies on.
    box->addButtonShortcuts(yes);
    ASSERT_EQ(yes.shortcuts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QShortcut* shortcut = yes.shortcuts[i];
        EXPECT_EQ(shortcut->key(), yes.keys[i]);
        EXPECT_EQ(shortcut->context(), Qt::WindowShortcut);
        EXPECT_EQ(shortcut->parent(), box);
        // Sending the event straight to the shortcut triggers it without an active window or a
        // real key press.
        QShortcutEvent event(shortcut->key(), shortcut->id());
        QCoreApplication::sendEvent(shortcut, &event);
    }
    EXPECT_EQ(box->senders, QList<QObject*>({yes.shortcuts[0], yes.shortcuts[1]}));
}

TEST_F(DeclarativeDialogTest, PlainDialogEndsWithTheValueOfTheButtonWhoseKeyWasPressed)
{
    struct Case
    {
        int button;
        int key;
        int expected;
    };
    // Both keys of Yes must give 1 and the single key of No must give 0, so the result belongs to
    // the button and not to the position of the key.
    for (const Case& c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{1, 0, 0}}) {
        auto* box = new RecordingBox(h.root(), h.writeSkinFile("MessageBox.qml", contextScene));
        m_dialogs << box;
        QList<MessageBoxButton> buttons{MessageBoxButton("Yes", {QKeySequence("Y"), QKeySequence("Return")}, 1),
                                        MessageBoxButton("No", {QKeySequence("N")}, 0)};
        // Taken by reference: the shortcuts are stored in the button, and a copy would leave the
        // list empty for the lookup below.
        for (MessageBoxButton& b : buttons)
            box->addButtonShortcuts(b);
        QSignalSpy finished(box, &QDialog::finished);
        box->show();
        // The base class's own answer, not the recording override.
        box->DeclarativeDialog::returnValue();
        EXPECT_TRUE(finished.isEmpty()) << "no shortcut sent it";
        QShortcut* shortcut = buttons[c.button].shortcuts[c.key];
        // With the box as context object, sender() inside returnValue() is the shortcut. The
        // qualified call bypasses the override, which would only record the sender and never
        // finish the dialog.
        QObject::connect(shortcut, &QShortcut::activated, box, [box] { box->DeclarativeDialog::returnValue(); });
        emit shortcut->activated();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished[0][0].toInt(), c.expected);
        EXPECT_TRUE(box->isClosing());
    }
}

TEST_F(DeclarativeDialogTest, ActivationRaisesTheDialogStateAndLeavingResetsIt)
{
    // A reference, so it also shows the calls made after this point, including the one from the
    // dialog's destruction.
    QStringList& calls = h.host().keyboardCalls;
    DeclarativeDialog* dialog = open(contextScene);
    const int id = h.host().lastKeyboardState;
    EXPECT_EQ(calls.last(), QStringLiteral("create Dialog %1").arg(id));
    QWidget other;
    other.show();
    // Drops the create call and whatever showing the other window caused, so the list compared
    // below starts with show().
    calls.clear();
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QApplication::setActiveWindow(&other);
    QApplication::setActiveWindow(dialog);
    dialog->hide();
    const QString raise = QStringLiteral("raise %1").arg(id), reset = QStringLiteral("reset %1").arg(id);
    // Hiding the active dialog also deactivates it: reset twice.
    EXPECT_EQ(calls, QStringList({raise, raise, reset, raise, reset, reset}));
    calls.clear();
    // The QPointer in m_dialogs becomes null with this, so TearDown() does not delete the dialog a
    // second time.
    delete dialog;
    EXPECT_TRUE(calls.contains(QStringLiteral("destroy %1").arg(id)));
}

TEST_F(DeclarativeDialogTest, SizesFromQmlStayWithinOnePixelAndTheScreen)
{
    DeclarativeDialog* dialog = open(R"(import QtQuick 2.0
Item { function size(w, h) { Dialog.adjustSize(w, h) } }
)");
    const QSize screen = dialog->screen()->availableSize();
    // Each side is limited on its own: the smallest int becomes 1 while 50 next to it stays, and
    // values beyond the screen end at its available size. The first row passes through unchanged,
    // which needs a screen of at least 300 by 200.
    const struct
    {
        int width, height;
        QSize expected;
    } cases[] = {
        {300, 200, QSize(300, 200)},
        {0, -5, QSize(1, 1)},
        {std::numeric_limits<int>::max(), 100000, screen},
        {std::numeric_limits<int>::min(), 50, QSize(1, 50)},
    };
    for (const auto& c : cases) {
        // Functions defined in QML take their parameters as QVariant, so plain int arguments would
        // not match.
        QMetaObject::invokeMethod(scene(dialog), "size", Q_ARG(QVariant, c.width), Q_ARG(QVariant, c.height));
        EXPECT_EQ(dialog->size(), c.expected) << c.width << " x " << c.height;
    }
}

} // namespace
