// What the key filter does while the user types or answers rather than plays:
// keys sent as the window system sends them, to the window that has the
// focus, with a text field, a QML text input or a dialog holding the keyboard.

#include "gui/KeyboardHandler.h"

#include "KeyTarget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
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

    // Each character typed into the window that has the keyboard.
    static void type(const QString& text)
    {
        for (QChar c : text) {
            QWindow* focus = QGuiApplication::focusWindow();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
        }
    }

    QTemporaryDir folder;
    int views = 0;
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
        {"a widget that takes no text", [&] { return plainWidget(); }, false},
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
            EXPECT_EQ(holder.typed(), TypedName);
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

} // namespace
