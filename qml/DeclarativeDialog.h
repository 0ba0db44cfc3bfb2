#pragma once
// A frameless top-level window showing one QML file of the skin in its own
// view: the script dialogs, the splash screen and, as the base of the main
// window's message box, every question to the user. Its QML sees the script
// root as "Zorlet", the dialog as "Dialog" and "Window", and "Title" and
// "Caller" as the creator set them.
//
//   auto* dialog = new DeclarativeDialog(window, root, file, false, title, caller, true);
//   dialog->show();                 // closing it (Escape, QML, the desktop) deletes it
//
// While shown and active it raises its own keyboard state "Dialog". Its
// destructor emits killMe() so that whoever lists it drops it. The view comes
// from the script root's host; without a host it is a plain QQuickWidget.
// Main thread only.

#include "qml/KeyboardState.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>

class MessageBoxButton;
class QQuickWidget;
class QShortcut;
class ZorletScriptRoot;

class DeclarativeDialog : public QDialog
{
    Q_OBJECT

public:
    DeclarativeDialog(QWidget* parent, ZorletScriptRoot* root, const QString& qmlFile, bool modal,
                      const QString& title, QObject* caller, bool loadNow);
    ~DeclarativeDialog() override;

    // Loads the QML file into the view, the root object sized to the view.
    void loadSource();
    QString qmlFile() const { return m_qmlFile; }
    // Replaces "Caller"; bindings on it re-evaluate. A caller that is
    // destroyed while the dialog lives becomes null.
    void setCaller(QObject* caller);
    // Replaces "Title"; the window title stays.
    void setTitle(const QString& title);

    QQuickWidget* view() const { return m_view; }
    ZorletScriptRoot* scriptRoot() const { return m_root; }
    bool childHasFocus() const { return m_childHasFocus; }
    // True once the dialog was closed: it is hidden and its deletion is
    // queued, so nobody should show it again.
    bool isClosing() const { return m_closing; }

    using QDialog::adjustSize;

signals:
    void killMe(DeclarativeDialog* me);

public slots:
    // Resizes the window, each side bounded to 1 .. the screen's available size.
    void adjustSize(int newWidth, int newHeight);
    // While set, Escape does not close the dialog (a text input of the QML
    // has the keys).
    void setChildHasFocus(bool value);
    void done(int result) override;
    // The answer of a button shortcut made by addButtonShortcuts: ends the
    // dialog with the value of the button whose shortcut fired. The main
    // window's message box answers from its own button list instead.
    virtual void returnValue();

protected:
    // One window shortcut per key of button, each leading to returnValue();
    // the shortcuts are appended to button.shortcuts.
    void addButtonShortcuts(MessageBoxButton& button);

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void publishCaller();

    bool m_childHasFocus = false;
    bool m_closing = false;
    const QPointer<ZorletScriptRoot> m_root;
    QQuickWidget* m_view = nullptr;
    const QString m_qmlFile;
    KeyboardState m_keyboardState;
    QPointer<QObject> m_caller;
    QMetaObject::Connection m_callerGone;
    QHash<QShortcut*, qint32> m_shortcutValues;
};
