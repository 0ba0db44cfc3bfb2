// What the key filter does while the user types or answers rather than plays:
// keys sent as the window system sends them, to the window that has the
// focus, with a text field, a QML text input or a dialog holding the keyboard.

#include "gui/KeyboardHandler.h"

#include "KeyTarget.h"
#include "tests/support/KeysGiven.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct TypedReport
{
    bool pressed;
    int key;
};

// A window shown and active, with the keyboard where the case put it, and
// what was typed into it.
struct FieldHolder
{
    std::unique_ptr<QWidget> window;
    std::function<QString()> typed;
};

class KeyboardTypingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QObject::connect(&keys, &Zorlet::KeyboardHandler::keyTriggered,
                         [this] { reports.push_back({keys.pressed(), keys.key()}); });
    }

    // Shows the window, makes it the active one and gives focus its focus.
    static void activate(QWidget* window, QWidget* focus)
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        focus->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(focus->hasFocus());
    }

    FieldHolder lineEdit()
    {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        auto* edit = new QLineEdit;
        layout->addWidget(new KeyTarget);
        layout->addWidget(edit);
        activate(window.get(), edit);
        return {std::move(window), [edit] { return edit->text(); }};
    }
    FieldHolder textEditor()
    {
        auto* editor = new QPlainTextEdit;
        std::unique_ptr<QWidget> window(editor);
        activate(editor, editor);
        return {std::move(window), [editor] { return editor->toPlainText(); }};
    }
    // A dialog whose focused widget takes no text: the dialog itself has the keyboard.
    FieldHolder dialog(Qt::WindowModality modality)
    {
        auto* dialog = new QDialog;
        std::unique_ptr<QWidget> window(dialog);
        dialog->setWindowModality(modality);
        auto* target = new KeyTarget;
        (new QVBoxLayout(dialog))->addWidget(target);
        activate(dialog, target);
        return {std::move(window), [target] { return target->typed; }};
    }
    // An item view focused on an editable cell, as after a click on it; with
    // open, its editor on that cell has the focus. What was typed is what
    // reached the cells or the editor.
    template <typename View>
    FieldHolder itemView(bool open)
    {
        auto* view = new View;
        std::unique_ptr<QWidget> window(view);
        auto* model = new QStandardItemModel(3, 2, view);
        view->setModel(model);
        const QModelIndex cell = model->index(1, 0);
        view->setCurrentIndex(cell);
        activate(view, view);
        if (open) {
            view->edit(cell);
            EXPECT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget())) << "no editor has the focus";
        }
        EXPECT_TRUE(QApplication::focusWidget() == view || open) << "the view lost the focus";
        return {std::move(window), [view, model] {
                    QString typed;
                    for (QLineEdit* editor : view->template findChildren<QLineEdit*>())
                        typed += editor->text();
                    for (int row = 0; row < model->rowCount(); ++row)
                        for (int column = 0; column < model->columnCount(); ++column)
                            typed += model->index(row, column).data().toString();
                    return typed;
                }};
    }
    FieldHolder spinBox(bool readOnly)
    {
        auto* spin = new QSpinBox;
        std::unique_ptr<QWidget> window(spin);
        spin->setRange(0, 99999);
        spin->setReadOnly(readOnly);
        spin->setValue(0);
        activate(spin, spin);
        spin->selectAll();
        return {std::move(window), [spin] { return spin->value() ? spin->text() : QString(); }};
    }
    FieldHolder comboBox(bool editable)
    {
        auto* combo = new QComboBox;
        std::unique_ptr<QWidget> window(combo);
        combo->setEditable(editable);
        combo->addItems({QString(), QStringLiteral("quiz"), QStringLiteral("night")});
        combo->setCurrentIndex(0);
        activate(combo, combo);
        return {std::move(window), [combo] { return combo->currentText(); }};
    }
    FieldHolder plainWidget()
    {
        auto* target = new KeyTarget;
        std::unique_ptr<QWidget> window(target);
        activate(target, target);
        return {std::move(window), [target] { return target->typed; }};
    }
    // A QML view whose item "focused" has the active focus; the view's
    // "typed" gathers the text of the keys the item was given.
    FieldHolder quickView(const char* focusedItem)
    {
        const QString file = folder.filePath(QStringLiteral("view%1.qml").arg(++views));
        QFile qml(file);
        EXPECT_TRUE(qml.open(QIODevice::WriteOnly));
        qml.write(QByteArray("import QtQuick 2.0\n"
                             "Item {\n"
                             "    property string typed\n"
                             "    width: 200; height: 40\n")
                  + focusedItem
                  + "}\n");
        qml.close();
        auto* view = new QQuickWidget;
        std::unique_ptr<QWidget> window(view);
        view->setSource(QUrl::fromLocalFile(file));
        EXPECT_EQ(view->status(), QQuickWidget::Ready);
        activate(view, view);
        QQuickItem* root = view->rootObject();
        EXPECT_TRUE(root && view->quickWindow()->activeFocusItem()
                    && view->quickWindow()->activeFocusItem()->objectName() == QLatin1String("focused"));
        return {std::move(window), [root] { return root ? root->property("typed").toString() : QString(); }};
    }

    // What takes the keyboard while the decks hold a key: a line edit, a QML
    // text input and a modal dialog.
    struct FieldCase
    {
        const char* what;
        std::function<FieldHolder()> make;
    };
    std::vector<FieldCase> fieldsTakingAHeldKey()
    {
        return {{"a line edit", [this] { return lineEdit(); }},
                {"a text input of a QML view",
                 [this] {
                     return quickView("    TextInput { objectName: \"focused\"; anchors.fill: parent; focus: true;\n"
                                      "                onTextChanged: parent.typed = text }\n");
                 }},
                {"a modal dialog", [this] { return dialog(Qt::ApplicationModal); }}};
    }

    // Each character typed into the window that has the keyboard.
    static void type(const QString& text)
    {
        for (QChar c : text) {
            QWindow* focus = QGuiApplication::focusWindow();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
        }
    }

    // A key pressed or let go as an X server delivers it, with its key code
    // and time stamp, to the window that has the keyboard; never marked as a
    // repeat, as the toolkit leaves one whose press came in late. Shift is
    // held for what it gives as long as shiftDown says.
    void sendKey(bool press, Qt::Key key, ulong timestamp)
    {
        struct Code
        {
            Qt::Key key;
            quint32 code;
            quint32 sym;
            QChar text;
        };
        static const Code codes[] = {{Qt::Key_I, 31, 0x69, QLatin1Char('i')},
                                     {Qt::Key_Q, 24, 0x71, QLatin1Char('q')},
                                     {Qt::Key_Shift, 50, 0xffe1, QChar()}};
        const Code* code = std::find_if(std::begin(codes), std::end(codes), [key](const Code& c) { return c.key == key; });
        ASSERT_NE(code, std::end(codes));
        QWindow* focus = windowWithTheKeyboard();
        ASSERT_NE(focus, nullptr);
        if (key == Qt::Key_Shift)
            shiftDown = press;
        const Qt::KeyboardModifiers modifiers = shiftDown && key != Qt::Key_Shift ? Qt::ShiftModifier : Qt::NoModifier;
        const QString text = code->text.isNull() ? QString() : QString(shiftDown ? code->text.toUpper() : code->text);
        QWindowSystemInterface::handleExtendedKeyEvent(focus, timestamp, press ? QEvent::KeyPress : QEvent::KeyRelease,
                                                       key, modifiers, code->code, code->sym, 0, text);
        // Delivered now, and nothing else: no timer runs between two keys.
        QWindowSystemInterface::flushWindowSystemEvents();
    }

    // i as the window system sends it to what has the keyboard: marked as a
    // repeat where it is one, or never marked, as sendKey() sends it; the
    // two halves of a repeat share a time stamp.
    void sendI(bool marked, bool press, bool repeat, ulong& time)
    {
        if (marked)
            QTest::simulateEvent(windowWithTheKeyboard(), press, Qt::Key_I, Qt::NoModifier, QStringLiteral("i"),
                                 repeat);
        else
            sendKey(press, Qt::Key_I, repeat && press ? time : time += 40);
    }

    // The decks' window, active: a widget that takes no text, with the
    // focus, and a field.
    struct DecksWindow
    {
        std::unique_ptr<QWidget> window;
        KeyTarget* target = nullptr;
        QLineEdit* field = nullptr;
    };
    DecksWindow decksWindow()
    {
        DecksWindow decks{std::make_unique<QWidget>(), new KeyTarget, new QLineEdit};
        auto* layout = new QVBoxLayout(decks.window.get());
        layout->addWidget(decks.target);
        layout->addWidget(decks.field);
        activate(decks.window.get(), decks.target);
        return decks;
    }

    QTemporaryDir folder;
    int views = 0;
    bool shiftDown = false;
    Zorlet::KeyboardHandler keys;
    std::vector<TypedReport> reports;
};

const QString TypedName = QStringLiteral("quiz night mix 2");

TEST_F(KeyboardTypingTest, WhatTakesTextOrAnswersGetsEveryKeyAndTheDecksNone)
{
    const struct
    {
        const char* what;
        std::function<FieldHolder()> make;
        bool typing;
        // What a field that takes text holds afterwards; the name by default.
        QString holds = TypedName;
    } cases[] = {
        {"a line edit", [&] { return lineEdit(); }, true},
        {"a text editor", [&] { return textEditor(); }, true},
        {"a text input of a QML view",
         [&] {
             return quickView("    TextInput { objectName: \"focused\"; anchors.fill: parent; focus: true;\n"
                              "                onTextChanged: parent.typed = text }\n");
         },
         true},
        {"a modal dialog", [&] { return dialog(Qt::ApplicationModal); }, true},
        {"a dialog window of its own", [&] { return dialog(Qt::NonModal); }, true},
        {"a table's open cell editor", [&] { return itemView<QTableView>(true); }, true},
        {"a tree's open cell editor", [&] { return itemView<QTreeView>(true); }, true},
        {"an editable spin box", [&] { return spinBox(false); }, true, QStringLiteral("2")},
        {"an editable combo box", [&] { return comboBox(true); }, true},
        {"a widget that takes no text", [&] { return plainWidget(); }, false},
        // Item views say they take text whenever their current cell is
        // editable; they take the keys their keyboard state names only.
        {"a table on an editable cell", [&] { return itemView<QTableView>(false); }, false},
        {"a tree on an editable row", [&] { return itemView<QTreeView>(false); }, false},
        {"a list on an editable row", [&] { return itemView<QListView>(false); }, false},
        {"a read-only spin box", [&] { return spinBox(true); }, false},
        {"a combo box that is not editable", [&] { return comboBox(false); }, false},
        {"a QML item that takes no text",
         [&] {
             return quickView("    Item { objectName: \"focused\"; anchors.fill: parent; focus: true;\n"
                              "           Keys.onPressed: parent.typed += event.text }\n");
         },
         false},
        {"a read-only QML text",
         [&] {
             return quickView("    TextInput { objectName: \"focused\"; anchors.fill: parent; focus: true;\n"
                              "                readOnly: true; Keys.onPressed: parent.typed += event.text }\n");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        FieldHolder holder = c.make();
        ASSERT_TRUE(holder.window);
        ASSERT_NO_FATAL_FAILURE(type(TypedName));
        if (c.typing) {
            EXPECT_EQ(holder.typed(), c.holds);
            EXPECT_TRUE(reports.empty()) << reports.size() << " keys reached the mapping, the first "
                                         << std::hex << reports.front().key;
        } else {
            EXPECT_EQ(holder.typed(), QString());
            EXPECT_EQ(reports.size(), size_t(2 * TypedName.size())) << "each press and release reaches the mapping";
        }
    }
}

TEST_F(KeyboardTypingTest, KeysTheDecksHadAreLetGoThereOnceAFieldHasTheKeyboard)
{
    FieldHolder decks = plainWidget();
    QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Shift);
    QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Y);
    ASSERT_EQ(reports.size(), 2u);

    FieldHolder field = lineEdit();
    QTest::keyRelease(QGuiApplication::focusWindow(), Qt::Key_Y);
    QTest::keyRelease(QGuiApplication::focusWindow(), Qt::Key_Shift);
    // A release is held back a moment, in case it is a repeat's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 4; })) << reports.size() << " keys reported";
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_FALSE(reports[2].pressed);
    EXPECT_EQ(reports[2].key, int(Qt::Key_Y));
    EXPECT_FALSE(reports[3].pressed);
    EXPECT_EQ(reports[3].key, int(Qt::Key_Shift));

    // Let go once: a second release, or the deactivation, tells nothing more.
    QTest::keyRelease(QGuiApplication::focusWindow(), Qt::Key_Y);
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &deactivate);
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_EQ(field.typed(), QString());
}

// A deck key held as a field or a dialog takes the keyboard: the window
// system's repeats of it (a release and a press, both marked as a repeat)
// reach neither the mapping nor the field; the key's own release still
// reaches the mapping, which would otherwise hold it.
TEST_F(KeyboardTypingTest, ARepeatOfAKeyTheDecksHoldReachesNeitherTheMappingNorWhatTookTheKeyboard)
{
    for (const FieldCase& c : fieldsTakingAHeldKey()) {
        for (const Qt::Key held : {Qt::Key_I, Qt::Key_Shift}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(held == Qt::Key_I ? "i" : "Shift");
            reports.clear();
            FieldHolder decks = plainWidget();
            const QString text = held == Qt::Key_I ? QStringLiteral("i") : QString();
            QTest::simulateEvent(QGuiApplication::focusWindow(), true, held, Qt::NoModifier, text, false);
            ASSERT_EQ(reports.size(), 1u);

            FieldHolder field = c.make();
            ASSERT_TRUE(field.window);
            for (int i = 0; i < 5; ++i) {
                QTest::simulateEvent(QGuiApplication::focusWindow(), false, held, Qt::NoModifier, text, true);
                QTest::simulateEvent(QGuiApplication::focusWindow(), true, held, Qt::NoModifier, text, true);
            }
            QTest::simulateEvent(QGuiApplication::focusWindow(), false, held, Qt::NoModifier, text, false);
            EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; })) << "the release was not reported";
            std::vector<std::pair<bool, int>> told;
            for (const TypedReport& report : reports)
                told.emplace_back(report.pressed, report.key);
            EXPECT_EQ(told, (std::vector<std::pair<bool, int>>{{true, held}, {false, held}}))
                << "the press, then only the release";
            EXPECT_EQ(field.typed(), QString());
            EXPECT_EQ(decks.typed(), QString());
        }
    }
}

// The same where the toolkit marks none of the repeats, as X11's on a busy
// display: a repeat is an unmarked release and press with one time stamp.
// Its release is held back until the press comes; a press that comes only
// after that wait is still taken for the repeat it is, though the mapping
// then has let the key go. A new stroke of the key in the field, whose
// press has a time stamp of its own, is typed there.
TEST_F(KeyboardTypingTest, RepeatsOfAKeyTheDecksHoldThatArriveUnmarkedReachNeitherTheMappingNorWhatTookTheKeyboard)
{
    ulong time = 1000;
    for (const FieldCase& f : fieldsTakingAHeldKey()) {
        for (const Qt::Key held : {Qt::Key_I, Qt::Key_Shift}) {
            for (const bool late : {false, true}) {
                SCOPED_TRACE(f.what);
                SCOPED_TRACE(held == Qt::Key_I ? "i" : "Shift");
                SCOPED_TRACE(late ? "the first repeat's press after the wait" : "every press in time");
                reports.clear();
                const auto told = [this] {
                    std::vector<std::pair<bool, int>> keys;
                    for (const TypedReport& report : reports)
                        keys.emplace_back(report.pressed, report.key);
                    return keys;
                };
                const std::vector<std::pair<bool, int>> pressed{{true, held}};
                const std::vector<std::pair<bool, int>> letGo{{true, held}, {false, held}};

                FieldHolder decks = plainWidget();
                ASSERT_NO_FATAL_FAILURE(sendKey(true, held, time += 500));
                ASSERT_EQ(told(), pressed);

                FieldHolder field = f.make();
                ASSERT_TRUE(field.window);
                for (int i = 0; i < 5; ++i) {
                    ASSERT_NO_FATAL_FAILURE(sendKey(false, held, time += 40));
                    if (late && i == 0) {
                        ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; }))
                            << "the release held back was never reported";
                    }
                    ASSERT_NO_FATAL_FAILURE(sendKey(true, held, time));
                }
                EXPECT_EQ(told(), late ? letGo : pressed) << "the repeats reached the mapping";

                ASSERT_NO_FATAL_FAILURE(sendKey(false, held, time += 40));
                EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; })) << "the release was not reported";
                EXPECT_EQ(told(), letGo) << "the press, then only the release";
                EXPECT_EQ(field.typed(), QString()) << "the repeats were typed";
                EXPECT_EQ(decks.typed(), QString());

                // A new stroke of the key, in the field.
                ASSERT_NO_FATAL_FAILURE(sendKey(true, held, time += 300));
                if (held == Qt::Key_Shift) {
                    ASSERT_NO_FATAL_FAILURE(sendKey(true, Qt::Key_Q, time += 60));
                    ASSERT_NO_FATAL_FAILURE(sendKey(false, Qt::Key_Q, time += 60));
                }
                ASSERT_NO_FATAL_FAILURE(sendKey(false, held, time += 60));
                EXPECT_EQ(field.typed(), held == Qt::Key_I ? QStringLiteral("i") : QStringLiteral("Q"));
                EXPECT_EQ(told(), letGo) << "the field's own stroke reached the mapping";
            }
        }
    }
}

TEST_F(KeyboardTypingTest, KeysPressedInAFieldNeverReachTheMapping)
{
    FieldHolder decks = plainWidget();
    FieldHolder field = lineEdit();
    // Shift held for a capital, its release after the decks took the
    // keyboard back; Control held while the application loses the focus.
    QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Shift);
    QTest::keyClick(QGuiApplication::focusWindow(), 'Q');
    QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Control);
    QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Y);
    EXPECT_EQ(field.typed(), QStringLiteral("Qy"));

    ASSERT_NO_FATAL_FAILURE(activate(decks.window.get(), decks.window.get()));
    QTest::keyRelease(QGuiApplication::focusWindow(), Qt::Key_Shift);
    QTest::keyRelease(QGuiApplication::focusWindow(), Qt::Key_Y);
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &deactivate);
    EXPECT_TRUE(reports.empty()) << reports.size() << " keys reached the mapping, the first "
                                 << std::hex << reports.front().key;

    // The decks have the keyboard again.
    QTest::keyClick(QGuiApplication::focusWindow(), 'm');
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(decks.typed(), QString());
}

// Hands every key on while the widget shows, as the program's menus raise
// the keyboard state that does.
class HandsKeysOnWhileShown : public QObject
{
public:
    HandsKeysOnWhileShown(QWidget* widget, Zorlet::KeyboardHandler& keys) : QObject(widget), m_keys(keys)
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            m_keys.setKeyCaptureEnabled(false);
        else if (event->type() == QEvent::Hide)
            m_keys.setKeyCaptureEnabled(true);
        return false;
    }

private:
    Zorlet::KeyboardHandler& m_keys;
};

// A deck key held while the keyboard passes on from one thing to the next:
// a menu, its submenu, the dialog an entry opens, a dialog opened from that
// one, a dialog's own menu; or a keyboard state that hands keys on, as a
// skin's dialog raises, then a field. Its repeats, marked or not, reach
// nothing on the way and the mapping hears only its release; the keys the
// menus are driven with still drive them, and the key pressed anew once let
// go is given to what has the keyboard.
TEST_F(KeyboardTypingTest, AKeyTheDecksHoldReachesNothingHoweverTheKeyboardPassesOn)
{
    // What a widget that had the keyboard was given, or what was typed into it.
    using Place = std::function<QString()>;
    enum class Choice
    {
        Click,
        Keys
    };
    // The case's window, the decks': a plain widget with the focus, and a
    // field. The menus and dialogs opened since are its children.
    QPointer<QWidget> decks;
    QPointer<QLineEdit> decksField;
    Place decksTarget;
    // What the entry chosen last opened.
    Place opened;

    // A modal dialog with a field that has the focus, shown as the program
    // shows its file dialogs: open, not run in an event loop of its own.
    const auto openDialog = [](QWidget* parent) -> Place {
        auto* dialog = new QDialog(parent);
        dialog->setWindowModality(Qt::ApplicationModal);
        auto* field = new QLineEdit;
        (new QVBoxLayout(dialog))->addWidget(field);
        field->setFocus(Qt::OtherFocusReason);
        dialog->show();
        dialog->activateWindow();
        QPointer<QLineEdit> edit(field);
        return [edit] { return edit ? edit->text() : QString(); };
    };
    // The dialog open last is the active window, its field with the focus.
    const auto dialogActive = [] {
        EXPECT_TRUE(QTest::qWaitFor([] {
            QWidget* dialog = QApplication::activeModalWidget();
            return dialog && QApplication::activeWindow() == dialog
                   && QGuiApplication::focusWindow() == dialog->windowHandle()
                   && qobject_cast<QLineEdit*>(QApplication::focusWidget());
        })) << "the dialog did not take the keyboard";
    };
    const auto dialogOver = [&](QWidget* parent) {
        opened = openDialog(parent);
        dialogActive();
        return opened;
    };
    // The open menu, once shown; what it is given counts as typed there.
    const auto shown = [](QMenu* menu) -> Place {
        EXPECT_TRUE(QTest::qWaitFor([menu] { return QApplication::activePopupWidget() == menu; })) << "no menu";
        auto given = std::make_shared<KeysGiven>(menu);
        return [given] { return given->text; };
    };
    // A menu over the widget: "Open" opens a dialog, "More" is a submenu
    // whose "Open" does too.
    const auto popUp = [&](QWidget* parent) {
        auto* menu = new QMenu(parent);
        new HandsKeysOnWhileShown(menu, keys);
        const auto opener = [&opened, openDialog, parent] { opened = openDialog(parent); };
        menu->addAction(QStringLiteral("Stop"));
        QObject::connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, opener);
        QMenu* more = menu->addMenu(QStringLiteral("More"));
        QObject::connect(more->addAction(QStringLiteral("Open")), &QAction::triggered, opener);
        menu->popup(parent->mapToGlobal(QPoint(4, 4)));
        return shown(menu);
    };
    const auto openMenu = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    const auto entry = [](QMenu* menu, const char* text) {
        QAction* found = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String(text))
                found = action;
        EXPECT_NE(found, nullptr) << text;
        return found;
    };
    // Down until the entry is the active one, then Right into a submenu or
    // Return on any other entry.
    const auto reach = [](QMenu* menu, QAction* action) {
        for (int steps = 0; menu->activeAction() != action && steps <= menu->actions().size(); ++steps)
            QTest::keyClick(windowWithTheKeyboard(), Qt::Key_Down);
        EXPECT_EQ(menu->activeAction(), action) << "Down did not reach the entry";
        QTest::keyClick(windowWithTheKeyboard(), action->menu() ? Qt::Key_Right : Qt::Key_Return);
    };
    const auto choose = [&](const char* text, Choice how) -> Place {
        QMenu* menu = openMenu();
        QAction* action = menu ? entry(menu, text) : nullptr;
        if (!action)
            return {};
        opened = {};
        if (how == Choice::Click)
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        else
            reach(menu, action);
        EXPECT_TRUE(opened) << "the entry opened nothing";
        dialogActive();
        return opened;
    };

    const struct
    {
        const char* what;
        std::vector<std::function<Place()>> steps;
    } cases[] = {
        {"a menu, then the dialog its entry opens, clicked",
         {[&] { return popUp(decks); }, [&] { return choose("Open", Choice::Click); }}},
        {"a menu, then the dialog its entry opens, chosen with the keys",
         {[&] { return popUp(decks); }, [&] { return choose("Open", Choice::Keys); }}},
        {"a menu, its submenu, then the dialog an entry there opens",
         {[&] { return popUp(decks); },
          [&] {
              QAction* more = entry(openMenu(), "More");
              if (!more)
                  return Place();
              reach(openMenu(), more);
              return shown(more->menu());
          },
          [&] { return choose("Open", Choice::Click); }}},
        {"a dialog, then a dialog it opens",
         {[&] { return dialogOver(decks); }, [&] { return dialogOver(QApplication::activeModalWidget()); }}},
        {"a dialog, its own menu, closed with Escape",
         {[&] { return dialogOver(decks); },
          [&] { return popUp(QApplication::activeModalWidget()); },
          [&] {
              QTest::keyClick(windowWithTheKeyboard(), Qt::Key_Escape);
              EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); })) << "the menu stayed";
              EXPECT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget())) << "the dialog's field lost the focus";
              return opened;
          }}},
        {"a keyboard state that hands every key on, then a field",
         {[&] {
              keys.setKeyCaptureEnabled(false);
              return decksTarget;
          },
          [&] {
              decksField->setFocus(Qt::OtherFocusReason);
              QPointer<QLineEdit> field(decksField);
              return Place([field] { return field ? field->text() : QString(); });
          }}},
        {"a keyboard state that hands the key on",
         {[&] {
              keys.setPassKeys({Qt::Key_I});
              return decksTarget;
          }}},
    };
    ulong time = 1000;
    for (const bool marked : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(marked ? "repeats marked" : "repeats unmarked");
            reports.clear();
            keys.setKeyCaptureEnabled(true);
            keys.setPassKeys({});
            DecksWindow window;
            ASSERT_NO_FATAL_FAILURE(window = decksWindow());
            decks = window.window.get();
            decksField = window.field;
            KeyTarget* target = window.target;
            decksTarget = [target] { return target->typed; };
            const auto send = [&](bool press, bool repeat) { sendI(marked, press, repeat, time); };

            send(true, false);
            ASSERT_EQ(reports.size(), 1u) << "the press did not reach the mapping";
            Place place = decksTarget;
            for (size_t step = 0; step < c.steps.size(); ++step) {
                SCOPED_TRACE(step == 0 ? "first opened" : "opened from there");
                place = c.steps[step]();
                ASSERT_TRUE(place) << "nothing took the keyboard";
                for (int i = 0; i < 5; ++i) {
                    send(false, true);
                    send(true, true);
                }
                EXPECT_EQ(place(), QString()) << "the repeats were given to what took the keyboard";
            }
            send(false, false);
            EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; })) << "the release was not reported";
            std::vector<std::pair<bool, int>> told;
            for (const TypedReport& report : reports)
                told.emplace_back(report.pressed, report.key);
            EXPECT_EQ(told, (std::vector<std::pair<bool, int>>{{true, Qt::Key_I}, {false, Qt::Key_I}}))
                << "the press, then only the release";
            EXPECT_EQ(place(), QString());
            EXPECT_EQ(decksTarget(), QString()) << "the decks' widget was given the key";

            // Pressed anew, the key is what has the keyboard's.
            time += 300;
            send(true, false);
            send(false, false);
            EXPECT_EQ(place(), QStringLiteral("i"));
            EXPECT_EQ(reports.size(), 2u) << "the key pressed anew reached the mapping";
        }
    }
}

// A deck key held while a menu, a dialog or a field takes the keyboard, then
// gives it back to the decks (an entry that opens nothing clicked, a menu
// closed with a click beside it, a dialog's Cancel, a click back on the
// decks, a keyboard state ended), the key still down: it stays still for
// the decks until it is let go, whether or not a repeat came while the
// keyboard was elsewhere. Let go and pressed anew on the decks, it acts, and
// held there with nothing in between it repeats.
TEST_F(KeyboardTypingTest, AKeyTheDecksHoldStaysStillOnceTheKeyboardComesBackUntilLetGo)
{
    // The decks' window: a plain widget with the focus and a field, or a QML
    // view whose item "focused" takes no text and whose "field" takes text.
    QPointer<QWidget> decks;
    QPointer<KeyTarget> decksTarget;
    QPointer<QLineEdit> decksField;
    QPointer<QQuickWidget> decksView;
    const auto quickItem = [&decksView](const char* name) {
        QQuickItem* root = decksView ? decksView->rootObject() : nullptr;
        return root ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
    };

    const auto menuShown = [] {
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; })) << "no menu";
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    // A menu over the decks that hands every key on while it is open, as the
    // program's menus do: "Stop" opens nothing, "Open" a dialog.
    std::function<void()> openDialog;
    const auto popUp = [&] {
        auto* menu = new QMenu(decks);
        new HandsKeysOnWhileShown(menu, keys);
        menu->addAction(QStringLiteral("Stop"));
        QObject::connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, [&openDialog] { openDialog(); });
        menu->popup(decks->mapToGlobal(QPoint(4, 4)));
        menuShown();
    };
    const auto clickEntry = [&](const char* text) {
        QMenu* menu = menuShown();
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String(text))
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); })) << "the menu stayed";
    };
    // A modal dialog with a field that has the focus and a Cancel button,
    // shown as the program shows its file dialogs.
    openDialog = [&] {
        auto* dialog = new QDialog(decks);
        dialog->setWindowModality(Qt::ApplicationModal);
        auto* field = new QLineEdit;
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        cancel->setObjectName(QStringLiteral("cancel"));
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(field);
        layout->addWidget(cancel);
        field->setFocus(Qt::OtherFocusReason);
        dialog->show();
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([dialog] {
            return QApplication::activeWindow() == dialog && qobject_cast<QLineEdit*>(QApplication::focusWidget());
        })) << "the dialog did not take the keyboard";
    };
    const auto clickCancel = [] {
        QWidget* dialog = QApplication::activeModalWidget();
        auto* cancel = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("cancel")) : nullptr;
        ASSERT_NE(cancel, nullptr) << "no dialog";
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); })) << "the dialog stayed";
    };
    const auto field = [&] { return QApplication::focusWidget() == decksField; };

    const struct
    {
        const char* what;
        bool quick;
        std::function<void()> take;
        std::function<void()> giveBack;
    } cases[] = {
        {"a menu, an entry that opens nothing clicked", false, popUp, [&] { clickEntry("Stop"); }},
        {"a menu, closed with a click beside it", false, popUp,
         [&] {
             if (QMenu* menu = menuShown())
                 QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
             EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); })) << "the menu stayed";
         }},
        {"a menu, the dialog its entry opens, its Cancel clicked", false,
         [&] {
             popUp();
             clickEntry("Open");
         },
         clickCancel},
        {"a dialog, its Cancel clicked", false, [&] { openDialog(); }, clickCancel},
        {"a field clicked, then the decks' widget", false,
         [&] {
             QTest::mouseClick(decksField, Qt::LeftButton);
             EXPECT_TRUE(QTest::qWaitFor(field)) << "the field has no focus";
         },
         [&] { decksTarget->setFocus(Qt::MouseFocusReason); }},
        {"a QML text input given the focus, then an item that takes no text", true,
         [&] {
             if (QQuickItem* input = quickItem("field"))
                 input->forceActiveFocus(Qt::MouseFocusReason);
         },
         [&] {
             if (QQuickItem* item = quickItem("focused"))
                 item->forceActiveFocus(Qt::MouseFocusReason);
         }},
        {"a keyboard state that hands every key on, ended", false, [&] { keys.setKeyCaptureEnabled(false); },
         [&] { keys.setKeyCaptureEnabled(true); }},
        {"a keyboard state that hands the key on, ended", false, [&] { keys.setPassKeys({Qt::Key_I}); },
         [&] { keys.setPassKeys({}); }},
    };
    ulong time = 1000;
    for (const bool marked : {true, false}) {
        for (const bool repeatedMeanwhile : {true, false}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.what);
                SCOPED_TRACE(marked ? "repeats marked" : "repeats unmarked");
                SCOPED_TRACE(repeatedMeanwhile ? "repeats while taken" : "no repeat while taken");
                keys.setKeyCaptureEnabled(true);
                keys.setPassKeys({});
                DecksWindow window;
                std::function<QString()> decksTyped;
                std::function<bool()> decksHaveTheKeyboard;
                if (c.quick) {
                    FieldHolder view = quickView(
                        "    Item { objectName: \"focused\"; anchors.fill: parent; focus: true;\n"
                        "           Keys.onPressed: parent.typed += event.text }\n"
                        "    TextInput { objectName: \"field\"; anchors.fill: parent;\n"
                        "                onTextChanged: parent.typed += text }\n");
                    ASSERT_TRUE(view.window);
                    window.window = std::move(view.window);
                    decksTyped = view.typed;
                    decksView = qobject_cast<QQuickWidget*>(window.window.get());
                    decksHaveTheKeyboard = [&] {
                        QQuickItem* focused = quickItem("focused");
                        return focused && focused->hasActiveFocus();
                    };
                } else {
                    ASSERT_NO_FATAL_FAILURE(window = decksWindow());
                    decksTarget = window.target;
                    decksField = window.field;
                    KeyTarget* target = window.target;
                    decksTyped = [target] { return target->typed; };
                    decksHaveTheKeyboard = [&] { return QApplication::focusWidget() == decksTarget; };
                }
                decks = window.window.get();
                const QString nothingTyped = decksTyped();
                const auto send = [&](bool press, bool repeat) { sendI(marked, press, repeat, time); };
                const auto repeat = [&](int times) {
                    for (int i = 0; i < times; ++i) {
                        send(false, true);
                        send(true, true);
                    }
                };
                const auto told = [this] {
                    QStringList keys;
                    for (const TypedReport& report : reports)
                        keys << QStringLiteral("%1 %2").arg(report.pressed ? "press" : "release",
                                                           QKeySequence(report.key).toString());
                    return keys;
                };
                reports.clear();
                send(true, false);
                ASSERT_EQ(told(), QStringList{QStringLiteral("press I")}) << "the press did not reach the mapping";

                ASSERT_NO_FATAL_FAILURE(c.take());
                if (repeatedMeanwhile)
                    repeat(5);
                ASSERT_NO_FATAL_FAILURE(c.giveBack());
                // The window system gives the decks' window the keyboard back.
                decks->activateWindow();
                ASSERT_TRUE(QTest::qWaitFor([&] {
                    return QApplication::activeWindow() == decks && decksHaveTheKeyboard();
                })) << "the decks did not get the keyboard back";

                repeat(5);
                EXPECT_EQ(told(), QStringList{QStringLiteral("press I")}) << "the repeats reached the decks again";
                send(false, false);
                EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; })) << "the release was not reported";
                EXPECT_EQ(told(), (QStringList{QStringLiteral("press I"), QStringLiteral("release I")}));
                EXPECT_EQ(decksTyped(), nothingTyped) << "the decks' window was given the key";

                // Pressed anew on the decks, it acts; held there with nothing
                // in between, each repeat acts.
                reports.clear();
                time += 300;
                send(true, false);
                EXPECT_EQ(told(), QStringList{QStringLiteral("press I")}) << "the key pressed anew did not act";
                repeat(3);
                send(false, false);
                EXPECT_TRUE(QTest::qWaitFor([&] { return !reports.empty() && !reports.back().pressed; }));
                EXPECT_EQ(told().count(QStringLiteral("press I")), 4)
                    << told().join(QStringLiteral(", ")).toStdString();
                EXPECT_EQ(told().value(told().size() - 1), QStringLiteral("release I"));
                EXPECT_EQ(decksTyped(), nothingTyped) << "the decks' window was given the key";
            }
        }
    }
}

} // namespace
