#pragma once
// The QML bridge under test, as skins see it: a real ZorletStateMap with the
// built-in translators, a fake main window (FakeScriptHost), the script root
// "Zorlet", and QML text loaded into an offscreen QQuickWidget whose engine
// warnings are collected. Later UI tests reuse it (add QmlTestHarness.cpp to
// their test executable).
//
//   QmlHarness h;
//   auto p = h.createProperty("/Test/Name", makeStringState("a"));
//   QObject* item = h.load("import QtQuick 2.0\nText { text: Zorlet.getProperty('/Test/Name').translator.string }");
//   EXPECT_TRUE(h.takeWarnings().isEmpty());
//
// QmlTest is the fixture that fails a test on any QML warning it did not take.
// Main thread only, but for the state map, which any thread may change.

#include "qml/DeclarativeDialog.h"
#include "qml/IScriptHost.h"
#include "qml/MessageBoxButton.h"
#include "qml/PlatformDialogFactory.h"
#include "qml/ZorletScriptRoot.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWidget>
#include <QScopedPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <ostream>

// A child-list value (type 5) of these names, in order.
State childListState(const QStringList& names);

// Records what the script root asks of the main window and answers plainly.
class FakeScriptHost : public IScriptHost
{
public:
    struct ScriptedProperty
    {
        QString name;
        int type;
        bool list;
    };

    explicit FakeScriptHost(StateMap* map);
    ~FakeScriptHost() override;

    QWidget* scriptWindow() override { return &window; }
    QString skinDirectory() const override { return skinFolder; }
    QString dialogFolder() const override { return folder; }
    void setDialogFolder(const QString& f) override { folder = f; }
    void createScriptedProperty(const QString& name, const State& initial, bool list) override;
    DeclarativeDialog* createMessageBox(QWidget* parent, ZorletScriptRoot* root, StateMap* map,
                                        const QString& qmlPath, const QString& type, const QString& title,
                                        const QString& message, const QList<MessageBoxButton>& buttons) override;
    int createKeyboardState(const QString& stateName) override;
    void destroyKeyboardState(int stateId) override;
    void raiseKeyboardState(int stateId) override;
    void resetKeyboardState(int stateId) override;
    QQuickWidget* createDialogView(QWidget* parent) override;
    QObject* waveformViewControl() override { return &viewControl; }
    QObject* waveformSampler(int deckIndex) override;
    QQuickWidget* declarativeView() override { return mainView; }
    QStyle* widgetStyle() override { return window.style(); }
    // Delivered through Qt's own queue.
    void postEvent(QObject* receiver, QEvent* event) override;

    StateMap* map;
    QQuickWidget* mainView = nullptr;
    QWidget window;
    QString skinFolder;
    QString folder;
    QObject viewControl;
    QObject samplers[4];
    QList<ScriptedProperty> scripted;
    // Keyboard-state calls in order, as "create All 1", "raise 1", "reset 1", "destroy 1".
    QStringList keyboardCalls;
    int lastKeyboardState = 0;
    // Answers createMessageBox when set; else the box is a plain, non-modal
    // DeclarativeDialog over the QML file, with the buttons' shortcuts.
    std::function<DeclarativeDialog*(const QString& qmlPath, const QString& type)> messageBoxFactory;
    struct MessageBoxRequest
    {
        QString qmlPath, type, title, message;
        QList<MessageBoxButton> buttons;
        QPointer<DeclarativeDialog> box;
    };
    QList<MessageBoxRequest> messageBoxRequests;
    // Told of every dialog view made (the harness collects its QML warnings).
    std::function<void(QQuickWidget*)> dialogViewCreated;
};

// Installed while it lives: notes the desktop dialogs the program shows
// (shown for real, offscreen) and answers or cancels the newest one.
class RecordingDialogFactory : public PlatformDialogFactory
{
public:
    RecordingDialogFactory() { install(this); }
    ~RecordingDialogFactory() override { install(nullptr); }

    void show(QDialog* dialog) override;

    // The dialog shown last while it is open, else null.
    QDialog* open() const { return m_last && m_last->isVisible() ? m_last.data() : nullptr; }
    template <class Dialog>
    Dialog* open() const { return qobject_cast<Dialog*>(open()); }
    // Chooses path in the open file dialog, or types text into the open text
    // dialog, and confirms; false when no such dialog is open.
    bool answerFile(const QString& path);
    bool answerText(const QString& text);
    bool cancel();
    int shown = 0;

private:
    QPointer<QDialog> m_last;
};

class QmlHarness
{
public:
    QmlHarness();
    ~QmlHarness();
    QmlHarness(const QmlHarness&) = delete;
    QmlHarness& operator=(const QmlHarness&) = delete;

    StateMap* map() const { return m_map.get(); }
    FakeScriptHost& host() { return *m_host; }
    ZorletScriptRoot* root() const { return m_root.data(); }
    QQuickWidget* view() const { return m_view.data(); }

    // Creates a property with its first value (forced).
    vyr::ref_ptr<Property> createProperty(const char* path, const State& initial);

    // Shows qml (a whole file: imports and one root object) in the view, with
    // "Zorlet" set; the root object, or null when it did not load (its errors
    // are then among the warnings).
    QObject* load(const QByteArray& qml);
    // Writes a file beside the loaded QML (for imports and file tests).
    QString writeFile(const QString& name, const QByteArray& content);
    QString folder() const { return m_dir.path(); }
    // Writes a file into the skin folder "<folder>/skin", which becomes the
    // host's active skin.
    QString writeSkinFile(const QString& name, const QByteArray& content);

    // Collected QML warnings, cleared.
    QStringList takeWarnings();
    // Runs the GUI thread's queued calls until none are left.
    static void processEvents();
    // A full QML garbage collection, with the deletions it schedules carried out.
    void collectGarbage();

private:
    QTemporaryDir m_dir;
    vyr::ref_ptr<StateMap> m_map;
    std::unique_ptr<FakeScriptHost> m_host;
    QScopedPointer<ZorletScriptRoot> m_root;
    QScopedPointer<QQuickWidget> m_view;
    QStringList m_warnings;
    int m_loads = 0;
};

// Fails a test that ends with QML warnings it did not take.
class QmlTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        const QStringList left = h.takeWarnings();
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
    }

    QmlHarness h;
};
