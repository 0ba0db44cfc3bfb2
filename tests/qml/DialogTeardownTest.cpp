/*
 * Deletes the owner of an open dialog and checks that the request ends without an answer. The
 * tests open platform dialogs, QML dialogs or message boxes through ZorletScriptRoot or
 * ZorletFileDialog, delete the root, the chooser or the parent widget, and then look at what is
 * left. A QPointer shows whether a dialog is gone, while signal counters, a property preset to
 * "kept" and the host's recorded keyboard calls show what the deletion set off.
 */
#include "QmlTestHarness.h"

#include "qml/ZorletFileDialog.h"
#include "translators/StringTranslator.h"

#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// These run under AddressSanitizer too: whatever the user still has open
// when its owner goes must neither answer into freed memory nor outlive it.
class DialogTeardownTest : public QmlTest
{
protected:
    // Neither the property nor its translator is checked for null, so /Test/Target must hold a
    // string state by the time this is called.
    QString target() const { return h.map()->property("/Test/Target")->translator<StringTranslator>()->string(); }

    // True once a 10 ms timer has ticked a few times: the event loop runs on.
    static bool timersRunOn()
    {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        // About 30 ms are enough when the loop runs; the 10 s limit only turns a blocked loop into
        // a failure.
        return QTest::qWaitFor([&] { return ticks >= 3; }, 10000);
    }

    RecordingDialogFactory dialogs;
};

TEST_F(DialogTeardownTest, OpenDialogsLetTheProgramRunAndGoUnansweredWithTheRoot)
{
    // The rows all aim at the same property, so an answer from whichever request would overwrite
    // "kept".
    const struct
    {
        const char* name;
        std::function<void(ZorletScriptRoot*)> ask;
    } cases[] = {
        {"save", [](ZorletScriptRoot* r) { r->setSaveFileName("/Test/Target", "*.wav", ""); }},
        {"open", [](ZorletScriptRoot* r) { r->setOpenFileName("/Test/Target", "", ""); }},
        {"folder", [](ZorletScriptRoot* r) { r->setExistingDirectory("/Test/Target", true, true, nullptr); }},
        {"text", [](ZorletScriptRoot* r) { r->textDialogToProperty("/Test/Target", "Name"); }},
    };
    h.createProperty("/Test/Target", makeStringState("kept"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own root because it ends by deleting it. The host lives on the stack
        // and outlasts the root, so its recorded calls can still be read afterwards.
        FakeScriptHost host(h.map());
        host.folder = h.folder();
        auto* root = new ZorletScriptRoot(h.map(), &host);
        c.ask(root);
        QPointer<QDialog> open = dialogs.open();
        ASSERT_FALSE(open.isNull()) << "the slot returned with the dialog open";
        EXPECT_TRUE(root->isPlatformDialogOpen());
        EXPECT_TRUE(timersRunOn());
        // The event loop has run since the ASSERT, so the pointer is tested again before it is
        // used.
        EXPECT_TRUE(open && open->isVisible());

        // Drops the calls recorded while opening; the list compared below then holds only what the
        // deletion causes.
        host.keyboardCalls.clear();
        delete root;
        // Looked at before events are processed: the dialog must go within the delete itself, not
        // by a deferred deletion.
        EXPECT_TRUE(open.isNull());
        QmlHarness::processEvents();
        EXPECT_EQ(target(), "kept");
        EXPECT_EQ(host.folder, h.folder());
        EXPECT_EQ(host.keyboardCalls, QStringList{"destroy 1"});
    }
}

TEST_F(DialogTeardownTest, FileDialogObjectGoesWithoutASignal)
{
    auto* chooser = new ZorletFileDialog;
    int answers = 0;
    // Connected without a context object, so a signal emitted from the chooser's own destructor
    // would still be counted.
    QObject::connect(chooser, &ZorletFileDialog::finished, [&] { ++answers; });
    chooser->getOpenFileName();
    QPointer<QDialog> open = dialogs.open();
    ASSERT_FALSE(open.isNull());
    EXPECT_TRUE(timersRunOn());
    delete chooser;
    EXPECT_TRUE(open.isNull());
    QmlHarness::processEvents();
    EXPECT_EQ(answers, 0);
}

TEST_F(DialogTeardownTest, RootTakesItsDialogsAndEveryMessageBoxAlongWithoutAnAnswer)
{
    h.writeSkinFile("MessageBox.qml", "import QtQuick 2.0\nItem {}\n");
    h.writeSkinFile("Settings.qml", "import QtQuick 2.0\nItem {}\n");
    FakeScriptHost host(h.map());
    host.skinFolder = h.host().skinFolder;
    auto* root = new ZorletScriptRoot(h.map(), &host);
    root->createDialog("Settings.qml", "", false, true, nullptr, false);
    QPointer<DeclarativeDialog> dialog = root->dialogs().value(0);
    QList<MessageBoxButton> yesNo{MessageBoxButton("Yes", {QKeySequence("Y")}, 1),
                                  MessageBoxButton("No", {QKeySequence("N")}, 0)};
    int answers = 0;
    QList<QPointer<DeclarativeDialog>> boxes;
    // Two boxes are asked for in a row, and only the first is visible afterwards. The deletion
    // therefore meets one box on screen and one that is still hidden.
    for (const char* type : {"Exclusive", "Info"}) {
        DeclarativeDialog* box = root->createMessageBox(type, "Quit?", "Really?", yesNo);
        ASSERT_NE(box, nullptr);
        QObject::connect(box, &QDialog::finished, [&] { ++answers; });
        boxes << box;
    }
    ASSERT_TRUE(dialog && boxes[0]->isVisible() && !boxes[1]->isVisible());

    delete root;
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(boxes[0].isNull());
    EXPECT_TRUE(boxes[1].isNull());
    QmlHarness::processEvents();
    EXPECT_EQ(answers, 0);
    // "All", the dialog's and both boxes' "Dialog" states are gone.
    EXPECT_EQ(host.keyboardCalls.filter("destroy").size(), 4);
}

TEST_F(DialogTeardownTest, FolderDialogTakenAlongByItsParentEndsUnanswered)
{
    h.createProperty("/Test/Target", makeStringState("kept"));
    // Here the dialog belongs to a plain widget, so it goes while the root that asked for it lives
    // on and has to clear its own state.
    auto* parent = new QWidget;
    h.root()->setExistingDirectory("/Test/Target", false, true, parent);
    ASSERT_NE(dialogs.open(), nullptr);
    delete parent;
    EXPECT_FALSE(h.root()->isPlatformDialogOpen());
    // The first recorded call is left out by mid(1); the raise and the reset must follow in this
    // order.
    EXPECT_EQ(h.host().keyboardCalls.mid(1), QStringList({"raise 1", "reset 1"}));
    // The next request is taken, and its answer goes where it was asked for.
    h.root()->textDialogToProperty("/Test/Other", "Name");
    ASSERT_TRUE(dialogs.answerText("typed"));
    EXPECT_EQ(target(), "kept");
    EXPECT_EQ(h.map()->property("/Test/Other")->translator<StringTranslator>()->string(), "typed");
}

} // namespace
