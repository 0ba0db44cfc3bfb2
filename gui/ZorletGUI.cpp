#include "gui/ZorletGUI.h"

#include "gui/KeyboardHandler.h"
#include "qml/ZorletScriptRoot.h"
#include "state/HighPerformanceTimer.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "waveform/WaveformViewControl.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickWidget>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

// On while the change lets it through; a flag or text change of the value
// (change kind 5 and above) is no request.
bool isValueChange(Property* property)
{
    vyr::ref_ptr<Translator> translator = property->translator();
    if (!translator)
        return false;
    ExternalControllerTranslator* controller = ExternalControllerTranslator::of(translator.get());
    return !controller || controller->lastChangeKind() < ChangeKind::EditableChanged;
}

} // namespace

ZorletGUI::ZorletGUI(StateNode* parentNode, StateMap* map, QWidget* parent, WaveformViewControl* waveforms)
    : QWidget(parent), StateNode(parentNode, "GUI", map, false), m_keyFilter(nullptr), m_waveforms(waveforms)
{
    HighPerformanceTimer timer(QStringLiteral("ZorletGUI::ZorletGUI()"));
    m_keyFilter = new Zorlet::KeyboardHandler(this);
    // After the key filter: the root makes its keyboard state at once.
    m_scriptRoot = new ZorletScriptRoot(map, this);
    if (m_waveforms)
        m_waveforms->setScriptRoot(m_scriptRoot);
    m_dialogFolder = QSettings().value(QStringLiteral("DialogFolder"), QDir::homePath()).toString();

    setWindowFlags((windowFlags() | Qt::WindowMaximizeButtonHint) & ~Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("ZorletGUI"));
    setFixedSize(815, 706);
    setWindowTitle(QStringLiteral("Vesklin"));
    for (const char* font : {":/Helvetica-LT-Condensed-Medium", ":/Helvetica-LT-Condensed-Bold", ":/Helvetica-Neue-UltraLight"})
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(font)) < 0)
            qWarning() << "GUI: ZorletGUI::ZorletGUI(): could not add the font" << font;

    m_zorletInitialized = map->property("/Engine/ZorletInitialized");
    m_guiWindowActiveState = map->property("/Engine/GuiWindowActiveState");
    m_guiPid = map->property("/Engine/GuiPid");
    const State pid = makeStringState(QByteArray::number(qint64(getpid())));
    if (vyr::ref_ptr<Translator> translator = m_guiPid->translator())
        translator->setState(pid);
    else
        map->setPropertyValue(m_guiPid.get(), pid);

    setGeometry(centeredGeometry());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
}

ZorletGUI::~ZorletGUI()
{
    qDebug() << "ZorletGUI::~ZorletGUI()";
    stopObserving();
    if (vyr::ref_ptr<TwoStateTranslator> active = m_guiWindowActiveState->translator<TwoStateTranslator>())
        active->setOn(false);
    if (m_waveforms)
        m_waveforms->setScriptRoot(nullptr);
    delete m_scriptRoot;
    m_scriptRoot = nullptr;
    delete m_keyFilter;
    m_keyFilter = nullptr;
    qDebug() << "ZorletGUI::~ZorletGUI()" << "Done.";
}

QRect ZorletGUI::centeredGeometry() const
{
    QScreen* screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width(), height());
    const int x = int((area.width() - width()) * 0.5);
    const int y = qMax(area.top(), int((area.height() - height()) * 0.5));
    return QRect(x, y, width(), height());
}

void ZorletGUI::init()
{
    HighPerformanceTimer timer(QStringLiteral("ZorletGUI::init()"));
    // Held first, observed after: a quit asked for before the window existed
    // is acted on now.
    vyr::ref_ptr<StateMap> map = stateMap();
    m_quit = map->property("/Client/Quit");
    m_quit->addObserver(this);
}

void ZorletGUI::stateChanged(Property* property)
{
    if (!isValueChange(property))
        return;
    if (m_quit && property == m_quit.get()) {
        vyr::ref_ptr<TwoStateTranslator> quit = m_quit->translator<TwoStateTranslator>();
        if (quit && quit->isOn() && !m_quitRequested) {
            m_quitRequested = true;
            qDebug() << "GUI: ZorletGUI::stateChanged(Property*): quit requested";
            QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
        }
    }
}

void ZorletGUI::idle()
{
    // Nothing reaches the window from other threads yet: the library
    // browser's key events and the message boxes come with the skin.
}

void ZorletGUI::loadZorletUI()
{
    qWarning() << "GUI: ZorletGUI::loadZorletUI(): the skin user interface is not built yet; the window stays empty";
    show();
}

void ZorletGUI::closeEvent(QCloseEvent* event)
{
    // The window goes only through the quit path, after the change to
    // "/Client/Quit" has been let through.
    if (vyr::ref_ptr<TwoStateTranslator> quit = m_quit ? m_quit->translator<TwoStateTranslator>() : nullptr)
        quit->setOn(true);
    event->ignore();
}

void ZorletGUI::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        m_windowActive = isActiveWindow();
        if (vyr::ref_ptr<TwoStateTranslator> active = m_guiWindowActiveState->translator<TwoStateTranslator>())
            active->setOn(m_windowActive);
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- IScriptHost

void ZorletGUI::setDialogFolder(const QString& folder)
{
    m_dialogFolder = QFileInfo(folder).absoluteFilePath();
    QSettings().setValue(QStringLiteral("DialogFolder"), m_dialogFolder);
}

void ZorletGUI::createScriptedProperty(const QString& name, const State& initial, bool list)
{
    // Listing the name among the "Scripted" node's children comes with that node.
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map)
        return;
    vyr::ref_ptr<Property> created;
    map->createProperty(created, (QStringLiteral("/GUI/Scripted/") + name).toUtf8(), initial, false);
}

DeclarativeDialog* ZorletGUI::createMessageBox(QWidget*, ZorletScriptRoot*, StateMap*, const QString& qmlPath,
                                               const QString&, const QString& title, const QString&,
                                               const QList<MessageBoxButton>&)
{
    qWarning() << "GUI: ZorletGUI::createMessageBox(): message boxes are not built yet;" << title << "over"
               << qmlPath << "not shown";
    return nullptr;
}

bool ZorletGUI::knownKeyboardState(int stateId, const char* signature) const
{
    if (m_keyboardStates.contains(stateId))
        return true;
    qWarning().noquote() << "GUI:" << signature << "Invalid keyboard state id:" << stateId;
    return false;
}

int ZorletGUI::createKeyboardState(const QString& stateName)
{
    m_keyboardStates.insert(++m_lastKeyboardState);
    return m_lastKeyboardState;
}

void ZorletGUI::destroyKeyboardState(int stateId)
{
    if (knownKeyboardState(stateId, "ZorletGUI::destroyKeyboardState(int)"))
        m_keyboardStates.remove(stateId);
}

void ZorletGUI::raiseKeyboardState(int stateId)
{
    knownKeyboardState(stateId, "ZorletGUI::raiseKeyboardState(int)");
}

void ZorletGUI::resetKeyboardState(int stateId)
{
    knownKeyboardState(stateId, "ZorletGUI::resetKeyboardState(int)");
}

QQuickWidget* ZorletGUI::createDialogView(QWidget* parent)
{
    return new QQuickWidget(parent);
}

QObject* ZorletGUI::waveformViewControl()
{
    return m_waveforms;
}

QObject* ZorletGUI::waveformSampler(int)
{
    // The per-deck samplers come with the waveform display.
    return nullptr;
}
