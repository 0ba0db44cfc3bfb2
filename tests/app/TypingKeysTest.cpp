// Names typed into the program's dialogs and text fields while a deck plays:
// the whole program in a fresh process of this executable (offscreen, the
// null audio device, the file dialogs Qt's own), each dialog and field opened
// as the program opens it, and the keys sent as the window system sends them,
// to the window that has the focus. The name is made of keys that the preset
// mapping gives to every deck.

#include "tests/support/KeysGiven.h"
#include "tests/support/QuickItemTree.h"
#include "tests/support/SkinAppFixture.h"
#include "EventLoopWait.h"
#include "BrowserPlacement.h"
#include "NewBrowserLocation.h"
#include "X11SentKeys.h"
#include "tests/library/ScanFixtures.h"

#include "app/ZorletApp.h"
#include "browser/BrowserDeclarativeItem.h"
#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "gui/KeyboardHandler.h"
#include "gui/ZorletFontDialog.h"
#include "gui/ZorletGUI.h"
#include "library/MediaItem.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace {

TEST(TypingKeysTest, NamesTypedIntoDialogsAndFieldsStayThereAndNoDeckMoves)
{
    runSkinChild("TypingKeysChild", "NamesTypedIntoDialogsAndFields");
}

// The same on a desktop: an X server with a window manager, the keys typed
// on it by xdotool, as a keyboard types them.
TEST(TypingKeysTest, NameTypedIntoLoadPlaylistOnADesktopStaysThere)
{
    runSkinChildUnderWindowManager("TypingKeysChild", "NameTypedIntoLoadPlaylistOnADesktop", QSize(1366, 768));
}

// A click on a song in the file list, or on a crate's or a playlist's row
// in the tree, leaves the focus on the list, whose current cell is editable:
// the deck keys still reach the decks there, until a cell editor is open.
TEST(TypingKeysTest, DeckKeysReachTheDecksAfterAClickOnASongOrAnEditableRow)
{
    runSkinChild("TypingKeysChild", "DeckKeysAfterAClickOnASongOrAnEditableRow");
}

TEST(TypingKeysTest, DeckKeysReachTheDecksAfterAClickOnASongOrAnEditableRowOnADesktop)
{
    runSkinChildUnderWindowManager("TypingKeysChild", "DeckKeysAfterAClickOnASongOrAnEditableRow", QSize(1366, 768));
}

// A deck key held as a menu, a dialog or a field takes the keyboard, and on
// through the dialog a menu's entry opens: its repeats reach neither the
// decks nor what took the keyboard, its release reaches the decks.
TEST(TypingKeysTest, RepeatsOfADeckKeyHeldAsAMenuADialogOrAFieldOpensGoNowhere)
{
    runSkinChild("TypingKeysChild", "RepeatsOfADeckKeyHeldAsAMenuADialogOrAFieldOpens");
}

// The same held on a desktop: xdotool holds the key, and the X server
// repeats it, the toolkit marking each repeat or not as it happens to see
// it; then, with the X server's repeat off, the test sends each repeat's
// release and press one at a time, which the toolkit never marks.
TEST(TypingKeysTest, RepeatsOfADeckKeyHeldAsAMenuADialogOrAFieldOpensOnADesktopGoNowhere)
{
    runSkinChildUnderWindowManager("TypingKeysChild", "RepeatsOfADeckKeyHeldAsAMenuADialogOrAFieldOpens",
                                   QSize(1366, 768));
}

// A deck key held as a menu or a dialog takes the keyboard and gives it back
// to the surface, the key still down (a menu's entry that opens nothing
// clicked, a dialog's Cancel clicked, the search field clicked and then the
// surface): the X server's repeats move the deck no further, its release
// neither; pressed again, the key acts.
TEST(TypingKeysTest, ADeckKeyHeldThroughAMenuOrADialogStaysStillOnceTheSurfaceHasTheKeyboardAgain)
{
    runSkinChildUnderWindowManager("TypingKeysChild", "ADeckKeyHeldThroughAMenuOrADialogStaysStillOnceBack",
                                   QSize(1366, 768));
}

// Deck keys of the preset mapping: q, z and m play decks A, C and D; n is
// deck D's cue, h lowers its pitch; i and t raise the pitch of decks B and C;
// x is deck C's cue, u loads deck B, 2 is deck A's second quick cue.
const QString TypedName = QStringLiteral("quiz night mix 2");

// Notes the properties that changed after it was made.
class DeckChanges : public Property::Observer
{
public:
    void watch(const vyr::ref_ptr<Property>& property) { property->addObserver(this); }
    ~DeckChanges() override { stopObserving(); }
    void stateChanged(Property* property) override
    {
        // A trigger may be back where it was before anyone looks: any change counts.
        std::lock_guard<std::mutex> lock(m_mutex);
        const QString path = QString::fromLatin1(property->path());
        if (!m_changed.contains(path))
            m_changed << path;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.clear();
    }
    QStringList changed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changed;
    }

private:
    std::mutex m_mutex;
    QStringList m_changed;
};

// Counts the keys the window system delivers, before the program's key
// filter sees them: the presses marked as repeats, those not marked as one,
// and the releases. Qt on X11 tells a repeat by the press already queued
// behind its release; when it comes later, the repeat arrives unmarked.
class PressCounter : public QObject
{
public:
    PressCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PressCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Each is delivered to the window, then to its focused widget: the window's counts.
        if (!event->spontaneous() || !watched->isWindowType())
            return false;
        if (event->type() == QEvent::KeyPress)
            ++(static_cast<QKeyEvent*>(event)->isAutoRepeat() ? repeats : strokes);
        else if (event->type() == QEvent::KeyRelease)
            ++releases;
        return false;
    }
    void reset() { repeats = strokes = releases = 0; }
    int repeats = 0;
    int strokes = 0;
    int releases = 0;
};

// What has the keyboard after a case opened it: the text it holds, and how
// the case closes it again.
struct TypingField
{
    std::function<QString()> text;
    std::function<void()> close;
};

class TypingKeysChild : public SkinProgramChild
{
protected:
    void TearDown() override
    {
        QObject::disconnect(reporting);
        SkinProgramChild::TearDown();
    }

    // The program with deck A loaded and deck D playing; every key the
    // filter reports from then on is noted in reported.
    void startWithDeckDPlaying()
    {
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(loadTrack(1, QStringLiteral("Deck A")));
        ASSERT_NO_FATAL_FAILURE(loadTrack(4, QStringLiteral("Deck D")));
        auto play = leaf(deckPath(4, "Play"))->translator<TwoStateTranslator>();
        ASSERT_TRUE(play);
        play->setOn(true);
        const int started = position(4);
        ASSERT_TRUE(waitFor([&] { return position(4) > started + 4410; }, 10000)) << "deck D does not play";
        Zorlet::KeyboardHandler* filter = app->gui()->keyFilter();
        ASSERT_NE(filter, nullptr);
        reporting = QObject::connect(filter, &Zorlet::KeyboardHandler::keyTriggered, filter, [this, filter] {
            reported << QStringLiteral("%1 %2").arg(filter->pressed() ? "press" : "release",
                                                    QKeySequence(filter->key()).toString());
        });
    }

    // Types the name (as typeName does) into the field that has the
    // keyboard: the name lands there, no key reaches the mapping, every deck
    // stays as it was and deck D plays on.
    void expectTypedIntoTheFieldAlone(const TypingField& field, const std::function<void()>& typeName)
    {
        DeckChanges decks;
        watchDecks(decks);
        const QStringList settings = deckSettings();
        reported.clear();
        const int before = position(4);
        ASSERT_NO_FATAL_FAILURE(typeName());
        EXPECT_TRUE(waitFor([&] { return field.text().contains(TypedName); }))
            << "the field holds \"" << field.text().toStdString() << "\"";
        EXPECT_EQ(reported, QStringList()) << "keys reached the mapping";
        // What reached the mapping acts on the engine's side: given time.
        EXPECT_TRUE(waitFor([&] { return position(4) > before + 4410; }, 10000)) << "deck D stopped";
        EXPECT_EQ(decks.changed(), QStringList()) << "a deck's trigger fired";
        EXPECT_EQ(deckSettings(), settings) << "a deck moved";
    }

    vyr::ref_ptr<Property> leaf(const QByteArray& path) const { return map->property(path); }
    static QByteArray deckPath(int deck, const char* name)
    {
        return "/Engine/Deck" + QByteArray::number(deck) + "/Deck/" + name;
    }
    QString text(const QByteArray& path) const
    {
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        return t ? t->string() : QString();
    }
    float value(const QByteArray& path) const
    {
        vyr::ref_ptr<Translator> t = leaf(path)->translator();
        ExternalControllerTranslator* e = t ? ExternalControllerTranslator::of(t.get()) : nullptr;
        return e ? e->value() : -1.0f;
    }
    int position(int deck) const
    {
        auto t = leaf(deckPath(deck, "TrackPosition"))->translator<IntegerTranslator>();
        return t ? t->value() : -1;
    }
    ZorletBrowserController* browser() const
    {
        auto* item = qobject_cast<BrowserDeclarativeItem*>(app->gui()->scriptRoot()->browserItem());
        return item ? item->controller() : nullptr;
    }
    static QPoint centre(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).center().toPoint();
    }

    // A tagged 120 BPM loop loaded into the deck through "TrackName".
    void loadTrack(int deck, const QString& title)
    {
        const QString path = folder.filePath(title + QStringLiteral(".wav"));
        ASSERT_TRUE(scanfixtures::taggedLoop(path, 120.0, 30.0, scanfixtures::Tags(QStringLiteral("Artist"), title)));
        auto t = leaf(deckPath(deck, "TrackName"))->translator<StringTranslator>();
        ASSERT_TRUE(t);
        t->setString(path);
        ASSERT_TRUE(waitFor([&] { return text(deckPath(deck, "SongName")) == title; }, 30000)) << "deck " << deck;
    }

    // A song in the library's database, listed in the song table.
    void addSong(const QString& title)
    {
        ZorletBrowserController* controller = browser();
        const QString music = QDir::cleanPath(folder.filePath(QStringLiteral("Music")));
        ASSERT_TRUE(QDir().mkpath(music));
        ASSERT_TRUE(scanfixtures::taggedLoop(music + QLatin1Char('/') + title + QStringLiteral(".wav"), 120.0, 5.0,
                                             scanfixtures::Tags(QStringLiteral("Artist"), title)));
        ZorletBrowserModel* locations = controller->locationModel();
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(music)});
        ASSERT_TRUE(locations->dropMimeData(&dropped, Qt::CopyAction, -1, -1,
                                            locations->indexOfLocation(QStringLiteral("/Database/"))));
        ASSERT_TRUE(showDatabase()) << "the song never reached the song table";
    }
    // Makes the database the current location, as a click does, until the
    // song table lists its one song.
    bool showDatabase()
    {
        ZorletBrowserController* controller = browser();
        const QPersistentModelIndex database(
            controller->locationModel()->indexOfLocation(QStringLiteral("/Database/")));
        ZorletAudioDataTableModel* songs = controller->songTableModel();
        return waitFor(
            [&] {
                if (controller->locationTree()->currentIndex() != database)
                    controller->locationTree()->setCurrentIndex(database);
                return songs->currentFolder() && songs->currentFolder()->path() == QLatin1String("/Database/")
                       && !songs->isFetching() && !songs->isFiltering() && !songs->isSorting()
                       && songs->rowCount() == 1;
            },
            30000);
    }

    // The main window has the keyboard, its surface the focus, as after a
    // click on it.
    void takeFocus()
    {
        app->gui()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == app->gui()->windowHandle(); }));
        view()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitFor([&] { return view()->hasFocus(); }));
    }

    // Each character, pressed and released as the window system delivers
    // keys: to the window that has the focus.
    static void type(const QString& keys)
    {
        for (QChar c : keys) {
            QWindow* focus = QGuiApplication::focusWindow();
            ASSERT_NE(focus, nullptr) << "no window has the keyboard";
            QTest::keyClick(focus, c.toLatin1());
        }
    }

    // The modal file or text dialog the program opened: its window active
    // and the line edit the user types into clicked.
    template <typename Dialog>
    TypingField modalDialog(const char* lineEditName)
    {
        QPointer<Dialog> dialog;
        EXPECT_TRUE(waitFor([&] {
            dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            return dialog && QGuiApplication::focusWindow() == dialog->windowHandle();
        })) << "no dialog took the keyboard";
        if (!dialog)
            return {};
        auto* line = lineEditName ? dialog->template findChild<QLineEdit*>(QString::fromLatin1(lineEditName))
                                  : dialog->template findChild<QLineEdit*>();
        EXPECT_NE(line, nullptr);
        if (!line)
            return {};
        clickInto(line);
        QPointer<QLineEdit> field(line);
        return {[field] { return field ? field->text() : QString(); },
                [dialog] {
                    if (dialog)
                        dialog->reject();
                }};
    }
    static void clickInto(QWidget* widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(widget->width() / 2, widget->height() / 2));
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == widget; })) << "the field has no focus";
    }

    // The editor the view opened on a row's cell, with the focus; Escape
    // leaves it as it was.
    static TypingField cellEditor(QWidget* view)
    {
        QPointer<QLineEdit> editor;
        EXPECT_TRUE(waitFor([&] {
            editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            return editor && view->isAncestorOf(editor);
        })) << "no editor has the focus";
        return {[editor] { return editor ? editor->text() : QString(); },
                [] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape); }};
    }

    // The recording's file dialog, opened with a click on the file's name.
    TypingField recordingFileDialog()
    {
        QQuickItem* recordFile = item(QStringLiteral("RecordFile"));
        EXPECT_TRUE(recordFile);
        if (recordFile)
            QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, centre(recordFile));
        return modalDialog<QFileDialog>("fileNameEdit");
    }

    // A text field of the skin, clicked.
    TypingField skinField(const char* name, const QByteArray& textPath = QByteArray())
    {
        QPointer<QQuickItem> field = item(QString::fromLatin1(name));
        EXPECT_TRUE(field && field->isVisible()) << name;
        if (!field)
            return {};
        QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, centre(field));
        EXPECT_TRUE(waitFor([&] { return field && field->hasActiveFocus(); })) << name << " has no focus";
        return {[this, field, textPath] {
                    return !textPath.isEmpty() ? text(textPath) : field ? field->property("text").toString() : QString();
                },
                {}};
    }

    // How the user picks a menu's entry.
    enum class MenuChoice
    {
        Click,
        // Down until it is the active entry, then Return.
        Keys
    };

    // A right-click on the location tree's row, as the user makes it: the
    // browser's menu open, with the keyboard.
    QMenu* openLocationMenu(const QString& location)
    {
        const QModelIndex row = browser()->locationModel()->indexOfLocation(location);
        EXPECT_TRUE(row.isValid()) << location.toStdString();
        return row.isValid() ? openRowMenu(browser()->locationTree(), row) : nullptr;
    }
    // The same on a row of the location tree or of the file list.
    QMenu* openRowMenu(ZorletTreeView* view, const QModelIndex& row)
    {
        ZorletBrowserController* controller = browser();
        view->scrollTo(row);
        const QPoint at = view->visualRect(row).center();
        if (onDesktop()) {
            EXPECT_NO_FATAL_FAILURE(clickOnTheDesktop(view->viewport(), at, 3));
        } else {
            view->setCurrentIndex(row);
            view->setFocus(Qt::MouseFocusReason);
            QContextMenuEvent ask(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &ask);
        }
        QMenu* menu = controller->contextMenu();
        EXPECT_TRUE(waitFor([&] {
            return QApplication::activePopupWidget() == menu && menu->windowHandle()->isExposed();
        })) << "no menu";
        return QApplication::activePopupWidget() == menu ? menu : nullptr;
    }

    // The entry picked in the open menu, which closes.
    void chooseFromMenu(QMenu* menu, QAction* entry, MenuChoice how)
    {
        ASSERT_TRUE(menu->actions().contains(entry)) << entry->text().toStdString();
        if (how == MenuChoice::Click) {
            const QPoint at = menu->actionGeometry(entry).center();
            if (onDesktop()) {
                ASSERT_NO_FATAL_FAILURE(clickOnTheDesktop(menu, at, 1));
            } else {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
            }
        } else {
            for (int steps = 0; menu->activeAction() != entry; ++steps) {
                ASSERT_LT(steps, menu->actions().size()) << "Down never reached the entry";
                QAction* was = menu->activeAction();
                ASSERT_NO_FATAL_FAILURE(typeIntoMenu(menu, Qt::Key_Down, "Down"));
                ASSERT_TRUE(waitFor([&] { return menu->activeAction() != was; })) << "Down did not reach the menu";
            }
            ASSERT_NO_FATAL_FAILURE(typeIntoMenu(menu, Qt::Key_Return, "Return"));
        }
        ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); })) << "the menu stayed open";
    }

    // A key pressed and let go in the open menu. On a desktop it is sent to
    // the menu's window rather than typed on the X server's keyboard, where
    // it would end the server's repeats of a key held.
    static void typeIntoMenu(QMenu* menu, Qt::Key key, const char* x11Name)
    {
        if (onDesktop()) {
            const unsigned long time = x11ServerTime();
            ASSERT_TRUE(sendX11Key(menu->winId(), x11Name, true, time));
            ASSERT_TRUE(sendX11Key(menu->winId(), x11Name, false, time + 1));
        } else {
            QTest::keyClick(menu->windowHandle(), key);
        }
    }

    // Right-click on the location tree's row and a click on the menu's entry.
    void chooseFromLocationMenu(const QString& location, ZorletBrowserController::Action command)
    {
        QMenu* menu = openLocationMenu(location);
        ASSERT_NE(menu, nullptr);
        ASSERT_NO_FATAL_FAILURE(chooseFromMenu(menu, browser()->action(command), MenuChoice::Click));
    }

    // Every deck's controls that the name's keys reach: the triggers are
    // watched (a cue may be back where it was before anyone looks), the
    // settings compared.
    static std::vector<const char*> deckTriggers()
    {
        return {"CueAction", "LoadTrackToDeck", "JumpToQuickCue1", "JumpToQuickCue2", "JumpToQuickCue3"};
    }
    void watchDecks(DeckChanges& recorder)
    {
        for (int deck = 1; deck <= 4; ++deck)
            for (const char* control : deckTriggers())
                recorder.watch(leaf(deckPath(deck, control)));
        recorder.forget(); // what each told at once
    }
    QStringList deckSettings() const
    {
        QStringList settings;
        for (int deck = 1; deck <= 4; ++deck)
            for (const char* control : {"Play", "Speed", "Loop", "Sync"})
                settings << QStringLiteral("%1 %2").arg(QString::fromLatin1(deckPath(deck, control)),
                                                        text(deckPath(deck, control)));
        return settings;
    }

    // The program runs on a desktop: clicks and keys go through the X server.
    static bool onDesktop() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
    static bool xdotool(const QStringList& arguments)
    {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }

    // A click with the mouse button through the X server at the widget's
    // point, once the window is placed where Qt sees it.
    void clickOnTheDesktop(QWidget* widget, const QPoint& at, int button)
    {
        ASSERT_TRUE(waitFor([&] { return browserPlaced(*app); }, 30000)) << "the window was never placed";
        const QPoint global = widget->mapToGlobal(at);
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                             QStringLiteral("click"), QString::number(button)}));
    }

    // A left click on the row's cell, as the user makes it; the focus stays
    // where the click puts it.
    void clickCell(ZorletTreeView* view, const QModelIndex& cell)
    {
        view->scrollTo(cell);
        const QPoint at = view->visualRect(cell).center();
        if (onDesktop()) {
            ASSERT_NO_FATAL_FAILURE(clickOnTheDesktop(view->viewport(), at, 1));
        } else {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        }
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == view && view->currentIndex() == cell; }))
            << "the click did not put the focus on the row";
    }

    // A key pressed (down) or let go, as the user holds it.
    static void holdKey(char key, bool down)
    {
        if (onDesktop())
            ASSERT_TRUE(xdotool({QString::fromLatin1(down ? "keydown" : "keyup"), QString(QLatin1Char(key))}));
        else
            QTest::simulateEvent(QGuiApplication::focusWindow(), down, Qt::Key_A + (key - 'a'), Qt::NoModifier,
                                 QString(QLatin1Char(key)), false);
    }

    // A key pressed and let go, as the user types it.
    static void typeKey(char key)
    {
        if (onDesktop())
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QString(QLatin1Char(key))}));
        else
            ASSERT_NO_FATAL_FAILURE(type(QString(QLatin1Char(key))));
    }

    QStringList reported;
    QMetaObject::Connection reporting;
};

TEST_F(TypingKeysChild, DISABLED_NamesTypedIntoDialogsAndFields)
{
    // The font tuner, a window of its own with text fields, comes with the start.
    QSettings().setValue(QStringLiteral("ShowFontDialog"), true);
    ASSERT_NO_FATAL_FAILURE(startWithDeckDPlaying());
    ASSERT_NO_FATAL_FAILURE(addSong(QStringLiteral("Tagged")));

    // The surface with the focus: the keys are the decks'. y raises deck D's
    // pitch and h lowers it again.
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    const float speed = value(deckPath(4, "Speed"));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("y")));
    ASSERT_TRUE(waitFor([&] { return value(deckPath(4, "Speed")) > speed; })) << "y did not reach deck D";
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("h")));
    ASSERT_TRUE(waitFor([&] { return value(deckPath(4, "Speed")) == speed; })) << "h did not reach deck D";

    const struct
    {
        const char* what;
        std::function<TypingField()> open;
    } cases[] = {
        {"the playlists' Load Playlist",
         [&] {
             chooseFromLocationMenu(QStringLiteral("/PlayLists/"), ZorletBrowserController::LoadPlaylist);
             return modalDialog<QFileDialog>("fileNameEdit");
         }},
        {"the recording's file",
         [&] { return recordingFileDialog(); }},
        {"a folder the skin asks for",
         [&] {
             QMetaObject::invokeMethod(app->gui()->scriptRoot(), "setExistingDirectory",
                                       Q_ARG(QString, QStringLiteral("/GUI/TypedFolder")), Q_ARG(bool, true),
                                       Q_ARG(bool, false), Q_ARG(QObject*, nullptr));
             return modalDialog<QFileDialog>("fileNameEdit");
         }},
        {"a text the skin asks for",
         [&] {
             QMetaObject::invokeMethod(app->gui()->scriptRoot(), "textDialogToProperty",
                                       Q_ARG(QString, QStringLiteral("/GUI/TypedText")),
                                       Q_ARG(QString, QStringLiteral("Name")));
             return modalDialog<QInputDialog>(nullptr);
         }},
        {"the preferences' scheme name",
         [&] {
             leaf("/GUI/ShowPreferences")->translator<TwoStateTranslator>()->setOn(true);
             QQuickItem* tab = nullptr;
             EXPECT_TRUE(waitFor([&] { return (tab = item(QStringLiteral("PreferencesTab1"))) && tab->isVisible(); }));
             if (tab)
                 QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, centre(tab));
             TypingField field = skinField("PreferencesSchemeName");
             field.close = [this] { QMetaObject::invokeMethod(item(QStringLiteral("PreferencesDialog")), "close"); };
             return field;
         }},
        {"the library's search field",
         [&] {
             TypingField field = skinField("LibrarySearch", "/Engine/Browser/SearchTerm");
             field.close = [] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape); };
             return field;
         }},
        {"the tag editor",
         [&] {
             EXPECT_TRUE(showDatabase());
             ZorletTreeView* files = browser()->fileList();
             const QModelIndex title = files->model()->index(0, MediaItem::TitleColumn);
             files->setFocus(Qt::MouseFocusReason);
             files->setCurrentIndex(title);
             files->edit(title);
             return cellEditor(files);
         }},
        {"a new playlist's name",
         [&] {
             // The menu's command itself: offscreen, a closing menu takes the
             // activation along, and the editor closes with it.
             ZorletTreeView* tree = browser()->locationTree();
             tree->setCurrentIndex(browser()->locationModel()->indexOfLocation(QStringLiteral("/PlayLists/")));
             tree->setFocus(Qt::MouseFocusReason);
             browser()->action(ZorletBrowserController::CreatePlaylist)->trigger();
             return cellEditor(tree);
         }},
        {"the font tuner's font",
         [&] {
             ZorletFontDialog* tuner = app->gui()->fontDialog();
             EXPECT_TRUE(tuner && !tuner->lines().isEmpty());
             if (!tuner || tuner->lines().isEmpty())
                 return TypingField{};
             tuner->activateWindow();
             EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == tuner->windowHandle(); }));
             QLineEdit* line = tuner->lines().at(0).ui.fontLineEdit;
             line->selectAll();
             clickInto(line);
             QPointer<QLineEdit> field(line);
             return TypingField{[field] { return field ? field->text() : QString(); }, {}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(takeFocus());
        const TypingField field = c.open();
        ASSERT_TRUE(field.text) << "nothing to type into";
        expectTypedIntoTheFieldAlone(field, [] { type(TypedName); });
        if (field.close)
            field.close();
        ASSERT_TRUE(waitFor([] { return !QApplication::activeModalWidget(); })) << "the dialog stayed";
    }

    // The surface has the keys again once the fields are left.
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    const float now = value(deckPath(4, "Speed"));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("y")));
    EXPECT_TRUE(waitFor([&] { return value(deckPath(4, "Speed")) > now; })) << "y did not reach deck D";
}

TEST_F(TypingKeysChild, DISABLED_NameTypedIntoLoadPlaylistOnADesktop)
{
    ASSERT_NO_FATAL_FAILURE(startWithDeckDPlaying());
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    ASSERT_NO_FATAL_FAILURE(chooseFromLocationMenu(QStringLiteral("/PlayLists/"), ZorletBrowserController::LoadPlaylist));
    const TypingField field = modalDialog<QFileDialog>("fileNameEdit");
    ASSERT_TRUE(field.text) << "nothing to type into";
    // xdotool's keys go through the X server to the window it has focused:
    // the dialog's, once the program has it active.
    expectTypedIntoTheFieldAlone(field, [] {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), TypedName}),
                  0);
    });
    field.close();
}

TEST_F(TypingKeysChild, DISABLED_DeckKeysAfterAClickOnASongOrAnEditableRow)
{
    ASSERT_NO_FATAL_FAILURE(startWithDeckDPlaying());
    ASSERT_NO_FATAL_FAILURE(addSong(QStringLiteral("Tagged")));
    ZorletBrowserController* controller = browser();
    const QPersistentModelIndex crate = createBrowserLocation(
        controller, QStringLiteral("/Crates/"), ZorletBrowserController::CreateCrate, QStringLiteral("/Crates/New Crate"));
    const QPersistentModelIndex playlist =
        createBrowserLocation(controller, QStringLiteral("/PlayLists/"), ZorletBrowserController::CreatePlaylist,
                              QStringLiteral("/PlayLists/New Playlist"));
    ASSERT_TRUE(crate.isValid() && playlist.isValid()) << "no new crate or playlist";
    ZorletTreeView* files = controller->fileList();
    ZorletTreeView* tree = controller->locationTree();

    const struct
    {
        const char* what;
        ZorletTreeView* view;
        std::function<QModelIndex()> cell;
    } cases[] = {
        {"a song in the file list", files,
         [&] {
             EXPECT_TRUE(showDatabase());
             return files->model()->index(0, MediaItem::TitleColumn);
         }},
        {"a crate's row", tree, [&] { return QModelIndex(crate); }},
        {"a playlist's row", tree, [&] { return QModelIndex(playlist); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(takeFocus());
        const QModelIndex cell = c.cell();
        ASSERT_TRUE(cell.flags() & Qt::ItemIsEditable) << "the row is not editable";
        ASSERT_NO_FATAL_FAILURE(clickCell(c.view, cell));

        // y raises deck D's pitch, h lowers it again.
        reported.clear();
        const float speed = value(deckPath(4, "Speed"));
        ASSERT_NO_FATAL_FAILURE(typeKey('y'));
        EXPECT_TRUE(waitFor([&] { return value(deckPath(4, "Speed")) > speed; }))
            << "y did not reach deck D; reported: " << reported.join(QStringLiteral(", ")).toStdString();
        ASSERT_NO_FATAL_FAILURE(typeKey('h'));
        EXPECT_TRUE(waitFor([&] { return value(deckPath(4, "Speed")) == speed; })) << "h did not reach deck D";
        EXPECT_EQ(QApplication::focusWidget(), c.view) << "the keys moved the focus";

        // With the row's cell editor open, the keys are its own.
        c.view->edit(cell);
        const TypingField editor = cellEditor(c.view);
        ASSERT_TRUE(editor.text);
        expectTypedIntoTheFieldAlone(editor, [] { type(TypedName); });
        editor.close();
    }
}

TEST_F(TypingKeysChild, DISABLED_RepeatsOfADeckKeyHeldAsAMenuADialogOrAFieldOpens)
{
    ASSERT_NO_FATAL_FAILURE(startWithDeckDPlaying());
    ASSERT_NO_FATAL_FAILURE(loadTrack(2, QStringLiteral("Deck B")));
    vyr::ref_ptr<Translator> pitchTranslator = leaf(deckPath(2, "Speed"))->translator();
    ExternalControllerTranslator* pitch =
        pitchTranslator ? ExternalControllerTranslator::of(pitchTranslator.get()) : nullptr;
    ASSERT_NE(pitch, nullptr);
    PressCounter presses;
    const auto searchField = [&] {
        TypingField field = skinField("LibrarySearch", "/Engine/Browser/SearchTerm");
        field.close = [] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape); };
        return field;
    };
    // The location tree's menu, which hands every key on while it is open;
    // what it is given counts as typed there.
    const auto playlistsMenu = [&] {
        QMenu* menu = openLocationMenu(QStringLiteral("/PlayLists/"));
        if (!menu)
            return TypingField{};
        auto given = std::make_shared<KeysGiven>(menu);
        return TypingField{[given] { return given->text; }, {}};
    };
    const auto loadPlaylist = [&](MenuChoice how) {
        QMenu* menu = browser()->contextMenu();
        EXPECT_NO_FATAL_FAILURE(chooseFromMenu(menu, browser()->action(ZorletBrowserController::LoadPlaylist), how));
        return modalDialog<QFileDialog>("fileNameEdit");
    };
    // What takes the keyboard, one after the other while the key is held:
    // each step opens the next and hands back what the user types into.
    const struct
    {
        const char* what;
        std::vector<std::function<TypingField()>> steps;
    } cases[] = {
        {"the recording's file", {[&] { return recordingFileDialog(); }}},
        {"the library's search field", {searchField}},
        {"the location tree's menu, Load Playlist clicked",
         {playlistsMenu, [&] { return loadPlaylist(MenuChoice::Click); }}},
        {"the location tree's menu, Load Playlist chosen with the keys",
         {playlistsMenu, [&] { return loadPlaylist(MenuChoice::Keys); }}},
    };
    // How the repeats come: offscreen, marked as the toolkit marks them; on
    // a desktop, from the X server, and sent one half at a time.
    enum class Repeats
    {
        Marked,
        FromTheServer,
        UnmarkedHalves
    };
    const std::vector<Repeats> ways =
        onDesktop() ? std::vector<Repeats>{Repeats::FromTheServer, Repeats::UnmarkedHalves}
                    : std::vector<Repeats>{Repeats::Marked};
    // Six repeats of i, made as the way says, to what has the keyboard.
    const auto repeatHeldKey = [&](Repeats way) {
        presses.reset();
        if (way == Repeats::FromTheServer) {
            ASSERT_TRUE(waitFor([&] { return presses.repeats + presses.strokes >= 6; }))
                << "the X server did not repeat the key";
        } else if (way == Repeats::UnmarkedHalves) {
            // Each press sent only once its release has arrived: the
            // toolkit cannot have seen it queued behind the release.
            const WId window = windowWithTheKeyboard()->winId();
            for (int i = 1; i <= 6; ++i) {
                const unsigned long time = x11ServerTime();
                ASSERT_TRUE(sendX11Key(window, "i", false, time));
                ASSERT_TRUE(waitFor([&] { return presses.releases == i; })) << "the repeat's release did not arrive";
                ASSERT_TRUE(sendX11Key(window, "i", true, time));
                ASSERT_TRUE(waitFor([&] { return presses.strokes + presses.repeats == i; }))
                    << "the repeat's press did not arrive";
            }
            EXPECT_EQ(presses.repeats, 0) << "the toolkit marked a repeat sent one half at a time";
        } else {
            // The window system's repeats: a release and a press, both marked.
            for (int i = 0; i < 6; ++i) {
                for (const bool press : {false, true})
                    QTest::simulateEvent(windowWithTheKeyboard(), press, Qt::Key_I, Qt::NoModifier,
                                         QStringLiteral("i"), true);
            }
        }
    };
    for (const Repeats way : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(way == Repeats::UnmarkedHalves ? "sent one half at a time" : "as the window system repeats");
            if (onDesktop()) {
                ASSERT_TRUE(setX11AutoRepeat(way == Repeats::FromTheServer));
            }
            ASSERT_NO_FATAL_FAILURE(takeFocus());
            // i raises deck B's pitch, at its press and at each repeat: from
            // its centre, as the X server's repeats until what takes the
            // keyboard opens may have taken it to the top in a slow case.
            pitch->resetToDefault();
            const float speed = pitch->defaultValue();
            ASSERT_TRUE(waitFor([&] { return value(deckPath(2, "Speed")) == speed; })) << "deck B's pitch stays off centre";
            ASSERT_NO_FATAL_FAILURE(holdKey('i', true));
            ASSERT_TRUE(waitFor([&] { return value(deckPath(2, "Speed")) > speed; })) << "i did not reach deck B";

            float held = 0;
            TypingField field;
            QString before;
            for (size_t step = 0; step < c.steps.size(); ++step) {
                SCOPED_TRACE(step == 0 ? "first opened" : "opened from there");
                field = c.steps[step]();
                ASSERT_TRUE(field.text) << "nothing took the keyboard";
                if (step == 0) {
                    // From here on the keyboard is not the decks': what they
                    // had of the key before (its press, a repeat when slow)
                    // stands.
                    reported.clear();
                    held = value(deckPath(2, "Speed"));
                }
                before = field.text();
                ASSERT_NO_FATAL_FAILURE(repeatHeldKey(way));
                EXPECT_EQ(field.text(), before) << "the repeats were typed (" << presses.strokes << " of "
                                                << presses.strokes + presses.repeats << " presses unmarked)";
                // A repeat's press that comes later than the filter waits
                // for lets the key go on the decks early, no more.
                EXPECT_TRUE(reported.isEmpty() || reported == QStringList{QStringLiteral("release I")})
                    << "the repeats reached the decks: " << reported.join(QStringLiteral(", ")).toStdString();
            }
            ASSERT_NO_FATAL_FAILURE(holdKey('i', false));
            EXPECT_TRUE(waitFor([&] { return reported.contains(QStringLiteral("release I")); }))
                << "the release did not reach the decks";
            EXPECT_EQ(reported, QStringList{QStringLiteral("release I")});
            // What reached the mapping acts on the engine's side: given time.
            waitFor([] { return false; }, 300);
            EXPECT_EQ(value(deckPath(2, "Speed")), held) << "deck B's pitch moved on";
            EXPECT_EQ(field.text(), before) << "the release was typed";

            // The key pressed anew is the field's.
            ASSERT_NO_FATAL_FAILURE(typeKey('i'));
            EXPECT_TRUE(waitFor([&] { return field.text() == before + QLatin1Char('i'); }))
                << "the field holds \"" << field.text().toStdString() << "\"";
            EXPECT_EQ(reported, QStringList{QStringLiteral("release I")}) << "the field's own key reached the decks";
            if (field.close)
                field.close();
            ASSERT_TRUE(waitFor([] { return !QApplication::activeModalWidget(); })) << "the dialog stayed";
        }
    }
    if (onDesktop()) {
        EXPECT_TRUE(setX11AutoRepeat(true));
    }
}

TEST_F(TypingKeysChild, DISABLED_ADeckKeyHeldThroughAMenuOrADialogStaysStillOnceBack)
{
    ASSERT_TRUE(onDesktop()) << "the X server's repeats are what is tried here";
    ASSERT_TRUE(setX11AutoRepeat(true));
    ASSERT_NO_FATAL_FAILURE(startWithDeckDPlaying());
    ASSERT_NO_FATAL_FAILURE(loadTrack(2, QStringLiteral("Deck B")));
    ASSERT_NO_FATAL_FAILURE(addSong(QStringLiteral("Tagged")));
    vyr::ref_ptr<Translator> pitchTranslator = leaf(deckPath(2, "Speed"))->translator();
    ExternalControllerTranslator* pitch =
        pitchTranslator ? ExternalControllerTranslator::of(pitchTranslator.get()) : nullptr;
    ASSERT_NE(pitch, nullptr);
    const auto pitchOfB = [&] { return value(deckPath(2, "Speed")); };
    const auto centred = [&] {
        pitch->resetToDefault();
        ASSERT_TRUE(waitFor([&] { return pitchOfB() == pitch->defaultValue(); })) << "deck B's pitch stays off centre";
    };
    // i typed once on the surface: deck B's pitch goes one step up.
    ASSERT_NO_FATAL_FAILURE(takeFocus());
    ASSERT_NO_FATAL_FAILURE(centred());
    ASSERT_NO_FATAL_FAILURE(typeKey('i'));
    ASSERT_TRUE(waitFor([&] { return pitchOfB() > pitch->defaultValue(); })) << "i did not reach deck B";
    const float step = pitchOfB() - pitch->defaultValue();
    const auto presses = [this] { return int(reported.count(QStringLiteral("press I"))); };

    ZorletBrowserController* controller = browser();
    const auto chooseEntry = [&](ZorletBrowserController::Action entry) {
        EXPECT_NO_FATAL_FAILURE(
            chooseFromMenu(controller->contextMenu(), controller->action(entry), MenuChoice::Click));
    };
    const struct
    {
        const char* what;
        std::function<void()> take;
        std::function<void()> giveBack;
    } cases[] = {
        {"a song's menu, Analyze File(s) clicked",
         [&] {
             // The song table lists the song since it was added.
             ZorletTreeView* files = controller->fileList();
             ASSERT_NE(openRowMenu(files, files->model()->index(0, MediaItem::TitleColumn)), nullptr);
         },
         [&] { chooseEntry(ZorletBrowserController::AnalyzeFiles); }},
        {"the location tree's menu, Stop adding to DB clicked",
         [&] { ASSERT_NE(openLocationMenu(QStringLiteral("/PlayLists/")), nullptr); },
         [&] { chooseEntry(ZorletBrowserController::StopAddingToDatabase); }},
        {"the location tree's menu, Load Playlist clicked, then its Cancel",
         [&] {
             ASSERT_NE(openLocationMenu(QStringLiteral("/PlayLists/")), nullptr);
             chooseEntry(ZorletBrowserController::LoadPlaylist);
             ASSERT_TRUE(modalDialog<QFileDialog>("fileNameEdit").text) << "no dialog";
         },
         [&] {
             QWidget* dialog = QApplication::activeModalWidget();
             auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
             QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
             ASSERT_NE(cancel, nullptr) << "no Cancel";
             ASSERT_NO_FATAL_FAILURE(clickOnTheDesktop(cancel, cancel->rect().center(), 1));
             ASSERT_TRUE(waitFor([] { return !QApplication::activeModalWidget(); })) << "the dialog stayed";
         }},
        {"the search field clicked, then deck B's title",
         [&] { ASSERT_TRUE(skinField("LibrarySearch").text); },
         [&] {
             QQuickItem* title = item(QStringLiteral("Deck2Title"));
             ASSERT_NE(title, nullptr);
             ASSERT_NO_FATAL_FAILURE(clickOnTheDesktop(view(), centre(title), 1));
             QQuickItem* field = item(QStringLiteral("LibrarySearch"));
             ASSERT_TRUE(waitFor([&] { return field && !field->hasActiveFocus(); })) << "the field kept the keys";
         }},
    };
    PressCounter delivered;
    // The X server's repeats of the key held, some of them to what has the keyboard now.
    const auto repeated = [&] {
        delivered.reset();
        ASSERT_TRUE(waitFor([&] { return delivered.repeats + delivered.strokes >= 6; }))
            << "the X server did not repeat the key";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(takeFocus());
        ASSERT_NO_FATAL_FAILURE(centred());
        reported.clear();
        ASSERT_NO_FATAL_FAILURE(holdKey('i', true));
        ASSERT_TRUE(waitFor([&] { return pitchOfB() > pitch->defaultValue(); })) << "i did not reach deck B";
        ASSERT_NO_FATAL_FAILURE(c.take());
        // What the decks had of the key until then (its press, the X
        // server's first repeats on a slow start) stands.
        const int pressesHeard = presses();
        const float held = pitch->defaultValue() + pressesHeard * step;
        const auto atHeld = [&] { return std::abs(pitchOfB() - held) < step / 2; };
        EXPECT_TRUE(waitFor(atHeld)) << "deck B at " << pitchOfB() << " as the keyboard was taken, not " << held;

        ASSERT_NO_FATAL_FAILURE(repeated());
        EXPECT_EQ(presses(), pressesHeard) << "the repeats reached deck B while the keyboard was taken";
        EXPECT_TRUE(waitFor(atHeld)) << "deck B at " << pitchOfB() << " while the keyboard was taken";

        ASSERT_NO_FATAL_FAILURE(c.giveBack());
        ASSERT_TRUE(waitFor([&] {
            return QApplication::activeWindow() == app->gui() && !QApplication::activePopupWidget()
                   && !QApplication::activeModalWidget();
        })) << "the main window did not get the keyboard back";
        ASSERT_NO_FATAL_FAILURE(repeated());
        EXPECT_EQ(presses(), pressesHeard) << "the repeats reached deck B once the surface had the keyboard again";
        EXPECT_TRUE(waitFor(atHeld)) << "deck B at " << pitchOfB() << " once the surface had the keyboard again";

        ASSERT_NO_FATAL_FAILURE(holdKey('i', false));
        EXPECT_TRUE(waitFor([&] { return reported.contains(QStringLiteral("release I")); }))
            << "the release did not reach the decks";
        // Pressed again, the key acts: one step from where the deck was held,
        // after anything the decks were told before.
        ASSERT_NO_FATAL_FAILURE(typeKey('i'));
        EXPECT_TRUE(waitFor([&] { return pitchOfB() > held + step / 2; })) << "i pressed again did not reach deck B";
        EXPECT_NEAR(pitchOfB(), held + step, step / 2) << "deck B moved on: "
                                                       << reported.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(presses(), pressesHeard + 1);
    }
}

} // namespace
