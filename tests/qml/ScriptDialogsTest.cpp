/*
 * Exercises the calls with which a skin's scripts open windows: dialogs built from skin files,
 * queued message boxes, and the platform's file, folder and text dialogs. Skin files are written
 * through the harness first, because names are resolved against the skin folder. A platform
 * dialog's call returns before the user answers; the test fetches the open dialog from the
 * recording factory, answers or cancels it, and then reads the result from a map property, a
 * signal or the fake host's records. Closed windows go by deferred deletion, so tests call
 * deleteClosed() before they check what is left.
 */
#include "QmlTestHarness.h"
#include "tests/support/LogCapture.h"

#include "qml/ZorletFileDialog.h"
#include "state/StateTypes.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

// Title and Caller are names that the dialog puts into the QML context. Binding them to properties
// lets a test read from C++ what the scene sees, and a missing caller shows as "none".
const QByteArray contextScene = R"(import QtQuick 2.0
Item {
    width: 120; height: 80
    property string title: Title
    property string caller: Caller ? Caller.objectName : "none"
}
)";

class ScriptDialogsTest : public QmlTest
{
protected:
    // Closing a dialog only posts its deletion. Delivering the posted deletions here, for all
    // objects because the receiver is null, destroys closed windows at a point the test chooses.
    static void deleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // The marker text keeps a property without a string translator apart from one that holds an
    // empty string.
    QString textOf(const char* path) const
    {
        vyr::ref_ptr<StringTranslator> t = h.map()->property(path)->translator<StringTranslator>();
        return t ? t->string() : QStringLiteral("<no text>");
    }
    // The debug lines beginning with start that the test's capture holds.
    static QStringList debugLines(const char* start)
    {
        // Finds the running capture by itself, so a test has to create its LogCapture before the
        // calls whose lines it wants; without one the list is empty. The start is used as a
        // regular expression, so special characters in it would count as such.
        const LogCapture* log = LogCapture::active();
        return log ? log->of(QtDebugMsg).filter(QRegularExpression(QStringLiteral("^") + start)) : QStringList();
    }
    // These are entries as the fake host records them in keyboardCalls. The tests expect a raise
    // followed by a reset for a platform dialog that was shown and answered.
    QString allRaise() const { return QStringLiteral("raise 1"); }
    QString allReset() const { return QStringLiteral("reset 1"); }

    // Supplies the platform dialogs during a test: open() gives the one waiting for an answer, and
    // shown counts those that have appeared.
    RecordingDialogFactory dialogs;
};

// ---------------------------------------------------------------- skin dialogs

TEST_F(ScriptDialogsTest, TwoRequestsForOneFileShareAWindowWithTheNewTitleAndCaller)
{
    const QString file = h.writeSkinFile("Settings.qml", contextScene);
    QObject first, second;
    first.setObjectName("first");
    second.setObjectName("second");
    LogCapture log;
    // The values after the title are, in order, modality, whether to open over a parent, that
    // parent, and whether to create the window without showing it. The last one is true here, so
    // the dialog is in the list but not visible. The checks in the next test bear out the same
    // order.
    h.root()->createDialogWithCaller("Settings.qml", "One", false, false, nullptr, true, &first);
    ASSERT_EQ(h.root()->dialogs().size(), 1);
    DeclarativeDialog* dialog = h.root()->dialogs()[0];
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->qmlFile(), file);
    EXPECT_FALSE(dialog->isModal());

    // This request asks for a modal window and for it to be shown. The existing window takes over
    // the title, the caller and the visibility, but not the modality.
    h.root()->createDialogWithCaller("Settings.qml", "Two", true, false, nullptr, false, &second);
    ASSERT_EQ(h.root()->dialogs(), QList<DeclarativeDialog*>{dialog});
    // The same root object is read again after the third request, so a new title or caller has to
    // arrive through the bindings, without the scene being loaded anew.
    QObject* item = dialog->view()->rootObject();
    EXPECT_EQ(item->property("title").toString(), "Two");
    EXPECT_EQ(item->property("caller").toString(), "second");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal()) << "a reused dialog keeps its modality";
    EXPECT_EQ(debugLines("Created new Dialog"), QStringList{"Created new Dialog ... " + file});
    EXPECT_EQ(debugLines("Opened existing Dialog"), QStringList{"Opened existing Dialog ... " + file});

    // createDialog is the same without a caller.
    h.root()->createDialog("Settings.qml", "Three", false, false, nullptr, false);
    EXPECT_EQ(h.root()->dialogs().size(), 1);
    EXPECT_EQ(item->property("caller").toString(), "none");
}

TEST_F(ScriptDialogsTest, DialogsOpenOverTheParentTheScriptAsksFor)
{
    h.writeSkinFile("A.qml", contextScene);
    h.writeSkinFile("B.qml", contextScene);
    h.writeSkinFile("C.qml", contextScene);
    QWidget widget;
    QObject plain;
    // Three ways to choose the parent: a widget is used as it is, an object that is not a widget
    // gives way to the host's window, and in the last call the widget is ignored because no parent
    // is asked for.
    h.root()->createDialog("A.qml", "", false, true, &widget, true);
    h.root()->createDialog("B.qml", "", false, true, &plain, true);
    h.root()->createDialog("C.qml", "", true, false, &widget, true);
    const QList<DeclarativeDialog*>& open = h.root()->dialogs();
    ASSERT_EQ(open.size(), 3);
    EXPECT_EQ(open[0]->parentWidget(), &widget);
    EXPECT_EQ(open[1]->parentWidget(), &h.host().window);
    EXPECT_EQ(open[2]->parentWidget(), nullptr);
    EXPECT_TRUE(open[2]->isModal());
    // The first dialog is a child of the local widget, so the dialogs are closed and deleted while
    // that widget still exists.
    h.root()->closeAndRemoveDialogs();
    deleteClosed();
}

TEST_F(ScriptDialogsTest, ClosingEmptiesTheListAndAClosedDialogIsNeverReused)
{
    h.writeSkinFile("Settings.qml", contextScene);
    h.writeSkinFile("SplashScreen.qml", contextScene);
    h.root()->createDialog("Settings.qml", "", false, false, nullptr, false);
    // This name differs from the written file in case alone. The test needs a file system that
    // tells cases apart; elsewhere the request would open a second dialog here.
    h.root()->createDialog("splashscreen.QML", "", false, false, nullptr, true);
    ASSERT_EQ(h.root()->dialogs().size(), 1) << "names are exact on this file system";
    h.root()->createDialog("SplashScreen.qml", "", false, false, nullptr, false);
    ASSERT_EQ(h.root()->dialogs().size(), 2);
    // A QPointer turns null when its dialog is destroyed, which is how the test later tells a
    // deleted window from one merely closed.
    QPointer<DeclarativeDialog> settings = h.root()->dialogs()[0];

    h.root()->closeAndRemoveSplashScreen();
    deleteClosed();
    EXPECT_EQ(h.root()->dialogs(), QList<DeclarativeDialog*>{settings.data()});

    // Asked again right after closing: a new window, not the one going.
    settings->close();
    // The closed window still waits for its deletion at this point. If the request found it by its
    // file, the new title would go to a window that the next line destroys.
    h.root()->createDialog("Settings.qml", "Again", false, false, nullptr, false);
    deleteClosed();
    EXPECT_TRUE(settings.isNull());
    ASSERT_EQ(h.root()->dialogs().size(), 1);
    EXPECT_TRUE(h.root()->dialogs()[0]->isVisible());

    LogCapture log;
    h.root()->closeAndRemoveDialogs();
    deleteClosed();
    EXPECT_TRUE(h.root()->dialogs().isEmpty());
    EXPECT_EQ(debugLines("Successfully removed dialog"), QStringList{"Successfully removed dialog"});
    // The list is already empty, and a null pointer matches no dialog, so this takes the path that
    // logs a failure.
    h.root()->removeDialog(nullptr);
    EXPECT_EQ(debugLines("Failed to remove dialog").size(), 1);
}

TEST_F(ScriptDialogsTest, FilesMissingOrOutsideTheSkinAreRefused)
{
    h.writeSkinFile("Inside.qml", contextScene);
    QDir(h.folder()).mkpath("skin/sub");
    h.writeSkinFile("sub/Nested.qml", contextScene);
    h.writeFile("outside.qml", contextScene);
    // The link lies in the skin folder but its target does not, so a check of the path's text
    // alone would accept it.
    QFile::link(h.folder() + "/outside.qml", h.folder() + "/skin/Link.qml");
    // A folder whose name ends like a QML file: that something exists under the name is not
    // enough, it has to be a file.
    QDir(h.folder()).mkpath("skin/Folder.qml");
    const QString skin = QDir::cleanPath(h.folder() + "/skin");

    // What counts is where a name ends up. "sub/../Inside.qml" leaves sub but stays in the skin
    // and is found, while "../outside.qml" names an existing file one level too high and is
    // refused. A leading slash does not change that, and an empty name finds nothing.
    const struct
    {
        const char* name;
        bool found;
    } cases[] = {
        {"Inside.qml", true},     {"sub/Nested.qml", true}, {"sub/../Inside.qml", true},
        {"Missing.qml", false},   {"../outside.qml", false}, {"Link.qml", false},
        {"Folder.qml", false},    {"", false},               {"/../outside.qml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = h.root()->skinFilePath(c.name);
        // The path keeps the name as it was written: "sub/../Inside.qml" is not shortened to
        // "Inside.qml". That is why the three accepted names lead to three dialogs below, although
        // two of them mean the same file.
        EXPECT_EQ(path, c.found ? skin + QDir::separator() + c.name : QString());
        LogCapture log;
        h.root()->createDialog(c.name, "", false, false, nullptr, true);
        const QStringList warnings = log.of(QtWarningMsg);
        if (c.found) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        } else {
            // The test calls createDialog, yet the warning carries the signature of
            // createDialogWithCaller, because the shorter call goes through the longer one.
            EXPECT_EQ(warnings, QStringList{QStringLiteral("GUI: ZorletScriptRoot::createDialogWithCaller(QString,"
                                                           "QString,bool,bool,QObject*,bool,QObject*) Can not "
                                                           "create dialog because %1 is missing.")
                                                .arg(c.name)});
        }
    }
    // Files are told apart by their path's text.
    EXPECT_EQ(h.root()->dialogs().size(), 3);
    // Without a skin folder there is nothing to resolve against, so even a name that was found
    // above yields an empty path.
    h.host().skinFolder.clear();
    EXPECT_EQ(h.root()->skinFilePath("Inside.qml"), QString());
    h.root()->closeAndRemoveDialogs();
    deleteClosed();
}

// ---------------------------------------------------------------- message boxes

TEST_F(ScriptDialogsTest, MessageBoxesAreShownOneAfterAnother)
{
    const QString file = h.writeSkinFile("MessageBox.qml", contextScene);
    // Three requests in a row, none answered: all three boxes are created at once, but only the
    // first is shown. The other two exist hidden, and the list keeps the order of the requests.
    for (const char* title : {"first", "second", "third"})
        h.root()->createSimpleMessageBox("Info", title, QStringLiteral("about ") + title, "");
    const QList<FakeScriptHost::MessageBoxRequest>& made = h.host().messageBoxRequests;
    ASSERT_EQ(made.size(), 3);
    const FakeScriptHost::MessageBoxRequest& first = made[0];
    EXPECT_EQ(first.qmlPath, file);
    EXPECT_EQ(first.type, "Info");
    EXPECT_EQ(first.message, "about first");
    ASSERT_EQ(first.buttons.size(), 1);
    EXPECT_EQ(first.buttons[0].text, "Close");
    EXPECT_EQ(first.buttons[0].value, 1);
    EXPECT_EQ(first.buttons[0].keys, QList<QKeySequence>({QKeySequence(Qt::Key_C), QKeySequence(Qt::Key_Enter),
                                                          QKeySequence(Qt::Key_Return)}));
    QList<DeclarativeDialog*> boxes{made[0].box, made[1].box, made[2].box};
    EXPECT_EQ(h.root()->messageBoxes(), boxes);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_FALSE(boxes[1]->isVisible());
    EXPECT_FALSE(boxes[2]->isVisible());

    // Destroying a box that was not answered has to bring up the next one too; otherwise the boxes
    // behind it would wait for good.
    delete boxes[0];
    EXPECT_TRUE(boxes[1]->isVisible());
    EXPECT_FALSE(boxes[2]->isVisible());

    // Answered by its key: the box goes and the third comes.
    QSignalSpy answered(boxes[1], &QDialog::finished);
    // Activates the third shortcut of the Close button. It has to finish the box with the button's
    // value, 1, and not with a position or a key.
    emit made[1].buttons[0].shortcuts[2]->activated();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered[0][0].toInt(), 1);
    deleteClosed();
    EXPECT_TRUE(made[1].box.isNull());
    EXPECT_TRUE(boxes[2]->isVisible());
    EXPECT_EQ(h.root()->messageBoxes(), QList<DeclarativeDialog*>{boxes[2]});
}

// An "Info" box that cannot be shown yet is created and waits hidden. An "Exclusive" one is not
// queued: it is either shown at once or refused with a null result, so a caller has to check the
// pointer.
TEST_F(ScriptDialogsTest, ExclusiveBoxesWaitForNoOne)
{
    h.writeSkinFile("MessageBox.qml", contextScene);
    const QList<MessageBoxButton> yesNo{MessageBoxButton("Yes", {QKeySequence("Y")}, 1),
                                        MessageBoxButton("No", {QKeySequence("N")}, 0)};
    DeclarativeDialog* shown = h.root()->createMessageBox("Info", "t", "m", yesNo);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(h.root()->createMessageBox("Exclusive", "t", "m", yesNo), nullptr);
    DeclarativeDialog* waiting = h.root()->createMessageBox("Info", "t", "m", yesNo);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->isVisible());
    // The first box is answered but not yet deleted, and the second stays hidden until that
    // deletion. The refusal on the next line is therefore owed to the waiting box.
    shown->done(0);
    EXPECT_EQ(h.root()->createMessageBox("Exclusive", "t", "m", yesNo), nullptr) << "one still waits";
    deleteClosed();
    EXPECT_TRUE(waiting->isVisible());
    waiting->done(1);
    // Answered and about to go: it no longer stands in the way.
    DeclarativeDialog* exclusive = h.root()->createMessageBox("Exclusive", "t", "m", yesNo);
    ASSERT_NE(exclusive, nullptr);
    EXPECT_TRUE(exclusive->isVisible());
    // Now the answered box is destroyed while the exclusive one is on screen. Its removal may take
    // neither the exclusive box off the list nor its visibility.
    deleteClosed();
    EXPECT_EQ(h.root()->messageBoxes(), QList<DeclarativeDialog*>{exclusive});
    EXPECT_TRUE(exclusive->isVisible());
}

TEST_F(ScriptDialogsTest, ASkinWithoutMessageBoxGetsNone)
{
    h.writeSkinFile("Other.qml", contextScene);
    // This question concerns the default MessageBox.qml alone; another QML file in the skin does
    // not make it true.
    EXPECT_FALSE(h.root()->canDisplayMessageBox());
    // All three warnings below start with this signature, the one from createSimpleMessageBox
    // included, because that call ends in createMessageBox.
    const char* signature = "GUI: ZorletScriptRoot::createMessageBox(QString,QString,QString,"
                            "QList<MessageBoxButton>,QString) ";
    LogCapture log;
    EXPECT_EQ(h.root()->createMessageBox("Info", "t", "m", {}), nullptr);
    h.root()->createSimpleMessageBox("Info", "t", "m", "");
    EXPECT_EQ(h.root()->createMessageBox("Info", "t", "m", {}, "Custom.qml"), nullptr);
    EXPECT_EQ(log.of(QtWarningMsg),
              QStringList({signature + QStringLiteral("Can not create message box because MessageBox.qml is missing."),
                           signature + QStringLiteral("Can not create message box because MessageBox.qml is missing."),
                           signature + QStringLiteral("Can not create message box because Custom.qml is missing.")}));
    EXPECT_TRUE(h.host().messageBoxRequests.isEmpty());

    // A skin's own box file serves even without the default one.
    h.writeSkinFile("Custom.qml", contextScene);
    EXPECT_NE(h.root()->createMessageBox("Info", "t", "m", {}, "Custom.qml"), nullptr);
    h.writeSkinFile("MessageBox.qml", contextScene);
    EXPECT_TRUE(h.root()->canDisplayMessageBox());

    // Without a state map nothing is made, and nothing said.
    FakeScriptHost host(nullptr);
    // The orphan root gets the same skin folder, in which MessageBox.qml now exists, so the
    // missing state map is the one reason left for the null result.
    host.skinFolder = h.host().skinFolder;
    ZorletScriptRoot orphan(nullptr, &host);
    EXPECT_EQ(orphan.createMessageBox("Info", "t", "m", {}), nullptr);
    EXPECT_TRUE(host.messageBoxRequests.isEmpty());
}

TEST_F(ScriptDialogsTest, CallsFromAnotherThreadAreRefused)
{
    h.writeSkinFile("MessageBox.qml", contextScene);
    // A made-up pointer that is not dereferenced. Starting from something other than null shows
    // that the null found later was really returned by the call on the other thread.
    DeclarativeDialog* box = reinterpret_cast<DeclarativeDialog*>(1);
    bool canDisplay = false;
    LogCapture log;
    std::thread other([&] {
        box = h.root()->createMessageBox("Info", "t", "m", {});
        h.root()->createDialog("MessageBox.qml", "", false, false, nullptr, false);
        h.root()->setOpenFileName("/Test/File", "", "");
        h.root()->textDialogToProperty("/Test/Text", "Name");
        canDisplay = h.root()->canDisplayMessageBox();
    });
    // The thread writes to box and canDisplay by reference, so they may be read only after the
    // join.
    other.join();
    EXPECT_EQ(box, nullptr);
    EXPECT_TRUE(canDisplay) << "confirmation filters ask this on the thread of the change";
    EXPECT_TRUE(h.root()->messageBoxes().isEmpty());
    EXPECT_TRUE(h.root()->dialogs().isEmpty());
    EXPECT_EQ(dialogs.shown, 0);
    const QStringList warnings = log.of(QtWarningMsg);
    // Five calls but four warnings: canDisplayMessageBox() is allowed from another thread and says
    // nothing.
    ASSERT_EQ(warnings.size(), 4);
    for (const QString& w : warnings)
        EXPECT_TRUE(w.endsWith("called from another thread; refused")) << w.toStdString();
}

// ---------------------------------------------------------------- file, folder and text dialogs

TEST_F(ScriptDialogsTest, SaveDialogShowsTheFilterAndStoresTheNameWithItsExtension)
{
    const QString out = h.folder() + "/out";
    QDir().mkpath(out);
    // A file name given as the filter is reduced to its last extension: "Recording.tar.gz" shows
    // "*.gz", and the typed "set.tar" becomes "set.tar.gz". An extension already typed is
    // recognized whatever its case, so "set.WAV" stays. "Wave (*.wav)" is shown unchanged and
    // still supplies ".wav". With "noextension" or an empty filter there is nothing to append.
    const struct
    {
        const char* filter;
        const char* typed;
        const char* shown;
        const char* stored;
    } cases[] = {
        {"Mix.wav", "set", "*.wav", "set.wav"},
        {"Mix.wav", "set.WAV", "*.wav", "set.WAV"},
        {"*.wav", "set", "*.wav", "set.wav"},
        {"Wave (*.wav)", "set", "Wave (*.wav)", "set.wav"},
        {"Recording.tar.gz", "set.tar", "*.gz", "set.tar.gz"},
        {"noextension", "set", "*noextension", "set"},
        {"", "set", "", "set"},
    };
    h.createProperty("/Test/Saved", makeStringState(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        h.root()->setSaveFileName("/Test/Saved", c.filter, out);
        auto* dialog = dialogs.open<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Save File");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        // Canonical paths are compared because the test's folder may be reached through a symbolic
        // link, and then two spellings of one folder would differ.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(out).canonicalPath());
        // An empty shown entry stands for the fallback filter that takes every file.
        EXPECT_EQ(dialog->nameFilters().join(";;"), *c.shown ? c.shown : "All Files (*)");
        ASSERT_TRUE(dialogs.answerFile(out + "/" + c.typed));
        EXPECT_EQ(textOf("/Test/Saved"), out + "/" + c.stored);
        // The flag has to be down again before the next pass, whose dialog would otherwise be
        // refused.
        EXPECT_FALSE(h.root()->isPlatformDialogOpen());
    }
}

TEST_F(ScriptDialogsTest, FolderDialogRemembersTheFolderFileDialogsTheFileSFolder)
{
    const QString music = h.folder() + "/Music";
    QDir().mkpath(music + "/Sets");
    h.writeFile("Music/track.wav", "RIFF");
    // setExistingDirectory has no argument for a starting folder, so the dialog opens in the one
    // the host remembers.
    h.host().folder = h.folder();
    h.createProperty("/Test/Folder", makeStringState(""));

    // No parent object is given, and the dialog still has to open over the host's window.
    h.root()->setExistingDirectory("/Test/Folder", false, true, nullptr);
    auto* folderDialog = dialogs.open<QFileDialog>();
    ASSERT_NE(folderDialog, nullptr);
    EXPECT_EQ(folderDialog->windowTitle(), "Open Dir");
    EXPECT_EQ(folderDialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folderDialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(folderDialog->parentWidget(), &h.host().window);
    EXPECT_EQ(QDir(folderDialog->directory()).canonicalPath(), QDir(h.folder()).canonicalPath());
    ASSERT_TRUE(dialogs.answerFile(music + "/Sets"));
    EXPECT_EQ(textOf("/Test/Folder"), music + "/Sets");
    EXPECT_EQ(h.host().folder, music + "/Sets");

    h.createProperty("/Test/File", makeStringState(""));
    // The empty last argument leaves the starting folder to the host's memory, which the previous
    // answer moved to Music/Sets.
    h.root()->setOpenFileName("/Test/File", "Audio (*.wav)", "");
    auto* fileDialog = dialogs.open<QFileDialog>();
    ASSERT_NE(fileDialog, nullptr);
    EXPECT_EQ(fileDialog->windowTitle(), "Open File");
    EXPECT_EQ(fileDialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(QDir(fileDialog->directory()).canonicalPath(), QDir(music + "/Sets").canonicalPath());
    EXPECT_EQ(fileDialog->nameFilters(), QStringList{"Audio (*.wav)"});
    ASSERT_TRUE(dialogs.answerFile(music + "/track.wav"));
    EXPECT_EQ(textOf("/Test/File"), music + "/track.wav") << "an opened name gets no extension";
    // For a file the folder that contains it is remembered: Music/track.wav leaves Music. The
    // folder dialog above stored the chosen folder itself.
    EXPECT_EQ(h.host().folder, music);
    // The keyboard is created once, on the first dialog, and then serves both: one create entry
    // followed by a raise and reset pair for each dialog.
    EXPECT_EQ(h.host().keyboardCalls.filter(QRegularExpression(" 1$")),
              QStringList({"create All 1", allRaise(), allReset(), allRaise(), allReset()}));
}

TEST_F(ScriptDialogsTest, CancelledDialogsWriteNothing)
{
    h.createProperty("/Test/File", makeStringState("kept"));
    // A marker that need not exist on disk. It shows that neither a cancel nor an answer without a
    // target moves the remembered folder.
    h.host().folder = "/start";
    h.root()->setOpenFileName("/Test/File", "", "");
    ASSERT_TRUE(dialogs.cancel());
    h.root()->textDialogToProperty("/Test/File", "Name");
    // Empty text counts as no answer, so the property has to keep "kept" instead of being cleared.
    ASSERT_TRUE(dialogs.answerText(""));
    EXPECT_EQ(textOf("/Test/File"), "kept");
    EXPECT_EQ(h.host().folder, "/start");
    // The first entry, which creates the keyboard, is skipped. A cancelled dialog has to reset the
    // keyboard just like an answered one.
    EXPECT_EQ(h.host().keyboardCalls.mid(1), QStringList({allRaise(), allReset(), allRaise(), allReset()}));

    // No target: the dialog is shown all the same, and nothing is written.
    h.root()->setOpenFileName("", "", "");
    ASSERT_TRUE(dialogs.answerFile(h.writeFile("any.txt", "x")));
    EXPECT_EQ(h.host().folder, "/start");
}

TEST_F(ScriptDialogsTest, TextGoesIntoTextAndUnsetPropertiesOnly)
{
    h.createProperty("/Test/Text", makeStringState("old"));
    vyr::ref_ptr<Property> twoState = h.createProperty("/Test/Switch", makeTwoStateState(0, 0, "Off", "On"));
    // "/Test/Unset" is not created beforehand and becomes a string property with its first text.
    // "/Test/Switch" already holds a state of another type, so the typed "on" is refused, even
    // though it resembles the switch's own label, and the switch is still off after the loop.
    const struct
    {
        const char* path;
        const char* typed;
        bool refused;
    } cases[] = {{"/Test/Text", "new", false}, {"/Test/Unset", "first", false}, {"/Test/Switch", "on", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        h.root()->textDialogToProperty(c.path, "Rename");
        auto* dialog = dialogs.open<QInputDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Rename");
        EXPECT_EQ(dialog->labelText(), "");
        EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Normal);
        EXPECT_EQ(dialog->textValue(), "");
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        // The capture begins once the dialog is open, because the type is judged when the answer
        // arrives: a dialog is shown for the refused path as well.
        LogCapture log;
        ASSERT_TRUE(dialogs.answerText(c.typed));
        if (c.refused) {
            EXPECT_EQ(log.of(QtWarningMsg),
                      QStringList{"GUI: ZorletScriptRoot::textDialogToProperty(QString,QString) error: string type "
                                  "expected"});
        } else {
            EXPECT_EQ(h.map()->property(c.path)->type(), StateType::String);
            EXPECT_EQ(textOf(c.path), c.typed);
        }
    }
    EXPECT_FALSE(twoState->translator<TwoStateTranslator>()->isOn());

    // Without a target nothing is asked.
    h.root()->textDialogToProperty("", "Rename");
    // The loop has answered its dialogs, so a null pointer here means that the call without a
    // target opened none.
    EXPECT_EQ(dialogs.open(), nullptr);
    EXPECT_EQ(h.host().keyboardCalls.mid(h.host().keyboardCalls.size() - 2), QStringList({allRaise(), allReset()}));
}

TEST_F(ScriptDialogsTest, OneFileOrTextDialogAtATime)
{
    h.createProperty("/Test/File", makeStringState(""));
    // The call returns with its dialog still open, and it is left unanswered so that the next
    // three calls run into it.
    h.root()->setOpenFileName("/Test/File", "", h.folder());
    QDialog* first = dialogs.open();
    const char* prefix = "GUI: ZorletScriptRoot::";
    LogCapture log;
    h.root()->setSaveFileName("/Test/Other", "", "");
    h.root()->setExistingDirectory("/Test/Other", false, false, nullptr);
    h.root()->textDialogToProperty("/Test/Other", "Name");
    EXPECT_EQ(dialogs.open(), first);
    EXPECT_EQ(dialogs.shown, 1);
    EXPECT_EQ(log.of(QtWarningMsg),
              QStringList({prefix + QStringLiteral("setSaveFileName(QString,QString,QString) a file or text dialog is "
                                                   "already open; refused"),
                           prefix + QStringLiteral("setExistingDirectory(QString,bool,bool,QObject*) a file or text "
                                                   "dialog is already open; refused"),
                           prefix + QStringLiteral("textDialogToProperty(QString,QString) a file or text dialog is "
                                                   "already open; refused")}));
    // The refused calls must not have disturbed the first dialog: its answer still goes to its own
    // property.
    ASSERT_TRUE(dialogs.answerFile(h.writeFile("chosen.txt", "x")));
    EXPECT_EQ(textOf("/Test/File"), h.folder() + "/chosen.txt");
    // The type is -1 because none of the refused calls gave this property a state.
    EXPECT_EQ(h.map()->property("/Test/Other")->type(), -1);
}

TEST_F(ScriptDialogsTest, FileDialogObjectAnswersBySignal)
{
    // Used here without any QML: the test sets the members that a scene would set and receives the
    // answer through finished.
    ZorletFileDialog chooser;
    QSignalSpy finished(&chooser, &ZorletFileDialog::finished);
    chooser.directory = h.folder();
    chooser.filter = "Playlist (*.m3u)";
    chooser.getOpenFileName();
    auto* dialog = dialogs.open<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(finished.isEmpty()) << "it returns before the user answers";
    EXPECT_TRUE(chooser.isOpen());
    EXPECT_EQ(dialog->windowTitle(), "Open File");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Playlist (*.m3u)"});
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);

    LogCapture log;
    chooser.getOpenFileName();
    EXPECT_EQ(log.of(QtWarningMsg),
              QStringList{"GUI: ZorletFileDialog::getOpenFileName() the dialog is already open; refused"});
    EXPECT_EQ(dialogs.shown, 1);

    const QString list = h.writeFile("set.m3u", "#EXTM3U\n");
    ASSERT_TRUE(dialogs.answerFile(list));
    // One signal after two calls: the refused call does not answer, so a script must not count on
    // a signal for each call.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toString(), list);
    EXPECT_FALSE(chooser.isOpen());

    // The title "Open File" seen above applies as long as no caption is set.
    chooser.caption = "Load a playlist";
    chooser.getOpenFileName();
    EXPECT_EQ(dialogs.open()->windowTitle(), "Load a playlist");
    ASSERT_TRUE(dialogs.cancel());
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished[1][0].toString(), "") << "a cancel still answers";

    // The window it was shown over went and took it along: also a cancel.
    QWidget window;
    window.show();
    // The chooser takes the active window as the parent of its dialog, so the window has to be
    // made active before the call.
    QApplication::setActiveWindow(&window);
    chooser.getOpenFileName();
    ASSERT_EQ(dialogs.open()->parentWidget(), &window);
    // A dialog that is destroyed goes through neither accept nor reject. The chooser still has to
    // emit finished with an empty name and clear its open state, or it would refuse every later
    // call.
    delete dialogs.open();
    ASSERT_EQ(finished.size(), 3);
    EXPECT_EQ(finished[2][0].toString(), "");
    EXPECT_FALSE(chooser.isOpen());
}

// ---------------------------------------------------------------- from QML

TEST_F(ScriptDialogsTest, QmlDialogEditsAScriptedPropertyBothWays)
{
    // The field is tied to the property in both directions, guarded against a missing translator.
    // It also reports its focus to the Dialog object, which the Escape check below depends on.
    h.writeSkinFile("Edit.qml", R"(import QtQuick 2.0
Item {
    width: 200; height: 40
    property QtObject name: Zorlet.getProperty("/GUI/Scripted/Name")
    TextInput {
        objectName: "field"
        anchors.fill: parent
        focus: true
        text: name.translator ? name.translator.string : ""
        onTextChanged: if (name.translator) name.translator.string = text
        onActiveFocusChanged: Dialog.setChildHasFocus(activeFocus)
    }
}
)");
    // This file really exists, so the refusal at the end is due to its place outside the skin and
    // not to its absence.
    h.writeFile("outside.qml", contextScene);
    QObject* scene = h.load(R"(import QtQuick 2.0
Item {
    function open() {
        Zorlet.createProperty("Name", false, 7)
        Zorlet.createDialog("Edit.qml", "Edit", false, false, null, false)
    }
    function leave() { Zorlet.createDialog("../outside.qml", "Out", false, false, null, false) }
}
)");
    ASSERT_NE(scene, nullptr);
    // The script creates the property before it opens the dialog. The short name "Name" ends up at
    // "/GUI/Scripted/Name", the path that Edit.qml looks up while it loads.
    QMetaObject::invokeMethod(scene, "open");
    ASSERT_EQ(h.root()->dialogs().size(), 1);
    DeclarativeDialog* dialog = h.root()->dialogs()[0];
    QObject* field = dialog->view()->rootObject()->findChild<QObject*>("field");
    ASSERT_NE(field, nullptr);

    // Typing needs the window really active, which the platform reports later.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // The view needs the widget focus before the TextInput inside it can get the typed keys.
    dialog->view()->setFocus();
    QTest::keyClicks(dialog->view(), "Intro");
    EXPECT_EQ(textOf("/GUI/Scripted/Name"), "Intro");
    EXPECT_TRUE(dialog->childHasFocus());
    // The other direction: a change in the map has to be in the field as soon as the call returns,
    // since no events are processed before the check.
    h.map()->property("/GUI/Scripted/Name")->translator<StringTranslator>()->setString("Outro");
    EXPECT_EQ(field->property("text").toString(), "Outro");
    // Escape normally rejects a QDialog. Here childHasFocus() is true, and the dialog has to stay
    // open for as long as the field is being edited.
    QTest::keyClick(dialog->view(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << "the text field has the keys";

    LogCapture log;
    QMetaObject::invokeMethod(scene, "leave");
    // The count is still 1 because the edit dialog remains open and the refused request added
    // none.
    EXPECT_EQ(h.root()->dialogs().size(), 1);
    ASSERT_EQ(log.of(QtWarningMsg).size(), 1);
    EXPECT_TRUE(log.of(QtWarningMsg)[0].endsWith("Can not create dialog because ../outside.qml is missing."));
}

} // namespace
