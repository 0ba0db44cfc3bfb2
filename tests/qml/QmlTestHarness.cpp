/*
 * Builds the surroundings in which QML text runs against a real state map, and records what that
 * QML asks of the main window. The constructor wires map, host, script root and view in that
 * order, because each is handed to what comes after it. A test then creates properties, loads a
 * scene, pumps events and reads back results. Warnings from the main view's engine and from each
 * dialog view the host makes end up in one list, which the test drains. Desktop dialogs go through
 * a separate factory that can answer only the newest one.
 */
#include "QmlTestHarness.h"

#include "qml/RegisterQmlBridgeTypes.h"
#include "state/ChildList.h"
#include "state/StateTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJSEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QUrl>

State childListState(const QStringList& names)
{
    // Starts from an empty list and feeds each result into the next add, so the names keep their
    // order; no names gives the empty list itself.
    State value = State::allocate(StateType::ChildList, 0);
    for (const QString& name : names)
        value = ChildList::translate(value, ChildList::makeAddMessage(name.toUtf8(), QByteArray()));
    return value;
}

// ---------------------------------------------------------------- FakeScriptHost

FakeScriptHost::FakeScriptHost(StateMap* m) : map(m) {}

FakeScriptHost::~FakeScriptHost() = default;

void FakeScriptHost::createScriptedProperty(const QString& name, const State& initial, bool list)
{
    // The type is read from the tag of the initial value, so a test can check the request without
    // looking in the map. A name "zoom" ends up at "/GUI/Scripted/zoom".
    scripted.append({name, initial._type, list});
    vyr::ref_ptr<Property> created;
    map->createProperty(created, (QStringLiteral("/GUI/Scripted/") + name).toUtf8(), initial, false);
}

namespace {

// The plain box of the tests: the base dialog with the buttons' shortcuts.
class PlainMessageBox : public DeclarativeDialog
{
public:
    PlainMessageBox(ZorletScriptRoot* root, const QString& qmlPath, const QString& title,
                    QList<MessageBoxButton>& buttons)
        : DeclarativeDialog(nullptr, root, qmlPath, false, title, nullptr, true)
    {
        // The buttons come by non-const reference from the request being recorded, so any change
        // made to them here shows in messageBoxRequests too.
        for (MessageBoxButton& button : buttons)
            addButtonShortcuts(button);
    }
};

} // namespace

DeclarativeDialog* FakeScriptHost::createMessageBox(QWidget*, ZorletScriptRoot* root, StateMap*,
                                                    const QString& qmlPath, const QString& type, const QString& title,
                                                    const QString& message, const QList<MessageBoxButton>& buttons)
{
    // The request is completed before it is appended, because append stores a copy: appended
    // earlier, the entry would keep a null box. The box pointer is a QPointer and turns null once
    // the box is deleted.
    MessageBoxRequest request{qmlPath, type, title, message, buttons, nullptr};
    request.box = messageBoxFactory ? messageBoxFactory(qmlPath, type)
                                    : new PlainMessageBox(root, qmlPath, title, request.buttons);
    messageBoxRequests.append(request);
    return request.box;
}

QQuickWidget* FakeScriptHost::createDialogView(QWidget* parent)
{
    auto* view = new QQuickWidget(parent);
    // The hook runs before the view is handed back, so its warnings are already being collected
    // when the caller sets a source.
    if (dialogViewCreated)
        dialogViewCreated(view);
    return view;
}

// ---------------------------------------------------------------- RecordingDialogFactory

void RecordingDialogFactory::show(QDialog* dialog)
{
    ++shown;
    // A newer dialog replaces the older one here, so the answer methods can't reach the older one
    // again. A deleted dialog leaves null.
    m_last = dialog;
    PlatformDialogFactory::show(dialog);
}

bool RecordingDialogFactory::answerFile(const QString& path)
{
    auto* dialog = open<QFileDialog>();
    if (!dialog)
        return false;
    dialog->selectFile(path);
    // QFileDialog makes accept() protected while QDialog has it public; the cast allows the call,
    // which is virtual and still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
    return true;
}

bool RecordingDialogFactory::answerText(const QString& text)
{
    auto* dialog = open<QInputDialog>();
    if (!dialog)
        return false;
    dialog->setTextValue(text);
    dialog->accept();
    return true;
}

bool RecordingDialogFactory::cancel()
{
    // The untyped open() is used, so this rejects any kind of dialog, not just file and text ones.
    QDialog* dialog = open();
    if (!dialog)
        return false;
    dialog->reject();
    return true;
}

int FakeScriptHost::createKeyboardState(const QString& stateName)
{
    // Ids start at 1 and are not given out again, since destroying a state leaves the counter
    // alone.
    ++lastKeyboardState;
    keyboardCalls << QStringLiteral("create %1 %2").arg(stateName).arg(lastKeyboardState);
    return lastKeyboardState;
}

void FakeScriptHost::destroyKeyboardState(int stateId)
{
    keyboardCalls << QStringLiteral("destroy %1").arg(stateId);
}

void FakeScriptHost::raiseKeyboardState(int stateId)
{
    keyboardCalls << QStringLiteral("raise %1").arg(stateId);
}

void FakeScriptHost::resetKeyboardState(int stateId)
{
    keyboardCalls << QStringLiteral("reset %1").arg(stateId);
}

void FakeScriptHost::postEvent(QObject* receiver, QEvent* event)
{
    // Qt takes ownership of the event, so it must come from new. The receiver gets it only when
    // events are next processed, not during this call.
    QCoreApplication::postEvent(receiver, event);
}

QObject* FakeScriptHost::waveformSampler(int deckIndex)
{
    // Decks 0 to 3 have a sampler; -1 or 4 gives null.
    return deckIndex >= 0 && deckIndex < 4 ? &samplers[deckIndex] : nullptr;
}

// ---------------------------------------------------------------- QmlHarness

QmlHarness::QmlHarness()
{
    // Must come before the first load, or an import of the bridge types would fail.
    registerQmlBridgeTypes();
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    m_map = new ZorletStateMap(factory.get(), nullptr);
    m_host = std::make_unique<FakeScriptHost>(m_map.get());
    m_root.reset(new ZorletScriptRoot(m_map.get(), m_host.get()));
    m_view.reset(new QQuickWidget);
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    m_view->resize(400, 300);
    // Set before any source, so that bindings find "Zorlet" when they are first evaluated. The
    // context does not own the root.
    m_view->rootContext()->setContextProperty(QStringLiteral("Zorlet"), m_root.data());
    // The connection has no context object and lasts as long as the view's engine, so dialog views
    // must be gone before the harness is.
    const auto collect = [this](QQuickWidget* view) {
        QObject::connect(view->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
            for (const QQmlError& e : errors)
                m_warnings << e.toString();
        });
    };
    collect(m_view.data());
    m_host->dialogViewCreated = collect;
}

QmlHarness::~QmlHarness()
{
    // The scene goes before the root its bindings reach.
    m_view.reset();
    // Calls queued while the scene was torn down run now, with the root still there to receive
    // them.
    processEvents();
    m_root.reset();
}

vyr::ref_ptr<Property> QmlHarness::createProperty(const char* path, const State& initial)
{
    vyr::ref_ptr<Property> p;
    m_map->createProperty(p, QByteArray(path), initial, true);
    return p;
}

QString QmlHarness::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure too. The test is marked failed but runs on, and the path
    // is returned either way.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QString QmlHarness::writeSkinFile(const QString& name, const QByteArray& content)
{
    // QFile does not create folders, so this one must exist first; mkpath also succeeds when it is
    // already there.
    QDir(m_dir.path()).mkpath(QStringLiteral("skin"));
    m_host->skinFolder = m_dir.filePath(QStringLiteral("skin"));
    return writeFile(QStringLiteral("skin/") + name, content);
}

QObject* QmlHarness::load(const QByteArray& qml)
{
    // A new file name each time: the engine caches components by address.
    const QString path = writeFile(QStringLiteral("scene%1.qml").arg(++m_loads), qml);
    m_view->setSource(QUrl::fromLocalFile(path));
    if (m_view->status() != QQuickWidget::Ready) {
        // An error may already have arrived through the engine's warnings signal; comparing the
        // text keeps it from being listed twice.
        for (const QQmlError& e : m_view->errors())
            if (!m_warnings.contains(e.toString()))
                m_warnings << e.toString();
        return nullptr;
    }
    return m_view->rootObject();
}

QStringList QmlHarness::takeWarnings()
{
    QStringList taken;
    taken.swap(m_warnings);
    return taken;
}

void QmlHarness::processEvents()
{
    // Handling a queued call may queue the next one (QML's own hand-over of
    // signals from other threads does); a few rounds take every chain.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void QmlHarness::collectGarbage()
{
    m_view->engine()->collectGarbage();
    // Deferred deletions are asked for by type, because outside a running event loop a general
    // sendPostedEvents() leaves them queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
