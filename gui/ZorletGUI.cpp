#include "gui/ZorletGUI.h"

#include "gui/ConfirmationFilters.h"
#include "gui/DeclarativeMessageBox.h"
#include "gui/KeyboardHandler.h"
#include "gui/ZorletFontDialog.h"
#include "gui/ZorletKeyboardHandler.h"
#include "gui/SchemeDirectory.h"
#include "gui/WindowFrameExtents.h"
#include "gui/ZorletDeclarativeView.h"
#include "gui/ZorletStyle.h"
#include "qml/QObjColorProperty.h"
#include "qml/ZorletScriptRoot.h"
#include "state/ChildList.h"
#include "state/HighPerformanceTimer.h"
#include "state/PathFunctions.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"
#include "state/UserMessages.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TextPropertyFile.h"
#include "translators/TwoStateTranslator.h"
#include "waveform/WaveformViewControl.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLayout>
#include <QLocale>
#include <QMetaObject>
#include <QMoveEvent>
#include <QQmlContext>
#include <QQmlError>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace {

const QString vfsSkinsRoot = QStringLiteral("/vfs:/Skins/");
const char* const skinsVariable = "ZORLET_GUI_SKINS_DIRECTORY";

// The smallest window the form is laid out for.
QSize minimumWindowSize()
{
    return QSize(800, 541);
}

// A change of the value, not one of its flags or texts (change kind 5 and
// above), and one with a translator to read it through.
bool isValueChange(Property* property)
{
    vyr::ref_ptr<Translator> translator = property->translator();
    if (!translator)
        return false;
    ExternalControllerTranslator* controller = ExternalControllerTranslator::of(translator.get());
    return !controller || controller->lastChangeKind() < ChangeKind::EditableChanged;
}

// A string list whose new value differs from the old one only in its
// editable byte: the list has no change kind for that, so the bytes tell.
bool onlyEditableChanged(const State& before, const State& after)
{
    if (before._type != StateType::StringList || after._type != before._type || after.size() != before.size()
        || after.size() <= ControllerHeader::Editable || !before.data() || !after.data())
        return false;
    const int editable = int(ControllerHeader::Editable);
    return std::memcmp(before.data(), after.data(), size_t(editable)) == 0
           && std::memcmp(before.data() + editable + 1, after.data() + editable + 1, size_t(after.size() - editable - 1))
                  == 0;
}

QString savedSkin()
{
    return QSettings().value(QStringLiteral("Skin"), QStringLiteral("Default")).toString();
}

[[noreturn]] void noSkin(const char* text)
{
    qFatal("%s", qPrintable(QCoreApplication::translate("FatalWarning", text)));
}

} // namespace

ZorletGUI::ZorletGUI(StateNode* parentNode, StateMap* map, QWidget* parent, WaveformViewControl* waveforms)
    : QWidget(parent), StateNode(parentNode, "GUI", map, false), m_keyboardHandler(nullptr), m_waveforms(waveforms),
      m_arguments(QCoreApplication::arguments())
{
    m_sinceConstruction.start();
    HighPerformanceTimer timer(QStringLiteral("ZorletGUI::ZorletGUI()"));
    m_keyboardHandler = new ZorletKeyboardHandler(map);

    setWindowFlags((windowFlags() | Qt::WindowMaximizeButtonHint) & ~Qt::FramelessWindowHint);
    for (const char* path : {"/Engine/Preferences/BPMLowLimit", "/Engine/Preferences/BPMHighLimit",
                             "/Engine/Browser/ResetSearch", "/Engine/Browser/SearchTerm", "/Engine/Browser/IgnoreTerm"})
        map->property(path);

    setObjectName(QStringLiteral("ZorletGUI"));
    m_frameFitTimer.setSingleShot(true);
    m_frameFitTimer.setInterval(150);
    connect(&m_frameFitTimer, &QTimer::timeout, this, &ZorletGUI::fitFrameAfterSettling);
    applyFixedUISize();
    setWindowTitle(QStringLiteral("Vesklin"));
    for (const char* font : {":/Helvetica-LT-Condensed-Medium", ":/Helvetica-LT-Condensed-Bold", ":/Helvetica-Neue-UltraLight"})
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(font)) < 0)
            qWarning() << "GUI: ZorletGUI::ZorletGUI(): could not add the font" << font;
    restoreGeometry();

    m_zorletInitialized = map->property("/Engine/ZorletInitialized");

    updateLanguageList();
    // The saved language's position among the names, else that of an empty
    // name, else none.
    const QStringList languageNames = m_languages.keys();
    const QString language = QSettings().value(QStringLiteral("Language")).toString();
    int languageIndex = -1;
    for (int i = 0; i < languageNames.size() && languageIndex < 0; ++i)
        if (m_languages.value(languageNames.at(i)) == language)
            languageIndex = i;
    if (languageIndex < 0)
        languageIndex = int(languageNames.indexOf(QString()));
    m_selectLanguage = createLeaf("SelectLanguage",
                                  makeStringListStateFromString(languageIndex, languageIndex,
                                                                languageNames.join(QLatin1Char(',')).toStdString()),
                                  true, true, false);

    m_selectScheme = createLeaf("SelectScheme", makeStringListState(0, 0, QStringList()), true, true, false);
    m_saveScheme = createLeaf("SaveScheme", makeStringState(""), true, true, true);
    m_newScheme = createLeaf("NewScheme", makeStringState(""), true, true, true);
    m_duplicateScheme = createLeaf("DuplicateScheme", makeStringState(""), true, true, true);
    m_deleteScheme = createLeaf("DeleteScheme", makeTriggerActionState(0, 0, "", ""), true, true, true);
    m_applySchemeChange = createLeaf("ApplySchemeChange", makeTriggerActionState(0, 0, "", ""), true, true, true);
    m_scripted = vyr::ref_ptr<RefcountedStateNode>(new RefcountedStateNode(this, "Scripted", map));
    addChild(m_scripted.get());
    m_showDeckAssignment = createLeaf("ShowDeckAssignment", makeTwoStateState(1, 1, "No", "Yes"), true, false, true);
    m_hideMixer = createLeaf("HideMixer", makeTwoStateState(0, 0, "Shown", "Hidden"), true, false, true);
    m_hideSampler = createLeaf("HideSampler", makeTwoStateState(0, 0, "Shown", "Hidden"), true, false, true);
    m_maximizedBrowser = createLeaf("MaximizedBrowser", makeTwoStateState(0, 0, "Normal", "Maximized"), true, false, true);
    m_maximizedWaveforms =
        createLeaf("MaximizedWaveforms", makeTwoStateState(0, 0, "Normal", "Maximized"), true, true, true);

    m_guiWindowActiveState = map->property("/Engine/GuiWindowActiveState");
    m_guiPid = map->property("/Engine/GuiPid");
    const State pid = makeStringState(QByteArray::number(qint64(getpid())));
    if (vyr::ref_ptr<Translator> translator = m_guiPid->translator())
        translator->setState(pid);
    else
        map->setPropertyValue(m_guiPid.get(), pid);

    m_showPreferences = createLeaf("ShowPreferences", makeTriggerActionState(0, 0, "Idle", "Show"), false, true, false);
    m_lockZoom = createLeaf("LockZoom", makeTwoStateState(0, 0, "Yes", "No"), true, false, true);
    m_schemeColorList = createLeaf("SchemeColorList", makeStringListState(0, 0, QStringList()), false, true, false);
    m_samplerScrollIndex =
        createLeaf("SamplerScrollIndex", makeIntegerState(0, INT32_MIN, INT32_MAX), false, false, false);
    m_incrementSamplerScrollIndex =
        createLeaf("IncrementSamplerScrollIndex", makeHoldActionState(0, 0, "", ""), false, false, false);
    m_decrementSamplerScrollIndex =
        createLeaf("DecrementSamplerScrollIndex", makeHoldActionState(0, 0, "", ""), false, false, false);
    const QStringList fxViews = {QStringLiteral("1-2"), QStringLiteral("3-4"), QStringLiteral("FX"),
                                 QStringLiteral("VST"), QStringLiteral("UNITED")};
    for (int i = 0; i < 6; ++i)
        m_fxViewStates[i] = createLeaf(qPrintable(QStringLiteral("FxViewStates%1").arg(i)),
                                       makeStringListState(2, 2, fxViews), false, false, true);
    const QStringList racks = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    for (int i = 0; i < 2; ++i)
        m_fxRackViewStates[i] = createLeaf(qPrintable(QStringLiteral("FxRackViewStates%1").arg(i)),
                                           makeStringListState(0, 0, racks), false, false, true);

    m_scriptRoot = new ZorletScriptRoot(map, this);
    if (m_waveforms)
        m_waveforms->setScriptRoot(m_scriptRoot);
    m_defaultKeyboardState = KeyboardState::create(QStringLiteral("Default"), m_scriptRoot);
    m_style = new ZorletStyle(m_scriptRoot);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);

    m_dialogFolder = QSettings().value(QStringLiteral("DialogFolder"), QDir::homePath()).toString();
    createFilters();
    // After this the idle no longer runs: nobody may wait for it.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { closeMessageBoxRequests(); });

    // Held first, observed after: a colour already there is applied now.
    m_schemeBackground = map->property("/Scheme/Background");
    m_schemeBackground->addObserver(this);

    if (QSettings().value(QStringLiteral("ShowFontDialog"), false).toBool())
        createFontTuner();
}

void ZorletGUI::createFontTuner()
{
    m_fontDialog = new ZorletFontDialog(m_scriptRoot, nullptr);
    for (const char* path :
         {"/Scheme/Browser/Fonts/HeaderView", "/Scheme/Browser/Fonts/Browser", "/Scheme/Fonts/Artist",
          "/Scheme/Fonts/Song", "/Scheme/Fonts/Durations", "/Scheme/Fonts/DurationLabel", "/Scheme/Fonts/DeckLabel",
          "/Scheme/Fonts/DeckLabelLarge", "/Scheme/Fonts/LabelLarge", "/Scheme/Fonts/Label", "/Scheme/Fonts/Button",
          "/Scheme/Fonts/Headline", "/Scheme/Fonts/ComboBox", "/Scheme/Fonts/ValueBox", "/Scheme/Fonts/ValueBoxSmall",
          "/Scheme/Fonts/BPM", "/Scheme/Fonts/ToolTip", "/Scheme/Fonts/SamplerIndex",
          "/Scheme/Fonts/SetupWizard/Headline", "/Scheme/Fonts/SetupWizard/ContinuousText",
          "/Scheme/Fonts/MessageBox/Headline", "/Scheme/Fonts/MessageBox/ContinuousText"})
        m_fontDialog->addFontProperty(QString::fromLatin1(path), true);
    m_fontDialog->show();
}

ZorletGUI::~ZorletGUI()
{
    const char* const signature = "ZorletGUI::~ZorletGUI()";
    qDebug() << signature;
    closeMessageBoxRequests();
    stopObserving();
    if (vyr::ref_ptr<TwoStateTranslator> active = m_guiWindowActiveState->translator<TwoStateTranslator>())
        active->setOn(false);
    m_defaultKeyboardState = KeyboardState();
    qDebug() << signature << "Unregistering Filters...";
    for (const vyr::ref_ptr<ActionFilter>& filter : m_filters)
        filter->unregister();
    qDebug() << signature << "Deleting dialogs...";
    delete m_fontDialog;
    m_fontDialog = nullptr;
    qDebug() << signature << "Deleting canvas...";
    if (m_leavingView) {
        disconnect(m_leavingView, nullptr, this, nullptr);
        delete m_leavingView.data();
    }
    delete m_view;
    m_view = nullptr;
    if (m_waveforms)
        m_waveforms->setScriptRoot(nullptr);
    qDebug() << signature << "Deleting style...";
    delete m_style;
    m_style = nullptr;
    delete m_scriptRoot;
    m_scriptRoot = nullptr;
    delete m_keyboardHandler;
    m_keyboardHandler = nullptr;
    {
        // Requesters woken above leave before their lock and condition go.
        std::unique_lock<std::mutex> lock(m_requestMutex);
        m_requestChanged.wait(lock, [this] { return m_requesters == 0; });
    }
    qDebug() << signature << "Done.";
}

vyr::ref_ptr<Property> ZorletGUI::createLeaf(const char* name, const State& initial, bool observe, bool force,
                                             bool list)
{
    vyr::ref_ptr<Property> created;
    createProperty(created, name, initial, observe, force, list);
    return created;
}

void ZorletGUI::init()
{
    HighPerformanceTimer timer(QStringLiteral("ZorletGUI::init()"));
    const QStringList skins = skinList();
    const int index = int(skins.indexOf(savedSkin()));
    m_selectSkin = createLeaf("SelectSkin",
                              makeStringListStateFromString(index, index, skins.join(QLatin1Char(',')).toStdString()),
                              true, true, false);
    m_lastSkinState = m_selectSkin->state();
    updateSchemeList();

    // Held first, observed after: a quit asked for before the window existed
    // is acted on now.
    vyr::ref_ptr<StateMap> map = stateMap();
    m_quit = map->property("/Client/Quit");
    m_quit->addObserver(this);
    m_shift = map->property("/Engine/ControlStates/Shift");
    m_alt = map->property("/Engine/ControlStates/Alt");

    for (const char* leaf : {"LearnCodeToDedicatedAssignment", "LearnKeyToDedicatedAssignment",
                             "LearnToDedicatedAssignment", "LearnSnapShot", "LearnPath", "LearnPathOnlyContValue",
                             "LearnPathOnlyOnOffValue", "LearnPathShift", "LearnPathShiftOnlyContValue",
                             "LearnPathOutput", "LearnButtonType", "LearnActionCurrentId"})
        map->property(QByteArray("/Engine/AssignmentLearner/") + leaf);
    for (const char* leaf : {"Shift", "Alt", "Control", "CapsLock", "GlobalQuickCueMode", "TimeModeDeck1",
                             "TimeModeDeck2", "TimeModeDeck3", "TimeModeDeck4", "GlobalTimeMode", "User1--2States",
                             "User2--2States", "User3--2States", "User4--2States", "User5--3States", "User6--4States"})
        map->property(QByteArray("/Engine/ControlStates/") + leaf);
}

// ---------------------------------------------------------------- state handler

void ZorletGUI::stateChanged(Property* property)
{
    if (!isValueChange(property))
        return;
    // Skins and the palette are widget work; a controller may change these
    // properties on its own thread.
    if (QThread::currentThread() != thread()) {
        vyr::ref_ptr<Property> held(property);
        QMetaObject::invokeMethod(this, [this, held] { handleChange(held.get()); }, Qt::QueuedConnection);
        return;
    }
    handleChange(property);
}

void ZorletGUI::handleChange(Property* property)
{
    if (property == m_quit.get()) {
        vyr::ref_ptr<TwoStateTranslator> quit = m_quit->translator<TwoStateTranslator>();
        if (quit && quit->isOn() && !m_quitRequested) {
            m_quitRequested = true;
            qDebug() << "GUI: ZorletGUI::stateChanged(Property*): quit requested";
            announceQuit();
            saveWindowGeometry();
            saveWindowState();
            QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
        }
    }
    if (property == m_selectSkin.get()) {
        selectSkinChanged();
        return;
    }
    if (property == m_selectLanguage.get()) {
        selectLanguageChanged();
        return;
    }
    const std::pair<Property*, void (ZorletGUI::*)()> schemeBranches[] = {
        {m_selectScheme.get(), &ZorletGUI::selectSchemeChanged},
        {m_saveScheme.get(), &ZorletGUI::saveSchemeChanged},
        {m_newScheme.get(), &ZorletGUI::newSchemeChanged},
        {m_duplicateScheme.get(), &ZorletGUI::duplicateSchemeChanged},
        {m_deleteScheme.get(), &ZorletGUI::deleteSchemeChanged},
        {m_applySchemeChange.get(), &ZorletGUI::applySchemeChanged},
    };
    for (const auto& [leaf, branch] : schemeBranches)
        if (leaf && property == leaf) {
            (this->*branch)();
            return;
        }
    if (property == m_schemeBackground.get()) {
        schemeBackgroundChanged();
        return;
    }
    if (property == m_maximizedBrowser.get())
        keepExclusive(m_maximizedBrowser.get(), m_maximizedWaveforms.get());
    else if (property == m_maximizedWaveforms.get())
        keepExclusive(m_maximizedWaveforms.get(), m_maximizedBrowser.get());
}

void ZorletGUI::keepExclusive(Property* property, Property* other)
{
    vyr::ref_ptr<TwoStateTranslator> changed = property->translator<TwoStateTranslator>();
    vyr::ref_ptr<TwoStateTranslator> excluded = other ? other->translator<TwoStateTranslator>() : nullptr;
    if (changed && excluded && changed->isOn() && excluded->isOn())
        excluded->setOn(false);
}

void ZorletGUI::schemeBackgroundChanged()
{
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QObjColorProperty::colorOf(m_schemeBackground.get())));
    setPalette(palette);
}

// ---------------------------------------------------------------- skins

QStringList ZorletGUI::skinFolders(const QString& root)
{
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QStringList ZorletGUI::skinList()
{
    return skinFolders(vfsSkinsRoot);
}

QString ZorletGUI::findSkinDirectory(const QStringList& arguments, const QString& savedSkin)
{
    const int option = int(arguments.indexOf(QStringLiteral("-skindir")));
    if (option >= 0 && option + 1 < arguments.size()) {
        const QFileInfo folder(arguments.at(option + 1));
        if (folder.isDir()) {
            qDebug() << "Using skin from Command line argument:" << folder.filePath();
            return folder.absoluteFilePath();
        }
    }
    // Only a listed sub-folder of the root is ever taken: a saved name such
    // as "../x" names nothing.
    const QByteArray environmentRoot = qgetenv(skinsVariable);
    const QString root = environmentRoot.isEmpty() ? vfsSkinsRoot : QString::fromUtf8(environmentRoot);
    const QStringList candidates = environmentRoot.isEmpty() ? skinList() : skinFolders(root);
    for (const QString& name : {savedSkin, QStringLiteral("Default")})
        if (candidates.contains(name))
            return QDir::cleanPath(root + QLatin1Char('/') + name);
    return QString();
}

QString ZorletGUI::skinDirectory() const
{
    return findSkinDirectory(m_arguments, savedSkin());
}

void ZorletGUI::selectSkinChanged()
{
    const State now = m_selectSkin->state();
    const bool flagOnly = onlyEditableChanged(m_lastSkinState, now);
    m_lastSkinState = now;
    if (m_revertingSkin || flagOnly)
        return;
    vyr::ref_ptr<StringListTranslator> select = m_selectSkin->translator<StringListTranslator>();
    if (!select)
        return;
    const QString name = select->string();
    if (name == m_currentSkin)
        return;
    // Entries can be rewritten from QML: only a skin that is there is taken.
    if (!skinList().contains(name)) {
        revertSkinChoice(name, QStringLiteral("is no skin"));
        return;
    }
    const QString folder = findSkinDirectory(m_arguments, name);
    if (folder.isEmpty() || !QFileInfo(QDir(folder).filePath(QStringLiteral("main.qml"))).isFile()) {
        revertSkinChoice(name, QStringLiteral("has no main.qml"));
        return;
    }
    m_currentSkin = name;
    QSettings().setValue(QStringLiteral("Skin"), name);
    updateSchemeList();
    // A choice always builds the chosen skin's scene anew, also the first
    // one after start when it names the skin already shown.
    _loadQml(QStringLiteral("main.qml"), true);
}

void ZorletGUI::revertSkinChoice(const QString& refused, const QString& why)
{
    const QString inUse = m_currentSkin.isEmpty() ? savedSkin() : m_currentSkin;
    qWarning().noquote() << "GUI: ZorletGUI::stateChanged(Property*): the skin" << ('"' + refused + '"') << why
                         << "and is not loaded; keeping" << ('"' + inUse + '"');
    vyr::ref_ptr<StringListTranslator> select = m_selectSkin->translator<StringListTranslator>();
    if (!select)
        return;
    const QStringList entries = select->entries();
    const int index = int(entries.indexOf(inUse));
    m_revertingSkin = true;
    if (index >= 0) {
        // What is shown is now the choice: choosing it again changes nothing.
        m_currentSkin = inUse;
        select->setIndex(index);
    }
    else
        select->setState(makeStringListState(-1, select->defaultIndex(), entries));
    m_revertingSkin = false;
}

void ZorletGUI::loadZorletUI()
{
    _loadQml(QStringLiteral("main.qml"), false);
    show();
}

void ZorletGUI::reloadQML()
{
    m_reloadPending = false;
    _loadQml(m_currentQmlFile, true);
}

void ZorletGUI::_loadQml(const QString& fileName, bool force)
{
    const char* const signature = "GUI: ZorletGUI::_loadQml(const QString&, bool)";
    const QString skin = skinDirectory();
    if (skin.isEmpty()) {
        if (!m_skinShown)
            noSkin("The Application was not able to find any skins!!!");
        qWarning() << signature << "no skin folder; nothing loaded";
        return;
    }
    const QString path = QDir::cleanPath(QDir(skin).filePath(fileName));
    qDebug() << "Path to Skin: " << path;
    qWarning() << signature << "ZorletGUI:_loadQml() FileName:" << fileName;

    if (m_reloadPending) {
        // The old view is still on its way out; the reload loads this file.
        m_currentQmlFile = path;
        return;
    }
    if (!force && path == m_currentQmlFile) {
        qWarning() << signature << "File already loaded, just triggering an update";
        if (m_view) {
            m_view->update();
            return;
        }
    }
    if (m_view) {
        // The QML of this view may be what asked for the change (a skin's
        // button): the view goes only after that handler has returned, and the
        // new one is built once the old scene is gone.
        qWarning() << signature << "There already is a canvas, so we will reopen it deferred";
        ZorletDeclarativeView* old = m_view;
        m_leavingView = old;
        m_view = nullptr;
        m_currentQmlFile = path;
        m_reloadPending = true;
        layout()->removeWidget(old);
        old->hide();
        connect(old, &QObject::destroyed, this, [this, signature] {
            qWarning() << signature << "Canvas has been deleted";
            qWarning() << signature << "Deferred GUI launch in 1 ms";
            QTimer::singleShot(1, this, &ZorletGUI::reloadQML);
        });
        old->deleteLater();
        return;
    }

    m_view = new ZorletDeclarativeView(m_scriptRoot, this);
    connect(m_view, &QQuickWidget::statusChanged, this, &ZorletGUI::_viewStatusChanged);
    layout()->addWidget(m_view);
    m_view->rootContext()->setContextProperty(QStringLiteral("Zorlet"), m_scriptRoot);

    if (!QFileInfo(path).isFile()) {
        if (!m_skinShown)
            noSkin("The Application was not able to find any skin!!!");
        qWarning() << signature << "The Application was not able to find any skin!!!" << path;
        return;
    }
    m_skinShown = true;
    m_currentQmlFile = path;
    m_view->setSource(QUrl::fromLocalFile(path));
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    m_view->setFocusPolicy(Qt::WheelFocus);
    m_view->show();
}

void ZorletGUI::_viewStatusChanged()
{
    if (!m_view)
        return;
    const char* const signature = "GUI: ZorletGUI::_viewStatusChanged()";
    if (m_view->status() == QQuickWidget::Error) {
        qWarning() << signature << "Error loading QML:";
        for (const QQmlError& error : m_view->errors())
            qWarning().noquote() << signature << "  " << error.toString();
    } else if (m_view->status() == QQuickWidget::Ready && !m_readyLogged) {
        m_readyLogged = true;
        qDebug().noquote() << "GUI: the skin is ready" << m_sinceConstruction.elapsed()
                           << "ms after the main window was constructed";
    }
}

// ---------------------------------------------------------------- window events

void ZorletGUI::idle()
{
    m_postedEvents.deliver();
    serveMessageBoxRequest();
    showUserMessages();
}

void ZorletGUI::showUserMessages()
{
    // Finding the skin's message box reads the settings and lists the skins
    // folder: only worth it when a message waits, not on every idle pass.
    if (m_userMessageBox || !vyr::userMessagesWaiting() || !m_scriptRoot || !m_scriptRoot->canDisplayMessageBox())
        return;
    const QStringList messages = vyr::takeUserMessages();
    if (messages.isEmpty())
        return;
    const QList<MessageBoxButton> close = {MessageBoxButton(
        QCoreApplication::translate("ZorletGUI", "Close"),
        {QKeySequence(QCoreApplication::translate("ZorletGUI", "C", "This key is to close the message box")),
         QKeySequence(QCoreApplication::translate("ZorletGUI", "ENTER", "This key is to accept the message box")),
         QKeySequence(QCoreApplication::translate("ZorletGUI", "RETURN", "This key is to accept the message box")),
         QKeySequence(QCoreApplication::translate("ZorletGUI", "ESC", "This key is to reject the message box"))},
        1)};
    m_userMessageBox = m_scriptRoot->createMessageBox(QStringLiteral("Default"),
                                                      QCoreApplication::translate("ZorletGUI", "Warning"),
                                                      messages.join(QLatin1Char('\n')), close);
}

void ZorletGUI::announceQuit()
{
    // What keeps the library and the snapshots in order at the end acts on
    // it now, while they are all still there.
    const vyr::ref_ptr<StateMap> map = stateMap();
    const vyr::ref_ptr<Property> engineQuit = map ? map->property("/Engine/Quit") : vyr::ref_ptr<Property>();
    if (vyr::ref_ptr<TwoStateTranslator> on = engineQuit ? engineQuit->translator<TwoStateTranslator>() : nullptr)
        on->setOn(true);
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
    if (event->type() == QEvent::WindowStateChange) {
        applyFixedUISize();
        // Back from maximized or full screen: the window manager restores a
        // place that need not hold the frame (the title bar above the top).
        // It may have moved and sized the window before it changed the
        // state, with nothing to come after it: the fit waits from here.
        if (m_designSize.isValid() && isNormalState()) {
            m_fitFramePending = true;
            fitPendingFrame();
        }
    }
    if (event->type() == QEvent::ActivationChange) {
        m_windowActive = isActiveWindow();
        m_defaultKeyboardState.setRaised(m_windowActive);
        if (vyr::ref_ptr<TwoStateTranslator> active = m_guiWindowActiveState->translator<TwoStateTranslator>())
            active->setOn(m_windowActive);
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- IScriptHost

QStyle* ZorletGUI::widgetStyle()
{
    return m_style ? static_cast<QStyle*>(m_style) : style();
}

void ZorletGUI::setDialogFolder(const QString& folder)
{
    m_dialogFolder = QFileInfo(folder).absoluteFilePath();
    QSettings().setValue(QStringLiteral("DialogFolder"), m_dialogFolder);
}

void ZorletGUI::createScriptedProperty(const QString& name, const State& initial, bool list)
{
    // Not forced: a listed (persistent) property may keep a saved value.
    vyr::ref_ptr<Property> created;
    m_scripted->createProperty(created, name.toUtf8(), initial, false, false, list);
}

// The arguments of a request stay the requester's: it waits until the box exists.
struct ZorletGUI::MessageBoxRequest
{
    QWidget* parent;
    ZorletScriptRoot* root;
    StateMap* map;
    const QString& qmlPath;
    const QString& type;
    const QString& title;
    const QString& message;
    const QList<MessageBoxButton>& buttons;
    DeclarativeDialog* result = nullptr;
    bool served = false;
};

DeclarativeDialog* ZorletGUI::createMessageBox(QWidget* parent, ZorletScriptRoot* root, StateMap* map,
                                               const QString& qmlPath, const QString& type, const QString& title,
                                               const QString& message, const QList<MessageBoxButton>& buttons)
{
    if (QThread::currentThread() == thread())
        return new DeclarativeMessageBox(parent, root, map, qmlPath, type, title, message, buttons);

    using namespace std::chrono_literals;
    std::unique_lock<std::mutex> lock(m_requestMutex);
    if (m_requestsClosed)
        return nullptr;
    ++m_requesters;
    // One request at a time.
    while (m_request && !m_requestsClosed)
        m_requestChanged.wait_for(lock, 100ms);
    DeclarativeDialog* box = nullptr;
    if (!m_requestsClosed) {
        MessageBoxRequest request{parent, root, map, qmlPath, type, title, message, buttons};
        m_request = &request;
        while (!request.served && !m_requestsClosed)
            m_requestChanged.wait_for(lock, 100ms);
        if (m_request == &request)
            m_request = nullptr;
        box = request.result;
    }
    --m_requesters;
    // Under the lock: the destructor may free the condition as soon as it
    // sees no requester.
    m_requestChanged.notify_all();
    return box;
}

void ZorletGUI::serveMessageBoxRequest()
{
    MessageBoxRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (!m_request || m_request->served || m_requestsClosed)
            return;
        request = m_request;
    }
    // The requester waits for this: only this thread ends its wait early, and
    // it is busy here.
    DeclarativeDialog* box =
        new DeclarativeMessageBox(request->parent, request->root, request->map, request->qmlPath, request->type,
                                  request->title, request->message, QList<MessageBoxButton>(request->buttons));
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        request->result = box;
        request->served = true;
        m_request = nullptr;
    }
    m_requestChanged.notify_all();
}

bool ZorletGUI::hasMessageBoxRequest()
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    return m_request && !m_request->served;
}

void ZorletGUI::closeMessageBoxRequests()
{
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_requestsClosed = true;
    }
    m_requestChanged.notify_all();
}

void ZorletGUI::createFilters()
{
    vyr::ref_ptr<StateMap> map = stateMap();
    for (int deck = 0; deck < 4; ++deck) {
        m_filters.emplace_back(new SongLoadFilter(map.get(), m_scriptRoot, deck));
        m_filters.emplace_back(new UnloadSongFilter(map.get(), m_scriptRoot, deck));
        m_filters.emplace_back(new ResetQuickCuesFilter(map.get(), m_scriptRoot, deck));
        m_filters.emplace_back(new ResetTempoFilter(map.get(), m_scriptRoot, deck));
    }
    m_filters.emplace_back(new QuitFilter(map.get(), m_scriptRoot));
    m_filters.emplace_back(new LanguageChangedFilter(map.get(), m_scriptRoot));
    m_filters.emplace_back(new RefreshDevicesFilter(map.get(), m_scriptRoot));
    m_filters.emplace_back(new ChangeTSAlgoFilter(map.get(), m_scriptRoot));
}

Zorlet::KeyboardHandler* ZorletGUI::keyFilter() const
{
    return m_keyboardHandler ? m_keyboardHandler->keyFilter() : nullptr;
}

int ZorletGUI::createKeyboardState(const QString& stateName)
{
    return m_keyboardHandler->createState(stateName);
}

void ZorletGUI::destroyKeyboardState(int stateId)
{
    m_keyboardHandler->destroyState(stateId);
}

void ZorletGUI::raiseKeyboardState(int stateId)
{
    m_keyboardHandler->raiseState(stateId);
}

void ZorletGUI::resetKeyboardState(int stateId)
{
    m_keyboardHandler->resetState(stateId);
}

QQuickWidget* ZorletGUI::createDialogView(QWidget* parent)
{
    return new ZorletDeclarativeView(m_scriptRoot, parent);
}

QObject* ZorletGUI::waveformViewControl()
{
    return m_waveforms;
}

QObject* ZorletGUI::waveformSampler(int deckIndex)
{
    return m_waveforms ? m_waveforms->getSampler(deckIndex) : nullptr;
}

QQuickWidget* ZorletGUI::declarativeView()
{
    return m_view;
}

void ZorletGUI::postEvent(QObject* receiver, QEvent* event)
{
    m_postedEvents.post(receiver, event);
}

// ---------------------------------------------------------------- geometry

void ZorletGUI::restoreGeometry()
{
    QSettings settings;
    const QRect centred = centeredGeometry();
    QRect saved = settings.value(QStringLiteral("Geometry"), centred).toRect();
    // A monitor unplugged since: a window nobody could see or reach.
    bool visible = false;
    for (const QScreen* screen : QGuiApplication::screens())
        visible = visible || (saved.isValid() && screen->availableGeometry().intersects(saved));
    if (!visible) {
        if (settings.contains(QStringLiteral("Geometry")))
            qDebug() << "GUI: ZorletGUI::ZorletGUI(): the saved geometry" << saved
                     << "lies on no screen; the window is centred";
        saved = centred;
    }
    if (visible && settings.contains(QStringLiteral("Geometry")))
        m_openAt = saved;
    setGeometry(saved);
    m_normalGeometry = geometry();

    // Never start minimized; other bits are no window state.
    const int known = Qt::WindowMaximized | Qt::WindowFullScreen;
    const int state = settings.value(QStringLiteral("WindowState"), 0).toInt() & known;
    setWindowState(Qt::WindowStates(state));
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

void ZorletGUI::centerWidget()
{
    const QRect centred = centeredGeometry();
    resize(size());
    move(centred.topLeft());
}

void ZorletGUI::setFixedUISize(int width, int height)
{
    if (width < 1 || height < 1 || width > QWIDGETSIZE_MAX || height > QWIDGETSIZE_MAX) {
        qWarning() << "GUI: ZorletGUI::setFixedUISize(int, int): no window size:" << width << height;
        return;
    }
    m_fixedUISize = QSize(width, height);
    m_designSize = QSize();
    m_fittedSize = QSize();
    m_fitDesignPending = m_fitFramePending = false;
    m_frameFitTimer.stop();
    applyFixedUISize();
}

void ZorletGUI::fitUISize(int width, int height)
{
    if (width < 1 || height < 1 || width > QWIDGETSIZE_MAX || height > QWIDGETSIZE_MAX) {
        qWarning() << "GUI: ZorletGUI::fitUISize(int, int): no window size:" << width << height;
        return;
    }
    m_designSize = QSize(width, height);
    applyFixedUISize();
    // A window left at a place and size the screen still holds opens there
    // again; the frame is only kept on the screen once it is known.
    if (m_openAt.isValid()) {
        QScreen* screen = QGuiApplication::screenAt(m_openAt.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QSize area = screen ? screen->availableGeometry().size() : m_openAt.size();
        if (m_openAt.width() <= area.width() && m_openAt.height() <= area.height()) {
            openAtSavedPlace();
            return;
        }
        m_openAt = QRect();
    }
    fitFrameToScreen(true);
    // A window manager frames the window only once it is shown: the fit is
    // made again when the frame is known.
    m_fitDesignPending = !isVisible() || !isNormalState();
}

bool ZorletGUI::isNormalState() const
{
    return !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

QMargins ZorletGUI::frameMargins() const
{
    // The window's own answer: the widget's copy of the frame is brought up
    // to date only by a move or a resize, and a late frame may bring neither.
    if (const QWindow* window = windowHandle())
        return window->frameMargins();
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

void ZorletGUI::fitFrameToScreen(bool design)
{
    // A fixed window keeps its size wherever it lies.
    if (!m_designSize.isValid() || !isNormalState())
        return;
    QScreen* screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameMargins();
    const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    const QSize wanted = design ? m_designSize.scaled(room, Qt::KeepAspectRatio) : size().boundedTo(room);
    const QSize fitted = wanted.expandedTo(minimumWindowSize());
    // The frame keeps its centre where it can and lies whole on the screen,
    // title bar included. The window is placed by its own rectangle, worked
    // out from this frame: pos() and move() count with the widget's copy of
    // the frame, which a frame that came without a move has left behind.
    QRect outer(QPoint(), fitted.grownBy(frame));
    outer.moveCenter(geometry().marginsAdded(frame).center());
    outer.moveTo(qMax(area.left(), qMin(outer.left(), area.left() + area.width() - outer.width())),
                 qMax(area.top(), qMin(outer.top(), area.top() + area.height() - outer.height())));
    // A size kept by a fit that did not ask for the design's proportions is
    // still the design's.
    m_fittedDesign = design || (m_fittedDesign && fitted == m_fittedSize);
    m_fittedSize = fitted;
    m_fittedFrame = frame;
    const QRect inner = outer.marginsRemoved(frame);
    if (inner != geometry())
        setGeometry(inner);
}

void ZorletGUI::applyFixedUISize()
{
    if (m_designSize.isValid() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        // The screen or the user decides the size; the skin scales to it.
        setMinimumSize(minimumWindowSize());
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    setMinimumSize(m_fixedUISize);
    setMaximumSize(m_fixedUISize);
}

void ZorletGUI::moveEvent(QMoveEvent* event)
{
    // While maximized the new place is the screen's; the normal one is where
    // the window was before.
    m_normalGeometry.moveTopLeft(isNormalState() ? event->pos() : event->oldPos());
    QWidget::moveEvent(event);
    fitPendingFrame();
}

void ZorletGUI::resizeEvent(QResizeEvent* event)
{
    // The size before this change: when the change is the maximizing, that
    // is the normal size. A first resize has no previous size to keep.
    if (event->oldSize().isValid())
        m_normalGeometry.setSize(event->oldSize());
    QWidget::resizeEvent(event);
    fitPendingFrame();
}

void ZorletGUI::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window opened where it was left need not be moved by the window
    // manager at all: its frame is fitted all the same.
    fitPendingFrame();
}

void ZorletGUI::fitPendingFrame()
{
    // The window manager answers a map or a state change with a few moves
    // and resizes, which arrive apart: the fit waits until they have passed.
    if ((m_fitDesignPending || m_fitFramePending || frameChangedSinceFit()) && isVisible() && isNormalState())
        m_frameFitTimer.start();
}

bool ZorletGUI::frameChangedSinceFit() const
{
    return m_fittedSize.isValid() && size() == m_fittedSize && frameMargins() != m_fittedFrame;
}

bool ZorletGUI::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // Qt reads the new frame only after this event, and sends the widget no
    // event of its own for it: the fit looks again once the window manager
    // has settled.
    if (m_fittedSize.isValid() && WindowFrameExtents::changedBy(eventType, message))
        m_frameFitTimer.start();
    return QWidget::nativeEvent(eventType, message, result);
}

void ZorletGUI::openAtSavedPlace()
{
    // Saved maximized or full screen: the place is the normal state's, taken
    // once the window comes back to it.
    if (isNormalState()) {
        setGeometry(QRect(m_openAt.topLeft(), m_openAt.size().expandedTo(minimumWindowSize())));
        m_openAt = QRect();
    }
    m_fitFramePending = true;
    fitPendingFrame();
}

void ZorletGUI::fitFrameAfterSettling()
{
    const bool pending = m_fitDesignPending || m_fitFramePending;
    if (!(pending || frameChangedSinceFit()) || !isVisible() || !isNormalState())
        return;
    if (m_openAt.isValid()) {
        openAtSavedPlace();
        return;
    }
    // A frame that came after the fit is fitted as that fit was: the first
    // size again at the design's proportions, a size left at the last quit
    // only moved onto the screen.
    const bool design = pending ? m_fitDesignPending : m_fittedDesign;
    m_fitDesignPending = m_fitFramePending = false;
    fitFrameToScreen(design);
    qDebug() << "GUI: ZorletGUI: the window is fitted to its screen at" << geometry() << "in a frame of"
             << m_fittedFrame;
}

void ZorletGUI::saveWindowGeometry()
{
    QSettings settings;
    const bool enlarged = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    // Never in the normal state since the start: still where it was left.
    const QRect normal = m_openAt.isValid() ? m_openAt : m_normalGeometry;
    settings.setValue(QStringLiteral("Geometry"), enlarged ? normal : geometry());
    settings.setValue(QStringLiteral("WindowState"), int(windowState()));
}

void ZorletGUI::saveWindowState()
{
    QSettings().setValue(QStringLiteral("WindowState"), int(windowState()));
}

// ---------------------------------------------------------------- languages

void ZorletGUI::updateLanguageList()
{
    const QDir folder(applicationSubPath(QStringLiteral("translations")));
    m_languages.clear();
    const QStringList files =
        folder.entryList({QStringLiteral("*.qm")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        // The locale code is the five characters before ".qm".
        const QString code = file.size() >= 8 ? file.mid(file.size() - 8, 5) : file.left(file.size() - 3);
        const QLocale locale(code);
        QString name = QLocale::languageToString(locale.language());
        QTranslator translator;
        if (translator.load(folder.absoluteFilePath(file)))
            name = translator.translate("AAA__Language__AAA", "LANGUAGENAME");
        else
            qWarning().noquote() << "Could not load" << folder.absoluteFilePath(file);
        m_languages[name] = code;
    }
}

void ZorletGUI::selectLanguageChanged()
{
    vyr::ref_ptr<StringListTranslator> select = m_selectLanguage->translator<StringListTranslator>();
    if (!select)
        return;
    // Takes effect at the next start: the translation is installed only then.
    QSettings().setValue(QStringLiteral("Language"), m_languages.value(select->string()));
}

// ---------------------------------------------------------------- colour schemes

namespace {

const QString defaultScheme = QStringLiteral("Default");
const char* const schemeSignature = "GUI: ZorletGUI::stateChanged(Property*):";

} // namespace

SchemeDirectory ZorletGUI::schemeDirectory() const
{
    QString userSkins;
    vyr::ref_ptr<StateMap> map = stateMap();
    if (map && map->hasProperty("/Engine/Locations/SkinPath"))
        if (vyr::ref_ptr<Translator> path = map->property("/Engine/Locations/SkinPath")->translator())
            userSkins = path->string();
    return SchemeDirectory(skinDirectory(), userSkins);
}

QString ZorletGUI::savedSchemeName() const
{
    const QString name = QSettings().value(QStringLiteral("Scheme"), defaultScheme).toString();
    if (SchemeDirectory::isValidName(name))
        return name;
    qWarning().noquote() << "GUI: the saved scheme name" << ('"' + name + '"') << "names no file; using"
                         << defaultScheme;
    return defaultScheme;
}

QString ZorletGUI::selectedSchemeName() const
{
    vyr::ref_ptr<StringListTranslator> select = m_selectScheme->translator<StringListTranslator>();
    return select ? select->string() : QString();
}

void ZorletGUI::updateSchemeList()
{
    const SchemeDirectory schemes = schemeDirectory();
    m_schemeNames = schemes.names();
    int index = int(m_schemeNames.indexOf(savedSchemeName()));
    if (index < 0)
        index = int(m_schemeNames.indexOf(defaultScheme));
    if (m_schemeNames.isEmpty() || index < 0 || !m_selectScheme)
        return;
    // Observed: this runs the "SelectScheme" branch, which loads the scheme.
    m_selectScheme->setValue(makeStringListState(index, index, m_schemeNames), true);
}

void ZorletGUI::loadScheme()
{
    if (m_schemeNames.isEmpty()) {
        qDebug() << "Could not fine any scheme file";
        return;
    }
    QString path = schemeDirectory().fileOf(savedSchemeName());
    if (path.isEmpty() || !QFileInfo(path).isFile())
        path = QStringLiteral(":/Default.scheme");
    vyr::ref_ptr<StateMap> map = stateMap();
    // Only "/Scheme/..." keys are taken: a scheme file cannot retype the
    // engine's properties.
    const QString root = QStringLiteral("/Scheme/");
    if (!loadPropertiesFromTextFile(path, map.get(), QString(), m_schemeColorList.get(),
                                    QStringLiteral("#[0-9a-fA-F]{6,8}"), root)) {
        qDebug() << "Scheme file could not be loaded from" << path << "!!!";
        return;
    }
    qDebug() << "Scheme file loaded from" << path << "successfully !";
    vyr::ref_ptr<Property> keys = map->property("/Temp/SchemeChildren");
    if (!loadPropertiesFromTextFile(path, map.get(), QString(), keys.get(), QStringLiteral(".*"), root))
        return;
    vyr::ref_ptr<StringListTranslator> list = keys->translator<StringListTranslator>();
    map->property("/Scheme/children")->setValue(makeChildListStateFromList(list ? list->entries() : QStringList()),
                                                true);
}

bool ZorletGUI::writeScheme(const QString& path)
{
    vyr::ref_ptr<StateMap> map = stateMap();
    if (savePropertiesToTextFile(path, map.get(), QStringLiteral("/Scheme/")))
        return true;
    qWarning().noquote() << schemeSignature << "the scheme could not be written to" << path;
    // Saving a scheme is the user's own action: the reason is in the log line before.
    vyr::postUserMessage(QCoreApplication::translate("ZorletGUI", "The colour scheme could not be saved to %1; the "
                                                                  "previous file is kept (the log says why).")
                             .arg(path));
    return false;
}

void ZorletGUI::setSchemeText(Property* property, const QString& text)
{
    if (vyr::ref_ptr<StringTranslator> field = property ? property->translator<StringTranslator>() : nullptr)
        field->setString(text);
}

void ZorletGUI::refuseSchemeName(const char* from, const QString& name)
{
    qWarning().noquote() << schemeSignature << from << ('"' + name + '"')
                         << "is no scheme name (empty, \".\", \"..\", a folder separator or a control character);"
                            " refused";
    setSchemeText(m_newScheme.get(), QString());
    setSchemeText(m_duplicateScheme.get(), QString());
}

void ZorletGUI::selectSchemeChanged()
{
    const QString name = selectedSchemeName();
    if (!SchemeDirectory::isValidName(name)) {
        refuseSchemeName("SelectScheme", name);
        return;
    }
    QSettings().setValue(QStringLiteral("Scheme"), name);
    const bool editable = name != defaultScheme;
    qDebug() << (editable ? "DEFAULT scheme  not set; enabling delete and apply"
                          : "DEFAULT scheme set; disabling delete and apply");
    for (Property* trigger : {m_deleteScheme.get(), m_applySchemeChange.get()})
        if (vyr::ref_ptr<TwoStateTranslator> action = trigger ? trigger->translator<TwoStateTranslator>() : nullptr)
            if (action->editable() != editable)
                action->setEditable(editable);
    loadScheme();
}

void ZorletGUI::saveSchemeChanged()
{
    vyr::ref_ptr<StringTranslator> field = m_saveScheme->translator<StringTranslator>();
    const QString path = field ? field->string() : QString();
    if (path.isEmpty())
        return;
    if (!path.endsWith(SchemeDirectory::Suffix, Qt::CaseInsensitive)) {
        qWarning().noquote() << schemeSignature << "SaveScheme" << path << "does not end in"
                             << SchemeDirectory::Suffix << "; not written";
        return;
    }
    writeScheme(path);
    updateSchemeList();
}

void ZorletGUI::newSchemeChanged()
{
    vyr::ref_ptr<StringTranslator> field = m_newScheme->translator<StringTranslator>();
    const QString name = field ? field->string() : QString();
    if (name.isEmpty() || name == defaultScheme)
        return;
    if (!SchemeDirectory::isValidName(name)) {
        refuseSchemeName("NewScheme", name);
        return;
    }
    vyr::ref_ptr<StringListTranslator> select = m_selectScheme->translator<StringListTranslator>();
    const int index = select ? int(select->entries().indexOf(defaultScheme)) : -1;
    if (index < 0)
        return;
    // Loads the default values at once (again, when it is already chosen);
    // the duplicate saves them under the name.
    const bool chosen = select->index() == index;
    select->setIndex(index);
    if (chosen)
        selectSchemeChanged();
    setSchemeText(m_duplicateScheme.get(), name);
    setSchemeText(m_newScheme.get(), QString());
}

void ZorletGUI::duplicateSchemeChanged()
{
    vyr::ref_ptr<StringTranslator> field = m_duplicateScheme->translator<StringTranslator>();
    const QString text = field ? field->string() : QString();
    if (text.isEmpty() || text == defaultScheme)
        return;
    const bool hasSuffix = text.endsWith(SchemeDirectory::Suffix);
    const QString fileName = hasSuffix ? text : text + SchemeDirectory::Suffix;
    const QString name = hasSuffix ? text.left(text.size() - SchemeDirectory::Suffix.size()) : text;
    // "Default" is never written over, also not as "Default.scheme".
    if (!SchemeDirectory::isValidName(name) || name == defaultScheme) {
        refuseSchemeName("DuplicateScheme", text);
        return;
    }
    const QString path = schemeDirectory().fileForWriting(fileName);
    if (path.isEmpty() || !writeScheme(path)) {
        // Nothing new to select: the scheme in use stays.
        setSchemeText(m_duplicateScheme.get(), QString());
        return;
    }
    QSettings().setValue(QStringLiteral("Scheme"), name);
    updateSchemeList();
    setSchemeText(m_duplicateScheme.get(), QString());
}

QString ZorletGUI::takeTrigger(Property* trigger)
{
    vyr::ref_ptr<TwoStateTranslator> action = trigger->translator<TwoStateTranslator>();
    if (!action || !action->isOn() || !action->editable())
        return QString();
    action->setOn(false);
    const QString name = selectedSchemeName();
    return name == defaultScheme || !SchemeDirectory::isValidName(name) ? QString() : name;
}

void ZorletGUI::deleteSchemeChanged()
{
    const QString name = takeTrigger(m_deleteScheme.get());
    if (name.isEmpty())
        return;
    const SchemeDirectory schemes = schemeDirectory();
    // Only the user's own files: a skin's scheme cannot be taken away.
    const QString file = schemes.removableFileOf(name);
    if (file.isEmpty()) {
        qWarning().noquote() << schemeSignature << "the scheme" << name << "has no file of the user's to delete";
        return;
    }
    QFile removed(file);
    if (!removed.remove()) {
        qWarning().noquote() << schemeSignature << "the scheme file" << file
                             << "could not be deleted:" << removed.errorString();
        return;
    }
    // The setting still names the deleted scheme: "Default" (or the skin's
    // own file of that name) is selected and loaded.
    updateSchemeList();
}

void ZorletGUI::applySchemeChanged()
{
    const QString name = takeTrigger(m_applySchemeChange.get());
    if (name.isEmpty())
        return;
    const SchemeDirectory schemes = schemeDirectory();
    QString path = schemes.removableFileOf(name);
    if (path.isEmpty())
        path = schemes.fileForWriting(name + SchemeDirectory::Suffix);
    if (!path.isEmpty())
        writeScheme(path);
}
