#pragma once
// Where the window system's keys go while a menu may be open, and what a
// widget was given of them once the program's key filter let them through:
// for tests that send keys as the window system does and check that a key
// reached no widget.
//
//   KeysGiven given(menu);
//   QTest::keyClick(windowWithTheKeyboard(), Qt::Key_I);
//   EXPECT_EQ(given.text, QString());
//
// Main thread only.

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QWindow>

// An open menu's window, which has the keyboard grabbed, else the active
// window. Offscreen a closed menu's window may still be the focus window a
// moment after the window the menu left goes on with the keyboard.
inline QWindow* windowWithTheKeyboard()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->windowHandle();
    if (QWidget* active = QApplication::activeWindow())
        return active->windowHandle();
    return QGuiApplication::focusWindow();
}

// Notes the text of the key presses its widget is given.
class KeysGiven : public QObject
{
public:
    explicit KeysGiven(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            text += static_cast<QKeyEvent*>(event)->text();
        return false;
    }

    QString text;
};
