/*
 * Gives skin scripts their access to state properties, learn requests, dialogs and message boxes,
 * working through the state map and the script host. Property lookups hand out cached wrappers,
 * one per property and kind. File, folder and text requests share one dialog slot together with
 * the target path, filter and mode: a request fills them, and the dialog's finished handler
 * empties the slot before the answer is written to the target property. Message boxes form a queue
 * in which the oldest open one is shown and the next follows when a box is destroyed.
 */
#include "qml/ZorletScriptRoot.h"

#include "qml/IScriptHost.h"
#include "qml/PlatformDialogFactory.h"
#include "qml/QObjColorProperty.h"
#include "qml/QObjProperty.h"
#include "qml/WindowRaising.h"
#include "qml/ZorletFontProperty.h"
#include "state/PathFunctions.h"
#include "state/StateTypes.h"
#include "state/TextUtilities.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QQmlEngine>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cmath>
#include <utility>

namespace {

void warn(const char* signature, const QString& message)
{
    qWarning().noquote() << "GUI:" << signature << message;
}

} // namespace

// Without a map the property members stay null, and the methods that use them test for that. The
// root has no QObject parent, so whoever creates it must also delete it.
ZorletScriptRoot::ZorletScriptRoot(StateMap* map, IScriptHost* host) : QObject(nullptr), m_map(map), m_host(host)
{
    if (map) {
        m_learnPath = map->property("/Engine/AssignmentLearner/LearnPath");
        m_learnPathOnlyContValue = map->property("/Engine/AssignmentLearner/LearnPathOnlyContValue");
        m_learnPathOnlyOnOffValue = map->property("/Engine/AssignmentLearner/LearnPathOnlyOnOffValue");
        m_learnPathShift = map->property("/Engine/AssignmentLearner/LearnPathShift");
        m_learnPathOutput = map->property("/Engine/AssignmentLearner/LearnPathOutput");
        m_learnButtonType = map->property("/Engine/AssignmentLearner/LearnButtonType");
        m_learnActionCurrentId = map->property("/Engine/AssignmentLearner/LearnActionCurrentId");
        m_currentView = map->property("/Engine/Browser/CurrentView");
    }
    // Raised around the file and text dialogs, so that typing reaches them.
    m_keyboardState = KeyboardState::create(QStringLiteral("All"), this);
}

ZorletScriptRoot::~ZorletScriptRoot()
{
    // Nothing the user still has open may answer into a root that is going:
    // the file or text dialog closes unanswered, and a box's asker gets no
    // answer (a confirmation filter keeps the change refused).
    if (QDialog* platform = m_platformDialog) {
        // Cut off before the delete, so that neither the finished handler nor platformDialogLost()
        // runs during the destructor.
        releasePlatformDialog();
        delete platform;
    }
    m_keyboardState = KeyboardState();
    // Each dialog drops itself from the list as it goes (killMe).
    for (const QPointer<DeclarativeDialog>& dialog : QList<QPointer<DeclarativeDialog>>(m_dialogs.cbegin(), m_dialogs.cend()))
        delete dialog.data();
    m_dialogs.clear();
    // The list is emptied before any box goes, and the copy holds guarded pointers because
    // deleting one box may take another with it.
    const QList<DeclarativeDialog*> boxes = std::exchange(m_messageBoxes, {});
    for (const QPointer<DeclarativeDialog>& box : QList<QPointer<DeclarativeDialog>>(boxes.cbegin(), boxes.cend())) {
        // Otherwise the box's destruction would call removeMessageBox(), which presents the next
        // waiting box and emits a signal from a root that is going.
        if (box)
            disconnect(box, nullptr, this, nullptr);
        delete box.data();
    }
    // The wrappers were created with this object as their argument for the parent. Deleting them
    // here, before the base destructor runs, ends them while the root's members still exist.
    qDeleteAll(m_colorProperties);
    m_colorProperties.clear();
    qDeleteAll(m_properties);
    m_properties.clear();
    qDeleteAll(m_fontProperties);
    m_fontProperties.clear();
}

// ---------------------------------------------------------------- properties

bool ZorletScriptRoot::createProperty(const QString& path, bool persistent, int type)
{
    // Scripts give a bare name: "Zoom" becomes "/GUI/Scripted/Zoom", while "a/b" is refused. Every
    // refusal logs its reason and returns false before the host is asked to create anything.
    static const char* signature = "ZorletScriptRoot::createProperty(QString,bool,int)";
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map || !m_host) {
        warn(signature, QStringLiteral("No StateMap; %1 not created").arg(path));
        return false;
    }
    if (path.isEmpty()) {
        warn(signature, QStringLiteral("The path could not be created: the name is empty"));
        return false;
    }
    if (path.contains(QLatin1Char('/'))) {
        warn(signature, QStringLiteral("The path %1 could not be created, all properties have to start with "
                                       "/GUI/Scripted/!")
                            .arg(path));
        return false;
    }
    // Asked without creating, so that a refused name leaves nothing behind.
    const QString full = QStringLiteral("/GUI/Scripted/") + path;
    // A property that exists but still has type -1 holds no value yet, for instance because
    // something looked it up early. Its name counts as free and can still be created.
    if (map->hasProperty(full) && map->property(full)->type() != -1) {
        warn(signature, QStringLiteral("The path %1 could not be created because it already exists").arg(path));
        return false;
    }
    // The initial state doubles as the check of the type number: _type stays -1 when the map can
    // make no state for it.
    const State initial = map->createInitialState(type);
    if (initial._type == -1) {
        warn(signature, QStringLiteral("Couldn't create state of type %1 for path %2").arg(type).arg(path));
        return false;
    }
    m_host->createScriptedProperty(path, initial, persistent);
    return true;
}

// Finds the one wrapper of a property in the given cache, or makes it on first use. The key is the
// property and not the path text, so a repeated request returns the same object and bindings to it
// stay valid. The root owns the wrappers and deletes them in its destructor; callers must not.
template <class Wrapper>
Wrapper* ZorletScriptRoot::wrapperFor(QHash<Property*, Wrapper*>& cache, const QString& path)
{
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map)
        return nullptr;
    vyr::ref_ptr<Property> property = map->property(path);
    // Looking up a missing key inserts a null pointer, which the lines below replace through the
    // reference. Nothing may insert into this cache between here and the assignment, since a
    // growing hash would leave the reference dangling.
    Wrapper*& wrapper = cache[property.get()];
    if (!wrapper)
        wrapper = new Wrapper(property.get(), this);
    return wrapper;
}

QObjProperty* ZorletScriptRoot::getProperty(const QString& path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return nullptr;
    return wrapperFor(m_properties, path);
}

QObjColorProperty* ZorletScriptRoot::getColorProperty(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    return wrapperFor(m_colorProperties, path);
}

ZorletFontProperty* ZorletScriptRoot::fontPropertyFor(const QString& path, const char* signature)
{
    if (!stateMap()) {
        warn(signature, QStringLiteral("No StateMap"));
        return nullptr;
    }
    if (path.isEmpty())
        warn(signature, QStringLiteral("Path is empty"));
    return wrapperFor(m_fontProperties, path);
}

ZorletFontProperty* ZorletScriptRoot::getFontProperty(const QString& path)
{
    return fontPropertyFor(path, "ZorletScriptRoot::getFontProperty(QString)");
}

ZorletFontProperty* ZorletScriptRoot::getPlatformFontProperty(const QString& path)
{
    // The scheme keeps one variant per platform; this one is "_win".
    return fontPropertyFor(path + QStringLiteral("_win"), "ZorletScriptRoot::getPlatformFontProperty(QString)");
}

// ---------------------------------------------------------------- keyboard states

int ZorletScriptRoot::createKeyboardState(const QString& stateName)
{
    // Without a host the id is 0, and the three calls below then do nothing with it.
    return m_host ? m_host->createKeyboardState(stateName) : 0;
}

void ZorletScriptRoot::destroyKeyboardState(int stateId)
{
    if (m_host)
        m_host->destroyKeyboardState(stateId);
}

void ZorletScriptRoot::raiseKeyboardState(int stateId)
{
    if (m_host)
        m_host->raiseKeyboardState(stateId);
}

void ZorletScriptRoot::resetKeyboardState(int stateId)
{
    if (m_host)
        m_host->resetKeyboardState(stateId);
}

// ---------------------------------------------------------------- browser view

void ZorletScriptRoot::grabCurrentView()
{
    vyr::ref_ptr<StringListTranslator> t = m_currentView ? m_currentView->translator<StringListTranslator>() : nullptr;
    if (!t)
        return;
    // One index is saved, so each grab needs its release before the next grab. With index 3
    // selected, grabbing stores 3 and selects 0, and releaseCurrentView() selects 3 again. Without
    // a translator nothing is stored or changed.
    m_savedViewIndex = t->index();
    t->setIndex(0);
}

void ZorletScriptRoot::releaseCurrentView()
{
    if (vyr::ref_ptr<StringListTranslator> t =
            m_currentView ? m_currentView->translator<StringListTranslator>() : nullptr)
        t->setIndex(m_savedViewIndex);
    m_savedViewIndex = 0;
}

// ---------------------------------------------------------------- learn mode

void ZorletScriptRoot::setLearnText(const vyr::ref_ptr<Property>& property, const QString& text)
{
    // The assignment learner gives these their translators; until it runs
    // there is nothing to write to.
    if (vyr::ref_ptr<StringTranslator> t = property ? property->translator<StringTranslator>() : nullptr)
        t->setString(text);
}

// Tells whether the last learn() request is still unanswered, which is what makes learn() refuse a
// new one. It reads the property that request was written to, since that is one of three.
bool ZorletScriptRoot::learnWaiting() const
{
    // The assignment learner empties the path it was given once a device has
    // learned or the learn was escaped, on whichever thread did that; the
    // path is therefore the truth about whether the request is still out.
    // Without the learner nothing was written, so nothing waits either.
    if (!m_learning || !m_learnTarget)
        return false;
    vyr::ref_ptr<StringTranslator> t = m_learnTarget->translator<StringTranslator>();
    return t && !t->string().isEmpty();
}

// Starts a learn request and returns its id, or -1 while an earlier request is still waiting. The
// id is counted up and returned even where the learner has not yet given the properties their
// translators; in that case nothing is written and learnWaiting() stays false.
int ZorletScriptRoot::learn(const QString& path, const QString& shiftPath, const QString& statePath,
                            int allowedTypes, int buttonType)
{
    if (learnWaiting())
        return -1;
    m_learning = true;
    // The learner observes these; the order of the writes is the protocol.
    setLearnText(m_learnPathShift, shiftPath);
    // The shift and output paths and the button type are in place before the target path below is
    // written, so an observer woken by that path reads the values of this request and not of the
    // previous one.
    setLearnText(m_learnPathOutput, statePath);
    if (vyr::ref_ptr<StringListTranslator> t =
            m_learnButtonType ? m_learnButtonType->translator<StringListTranslator>() : nullptr)
        t->setIndex(buttonType);
    // The kind of control allowed is expressed by which property receives the path: 1 picks the
    // one for continuous values, 2 the one for on/off values, and any other number, such as 0 or
    // 3, the general one. The choice is remembered for learnWaiting().
    m_learnTarget = allowedTypes == 1   ? m_learnPathOnlyContValue
                    : allowedTypes == 2 ? m_learnPathOnlyOnOffValue
                                        : m_learnPath;
    setLearnText(m_learnTarget, path);
    ++m_lastLearnId;
    if (vyr::ref_ptr<IntegerTranslator> t =
            m_learnActionCurrentId ? m_learnActionCurrentId->translator<IntegerTranslator>() : nullptr)
        t->setValue(m_lastLearnId);
    return m_lastLearnId;
}

void ZorletScriptRoot::stopLearning()
{
    // With this flag down learnWaiting() answers false without looking at any path, so the next
    // learn() is accepted.
    m_learning = false;
    setLearnText(m_learnPathShift, QString());
    setLearnText(m_learnPathOutput, QString());
    setLearnText(m_learnPath, QString());
}

// ---------------------------------------------------------------- waveforms

QObject* ZorletScriptRoot::getSampler(int index)
{
    // The index is checked here, so the host is asked for decks 0 to 3 only.
    if (index < 0 || index > 3) {
        warn("ZorletScriptRoot::getSampler(int)", QStringLiteral("No deck %1; decks are 0 to 3").arg(index));
        return nullptr;
    }
    QObject* sampler = m_host ? m_host->waveformSampler(index) : nullptr;
    // An object without a parent that a script receives from a method call would otherwise belong
    // to the QML engine, whose garbage collector could delete it while the host still uses it.
    if (sampler)
        QQmlEngine::setObjectOwnership(sampler, QQmlEngine::CppOwnership);
    return sampler;
}

QObject* ZorletScriptRoot::waveformViewControl()
{
    QObject* control = m_host ? m_host->waveformViewControl() : nullptr;
    if (control)
        QQmlEngine::setObjectOwnership(control, QQmlEngine::CppOwnership);
    return control;
}

// ---------------------------------------------------------------- tool tip and readiness

void ZorletScriptRoot::setToolTip(const QString& toolTip)
{
    // An unchanged text emits nothing, which keeps bindings from being evaluated again for no
    // reason and ends a binding that writes back what it read.
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    emit toolTipChanged();
}

// The cursor in the coordinates of the script window, or in global screen coordinates when there
// is no host or window. It is read anew on each call and is independent of the position stored by
// setToolTipPosition().
QPoint ZorletScriptRoot::toolTipPos() const
{
    const QPoint cursor = QCursor::pos();
    QWidget* window = m_host ? m_host->scriptWindow() : nullptr;
    return window ? window->mapFromGlobal(cursor) : cursor;
}

void ZorletScriptRoot::setToolTipPosition(const QPoint& position)
{
    if (position == m_toolTipPosition)
        return;
    // The position shares the text's change signal, so a listener cannot tell from the signal
    // which of the two changed.
    m_toolTipPosition = position;
    emit toolTipChanged();
}

void ZorletScriptRoot::setZorletReady()
{
    // Readiness goes one way: the first call sets it and emits the signal, later calls do nothing.
    if (m_zorletReady)
        return;
    m_zorletReady = true;
    emit zorletReadyChanged();
}

// ---------------------------------------------------------------- small tools

void ZorletScriptRoot::addToEventLog(const QString& logText)
{
    qDebug().noquote() << logText;
}

QString ZorletScriptRoot::version() const
{
    return QStringLiteral("1.0.0") + QLatin1Char('.') + QStringLiteral("0ca6d5c");
}

void ZorletScriptRoot::setDebugValue(const QString& name, const QString& value)
{
    m_debugValues.insert(name, value);
    emit debugValueChanged();
}

QString ZorletScriptRoot::debugValue(const QString& name) const
{
    // A name that was never set gives the words "not set", so a debug display can tell it from an
    // empty value.
    return m_debugValues.value(name, QStringLiteral("not set"));
}

// Scales a colour's brightness by amount, and darkens instead when the result would pass the
// maximum of 255. With amount 1.5, a colour of value 100 gives 150 and is lightened to 150, while
// one of value 200 would give 300 and is darkened to about 133. An infinite or undefined amount
// returns the colour unchanged.
QColor ZorletScriptRoot::hoverColor(const QColor& color, float amount) const
{
    if (!std::isfinite(amount))
        return color;
    // Beyond this the factor would not fit an int; the colour is black or
    // white long before.
    const double bounded = std::fmax(-1.0e6, std::fmin(1.0e6, double(amount)));
    // Qt takes the factor in percent, so 1.5 becomes 150. At the bound of one million it is
    // 100,000,000, which still fits an int.
    const int factor = int(bounded * 100.0);
    if (bounded * color.value() > 255.0)
        return color.darker(factor);
    return color.lighter(factor);
}

// Shortens a text step by step until it fits the space in pixels, measured with the given font. It
// is a best effort: when the last stage is reached the text is returned without another
// measurement and may still be too wide.
QString ZorletScriptRoot::abbreviate(const QString& str, int availableSpace, const QFont& font) const
{
    const QFontMetrics metrics(font);
    // Cut before the first measurement, so a very long text costs no more than one of the maximum
    // length, even if it would have fitted.
    QString text = str.left(AbbreviateMaxLength);
    int stage = -1;
    while (stage != 3) {
        if (metrics.tightBoundingRect(text).width() <= availableSpace)
            break;
        text = abbreviateStep(text, stage);
    }
    return text;
}

// Reads a local text file as UTF-8. A failure is returned as text, "Couldn't find " and the path,
// so a script sees it where the content would be. That text is the same for a missing, oversized
// or unreadable file; only the log tells them apart.
QString ZorletScriptRoot::getTextFromFile(const QUrl& url) const
{
    static const char* signature = "ZorletScriptRoot::getTextFromFile(QUrl)";
    const QString path = url.toLocalFile();
    const QString failure = QStringLiteral("Couldn't find ") + path;
    const QFileInfo info(path);
    // A URL that is not local gives an empty path, and a folder is no regular file; both end here.
    if (path.isEmpty() || !info.isFile()) {
        warn(signature, QStringLiteral("%1 is no regular local file").arg(url.toString()));
        return failure;
    }
    if (info.size() > TextFileMaxSize) {
        warn(signature, QStringLiteral("%1 is larger than %2 bytes; not read").arg(path).arg(TextFileMaxSize));
        return failure;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(signature, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return failure;
    }
    // A file that grew since it was measured is cut at the limit. The whole
    // content is decoded, zero bytes included.
    const QByteArray bytes = file.read(TextFileMaxSize);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

// Grabs the whole primary screen and also saves it as a PNG file in the user data folder. The name
// is fixed, so each shot replaces the one before. A failed save is only logged and the picture is
// still returned; without a screen the result is a null pixmap.
QPixmap ZorletScriptRoot::getScreenShot()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
    const QString file = QDir(userDataPath(QStringLiteral("Vesklin"))).filePath(QStringLiteral("screenshot.png"));
    if (shot.isNull() || !shot.save(file, "PNG"))
        warn("ZorletScriptRoot::getScreenShot()", QStringLiteral("could not save %1").arg(file));
    return shot;
}

// ---------------------------------------------------------------- dialogs and message boxes

bool ZorletScriptRoot::onOwnThread(const char* signature) const
{
    if (QThread::currentThread() == thread())
        return true;
    warn(signature, QStringLiteral("called from another thread; refused"));
    return false;
}

// Turns a file name given by a script into a path inside the skin folder, or into an empty text
// when there is no skin, no name, no such file, or the file lies outside. Callers treat the empty
// text as "missing".
QString ZorletScriptRoot::skinFilePath(const QString& fileName) const
{
    const QString skin = m_host ? m_host->skinDirectory() : QString();
    if (skin.isEmpty() || fileName.isEmpty())
        return QString();
    const QString path = QDir::cleanPath(skin) + QDir::separator() + fileName;
    const QFileInfo file(path);
    if (!file.isFile())
        return QString();
    // Resolved, links and "..", it must still lie inside the skin.
    const QString folder = QFileInfo(skin).canonicalFilePath();
    const QString resolved = file.canonicalFilePath();
    // The added slash makes this a test for a folder and not for a mere prefix: with the skin in
    // "/skins/a", the file "/skins/ab/X.qml" would otherwise pass. A name such as "../b/X.qml"
    // resolves to "/skins/b/X.qml" and is refused.
    if (folder.isEmpty() || !resolved.startsWith(folder + QLatin1Char('/')))
        return QString();
    return path;
}

// Without hasParent the dialog stands alone, whatever parent was passed. With it, a parent that is
// no widget, such as a QML item or null, is replaced by the script window.
QWidget* ZorletScriptRoot::parentWidget(bool hasParent, QObject* parent) const
{
    if (!hasParent)
        return nullptr;
    if (auto* widget = qobject_cast<QWidget*>(parent))
        return widget;
    return m_host ? m_host->scriptWindow() : nullptr;
}

void ZorletScriptRoot::present(QWidget* window)
{
    // Shown first, because raising and activating act on a window that is already on the screen.
    window->show();
    raiseWindow(window);
    window->activateWindow();
}

void ZorletScriptRoot::createDialog(const QString& qml, const QString& dialogTitle, bool modal, bool hasParent,
                                    QObject* parent, bool startHidden)
{
    createDialogWithCaller(qml, dialogTitle, modal, hasParent, parent, startHidden, nullptr);
}

// Opens a dialog from a QML file of the skin, at most one per file: a second request takes over
// the open dialog with the new caller and title. Its modality and parent stay as they were made,
// and with startHidden it is left as it is, visible or not.
void ZorletScriptRoot::createDialogWithCaller(const QString& qmlPath, const QString& dialogTitle, bool modal,
                                              bool hasParent, QObject* parent, bool startHidden, QObject* caller)
{
    static const char* signature =
        "ZorletScriptRoot::createDialogWithCaller(QString,QString,bool,bool,QObject*,bool,QObject*)";
    if (!onOwnThread(signature))
        return;
    QWidget* parentWindow = parentWidget(hasParent, parent);
    const QString file = skinFilePath(qmlPath);
    if (file.isEmpty()) {
        warn(signature, QStringLiteral("Can not create dialog because %1 is missing.").arg(qmlPath));
        return;
    }
    for (DeclarativeDialog* dialog : qAsConst(m_dialogs)) {
        // One that is closing is about to go: a new one replaces it.
        if (dialog->qmlFile() != file || dialog->isClosing())
            continue;
        dialog->setCaller(caller);
        dialog->setTitle(dialogTitle);
        if (!startHidden)
            present(dialog);
        qDebug().noquote() << QStringLiteral("Opened existing Dialog ... ") + file;
        return;
    }
    auto* dialog = new DeclarativeDialog(parentWindow, this, file, modal, dialogTitle, caller, true);
    // Listed before it is presented, so that a request for the same file arriving while it is
    // being shown finds this dialog.
    m_dialogs.append(dialog);
    connect(dialog, &DeclarativeDialog::killMe, this, &ZorletScriptRoot::removeDialog);
    if (startHidden)
        dialog->hide();
    else
        present(dialog);
    qDebug().noquote() << QStringLiteral("Created new Dialog ... ") + file;
}

// Takes the dialog out of the list by comparing pointers and deletes nothing. It answers killMe,
// which a dialog also sends while it is being deleted.
void ZorletScriptRoot::removeDialog(DeclarativeDialog* dialog)
{
    if (m_dialogs.removeOne(dialog))
        qDebug() << "Successfully removed dialog";
    else
        qDebug() << "Failed to remove dialog";
}

void ZorletScriptRoot::closeAndRemoveDialogs()
{
    if (!onOwnThread("ZorletScriptRoot::closeAndRemoveDialogs()"))
        return;
    // Closing one may close or delete others (a parent takes its children).
    const QList<QPointer<DeclarativeDialog>> open(m_dialogs.cbegin(), m_dialogs.cend());
    for (const QPointer<DeclarativeDialog>& dialog : open)
        if (dialog)
            dialog->close();
}

void ZorletScriptRoot::closeAndRemoveSplashScreen()
{
    if (!onOwnThread("ZorletScriptRoot::closeAndRemoveSplashScreen()"))
        return;
    for (DeclarativeDialog* dialog : qAsConst(m_dialogs))
        if (dialog->qmlFile().endsWith(QStringLiteral("SplashScreen.qml"), Qt::CaseInsensitive)) {
            dialog->close();
            // Leaves the loop at once, since closing may remove the dialog from the list being
            // walked.
            return;
        }
}

// Creates a message box and queues it: it is shown now only if no other box is open, else when its
// turn comes in removeMessageBox(). Null is returned off the thread, without map or host, for a
// missing QML file, for an "Exclusive" box while another is open, or when the host makes none.
// Callers must check for that.
DeclarativeDialog* ZorletScriptRoot::createMessageBox(const QString& type, const QString& title,
                                                      const QString& message, const QList<MessageBoxButton>& buttons,
                                                      const QString& customQml)
{
    static const char* signature =
        "ZorletScriptRoot::createMessageBox(QString,QString,QString,QList<MessageBoxButton>,QString)";
    if (!onOwnThread(signature))
        return nullptr;
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map || !m_host)
        return nullptr;
    // A box that was answered and waits for its deletion no longer counts.
    if (type == QLatin1String("Exclusive") && firstOpenMessageBox())
        return nullptr;
    const QString qml = customQml.isEmpty() ? QStringLiteral("MessageBox.qml") : customQml;
    const QString file = skinFilePath(qml);
    if (file.isEmpty()) {
        warn(signature, QStringLiteral("Can not create message box because %1 is missing.").arg(qml));
        return nullptr;
    }
    qDebug() << "Creating new MessageBox ...";
    DeclarativeDialog* box =
        m_host->createMessageBox(nullptr, this, map.get(), file, type, title, message, buttons);
    if (!box)
        return nullptr;
    // The box is also returned to scripts; the garbage collector must not delete it while it waits
    // in the queue.
    QQmlEngine::setObjectOwnership(box, QQmlEngine::CppOwnership);
    // Asked before the append below, or the new box would find itself in the list and would not be
    // shown.
    const bool alone = !firstOpenMessageBox();
    connect(box, &QObject::destroyed, this, &ZorletScriptRoot::removeMessageBox);
    // Lets eventFilter() notice when the box appears or hides, whoever causes it.
    box->installEventFilter(this);
    m_messageBoxes.append(box);
    if (alone)
        present(box);
    updateMessageBoxShown();
    return box;
}

// Works out afresh whether a box is on the screen and emits the signal only on a change. Boxes
// that wait in the queue or are closing do not count, so it may be called at any time and as often
// as needed.
void ZorletScriptRoot::updateMessageBoxShown()
{
    bool shown = false;
    for (DeclarativeDialog* box : qAsConst(m_messageBoxes))
        shown = shown || (box->isVisible() && !box->isClosing());
    if (shown == m_messageBoxShown)
        return;
    m_messageBoxShown = shown;
    emit messageBoxShownChanged();
}

bool ZorletScriptRoot::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the box itself handles the event. The update is therefore queued, so
    // that it reads the box's state once the event is done, and the event is passed on untouched.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        QMetaObject::invokeMethod(this, &ZorletScriptRoot::updateMessageBoxShown, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void ZorletScriptRoot::createSimpleMessageBox(const QString& type, const QString& title, const QString& message,
                                              const QString& qml)
{
    // createMessageBox() checks the thread as well; asking here puts this method's name into the
    // warning.
    if (!onOwnThread("ZorletScriptRoot::createSimpleMessageBox(QString,QString,QString,QString)"))
        return;
    // The key names pass through translation, so a language can choose other keys. Untranslated
    // they are C, Enter and Return, the last two being separate keys to Qt.
    const QList<QKeySequence> keys{
        QKeySequence(QCoreApplication::translate("ZorletGUI", "C", "This key is to close the message box")),
        QKeySequence(QCoreApplication::translate("ZorletGUI", "ENTER", "This key is to accept the message box")),
        QKeySequence(QCoreApplication::translate("ZorletGUI", "RETURN", "This key is to accept the message box"))};
    createMessageBox(type, title, message,
                     {MessageBoxButton(QCoreApplication::translate("ZorletGUI", "Close"), keys, 1)}, qml);
}

// The oldest box that is not closing, as new boxes are appended at the end. It need not be visible
// yet.
DeclarativeDialog* ZorletScriptRoot::firstOpenMessageBox() const
{
    for (DeclarativeDialog* box : m_messageBoxes)
        if (!box->isClosing())
            return box;
    return nullptr;
}

void ZorletScriptRoot::removeMessageBox(QObject* messageBox)
{
    // messageBox is being destroyed: compared, never used.
    for (int i = 0; i < m_messageBoxes.size(); ++i)
        if (static_cast<QObject*>(m_messageBoxes[i]) == messageBox) {
            m_messageBoxes.removeAt(i);
            break;
        }
    // With A shown and B and C waiting, the end of A presents B. If B goes while still waiting, A
    // is found here, already visible, and nothing is presented.
    DeclarativeDialog* next = firstOpenMessageBox();
    if (next && !next->isVisible())
        present(next);
    // Called directly, because the destroyed box has left the list and the flag must not wait for
    // another event.
    updateMessageBoxShown();
}

bool ZorletScriptRoot::canDisplayMessageBox() const
{
    return !skinFilePath(QStringLiteral("MessageBox.qml")).isEmpty();
}

void ZorletScriptRoot::_closeRestoringMouseFocusMessageBox() {}

// ---------------------------------------------------------------- file, folder and text dialogs

QString ZorletScriptRoot::saveDialogFilter(const QString& filter)
{
    // A filter with a star is already in Qt's form and passes unchanged, as does an empty one.
    // Otherwise a pattern is built from the last dot on: "take.wav" and ".wav" both give "*.wav",
    // while "wav" without a dot gives "*wav".
    if (filter.isEmpty() || filter.contains(QLatin1Char('*')))
        return filter;
    const int dot = filter.lastIndexOf(QLatin1Char('.'));
    return QLatin1Char('*') + (dot < 0 ? filter : filter.mid(dot));
}

// Completes a name typed in the save dialog: "song" with the filter "Wave (*.wav)" becomes
// "song.wav", and "song.WAV" stays because case is ignored. Of several patterns the last one
// counts, so "(*.wav *.mp3)" adds ".mp3".
QString ZorletScriptRoot::addFilterExtension(const QString& result, const QString& filter)
{
    // Only the word after the dot: "Wave (*.wav)" gives ".wav", not ".wav)".
    const int dot = filter.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return result;
    int end = dot + 1;
    while (end < filter.size() && (filter[end].isLetterOrNumber() || filter[end] == QLatin1Char('_')))
        ++end;
    // Nothing usable follows the dot, as in "*.*", so the name is left alone.
    if (end == dot + 1)
        return result;
    const QString extension = filter.mid(dot, end - dot);
    return result.endsWith(extension, Qt::CaseInsensitive) ? result : result + extension;
}

// The target path, filter and mode exist once for all file, folder and text dialogs. A second
// request would overwrite those of the open one, so it is refused before any of them is touched.
bool ZorletScriptRoot::noPlatformDialogOpen(const char* signature) const
{
    if (!m_platformDialog)
        return true;
    warn(signature, QStringLiteral("a file or text dialog is already open; refused"));
    return false;
}

void ZorletScriptRoot::setSaveFileName(const QString& propertyPath, const QString& filter, const QString& folder)
{
    askForFile("ZorletScriptRoot::setSaveFileName(QString,QString,QString)", propertyPath, filter, folder, true);
}

void ZorletScriptRoot::setOpenFileName(const QString& propertyPath, const QString& filter, const QString& folder)
{
    askForFile("ZorletScriptRoot::setOpenFileName(QString,QString,QString)", propertyPath, filter, folder, false);
}

void ZorletScriptRoot::askForFile(const char* signature, const QString& propertyPath, const QString& filter,
                                  const QString& folder, bool save)
{
    if (!onOwnThread(signature) || !noPlatformDialogOpen(signature))
        return;
    m_saveMode = save;
    m_directoryMode = false;
    // Each raise is matched by a reset when the dialog ends, in setFileName() after an answer or a
    // cancel and in platformDialogLost() when the dialog is destroyed first.
    m_keyboardState.raise();
    m_targetPath = propertyPath;
    m_filter = filter;
    // A folder given by the caller wins; otherwise the dialog starts where the host remembers the
    // last choice, see setFileName().
    const QString start = !folder.isEmpty() ? folder : m_host ? m_host->dialogFolder() : QString();
    const QString caption = save ? QCoreApplication::translate("ZorletGUI", "Save File")
                                 : QCoreApplication::translate("ZorletGUI", "Open File");
    QFileDialog* dialog = PlatformDialogFactory::instance().createFileDialog(nullptr, caption, start,
                                                                             save ? saveDialogFilter(filter) : filter);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name that does not exist yet, opening only a file that does.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    runFileDialog(dialog);
}

void ZorletScriptRoot::setExistingDirectory(const QString& propertyPath, bool modal, bool hasParent,
                                            QObject* parent)
{
    static const char* signature = "ZorletScriptRoot::setExistingDirectory(QString,bool,bool,QObject*)";
    if (!onOwnThread(signature) || !noPlatformDialogOpen(signature))
        return;
    m_saveMode = false;
    m_keyboardState.raise();
    m_targetPath = propertyPath;
    QWidget* parentWindow = parentWidget(hasParent, parent);
    m_directoryMode = true;
    // A folder gets no extension, so no filter of an earlier request may remain.
    m_filter.clear();
    QFileDialog* dialog = PlatformDialogFactory::instance().createFileDialog(
        parentWindow, QCoreApplication::translate("ZorletGUI", "Open Dir"), m_host ? m_host->dialogFolder() : QString(),
        QString());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    runFileDialog(dialog);
}

// Shows the dialog and returns without an answer. The answer comes later through finished, or
// through destroyed when the dialog goes without one.
void ZorletScriptRoot::runFileDialog(QFileDialog* dialog)
{
    m_platformDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const QString chosen = PlatformDialogFactory::chosenFile(dialog, result);
        // Released before the answer is handled, because writing the property may lead a script to
        // open the next dialog. The slot must be free by then, and the later destruction of this
        // dialog must not reach platformDialogLost(), which would wipe the new request's target.
        releasePlatformDialog();
        setFileName(chosen);
    });
    connect(dialog, &QObject::destroyed, this, &ZorletScriptRoot::platformDialogLost);
    PlatformDialogFactory::instance().show(dialog);
}

void ZorletScriptRoot::releasePlatformDialog()
{
    if (m_platformDialog)
        disconnect(m_platformDialog, nullptr, this, nullptr);
    m_platformDialog = nullptr;
}

// Handles a dialog destroyed before it answered, like a cancel: the keyboard state is reset, the
// request is forgotten and the target property keeps its value.
void ZorletScriptRoot::platformDialogLost()
{
    m_platformDialog = nullptr;
    m_keyboardState.reset();
    m_targetPath.clear();
    m_filter.clear();
}

void ZorletScriptRoot::setFileName(const QString& result)
{
    // Comes before every return below, so a cancel also gives the keyboard back.
    m_keyboardState.reset();
    const QString filter = std::exchange(m_filter, QString());
    // Taken now: the write below may bring the next request.
    const QString target = std::exchange(m_targetPath, QString());
    // An empty result means the user cancelled; the property and the remembered folder stay as
    // they are.
    if (!stateMap() || target.isEmpty() || result.isEmpty())
        return;
    const QString name = m_directoryMode || !m_saveMode ? result : addFilterExtension(result, filter);
    const QFileInfo chosen(result);
    // Remembers where the next dialog starts: choosing the file "/music/a.wav" or the folder
    // "/music" both store "/music". Done before the write, while the mode still belongs to this
    // request.
    if (m_host)
        m_host->setDialogFolder(m_directoryMode ? chosen.absoluteFilePath() : chosen.absolutePath());
    writeText(target, name, "ZorletScriptRoot::setFileName(QString)");
}

void ZorletScriptRoot::textDialogToProperty(const QString& propertyPath, const QString& title)
{
    static const char* signature = "ZorletScriptRoot::textDialogToProperty(QString,QString)";
    if (!onOwnThread(signature) || !noPlatformDialogOpen(signature))
        return;
    m_saveMode = false;
    m_keyboardState.raise();
    if (propertyPath.isEmpty() || !stateMap()) {
        // Undoes the raise above, since no dialog will open that could do it later.
        m_keyboardState.reset();
        return;
    }
    m_targetPath = propertyPath;
    QInputDialog* dialog = PlatformDialogFactory::instance().createInputDialog(nullptr, title);
    m_platformDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        // Read while the dialog is still there. A cancel and an accepted empty text both become
        // the empty text, so this dialog cannot clear a property.
        const QString text = result == QDialog::Accepted ? dialog->textValue() : QString();
        releasePlatformDialog();
        finishTextDialog(text);
    });
    connect(dialog, &QObject::destroyed, this, &ZorletScriptRoot::platformDialogLost);
    PlatformDialogFactory::instance().show(dialog);
}

void ZorletScriptRoot::finishTextDialog(const QString& text)
{
    m_keyboardState.reset();
    // Taken out before the write, as in setFileName(), so that a request started by the write
    // keeps its own target.
    const QString target = std::exchange(m_targetPath, QString());
    if (!text.isEmpty() && !target.isEmpty() && stateMap())
        writeText(target, text, "ZorletScriptRoot::textDialogToProperty(QString,QString)");
}

// Stores an answer in a property by its type: a string property is set through its translator, one
// without a value yet (-1) receives a new string state, and any other type is left unchanged with
// a warning under the caller's signature.
void ZorletScriptRoot::writeText(const QString& path, const QString& text, const char* signature)
{
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map)
        return;
    vyr::ref_ptr<Property> property = map->property(path);
    if (property->type() == StateType::String) {
        if (vyr::ref_ptr<StringTranslator> t = property->translator<StringTranslator>())
            t->setString(text);
    } else if (property->type() == -1) {
        property->setValue(makeStringState(text.toUtf8()), true);
    } else {
        warn(signature, QStringLiteral("error: string type expected"));
    }
}
