#include "qml/ZorletScriptRoot.h"

#include "qml/IScriptHost.h"
#include "qml/QObjColorProperty.h"
#include "qml/QObjProperty.h"
#include "qml/ZorletFontProperty.h"
#include "state/PathFunctions.h"
#include "state/TextUtilities.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

void warn(const char* signature, const QString& message)
{
    qWarning().noquote() << "GUI:" << signature << message;
}

} // namespace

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
    m_keyboardState = KeyboardState();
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
    if (map->hasProperty(full) && map->property(full)->type() != -1) {
        warn(signature, QStringLiteral("The path %1 could not be created because it already exists").arg(path));
        return false;
    }
    const State initial = map->createInitialState(type);
    if (initial._type == -1) {
        warn(signature, QStringLiteral("Couldn't create state of type %1 for path %2").arg(type).arg(path));
        return false;
    }
    m_host->createScriptedProperty(path, initial, persistent);
    return true;
}

template <class Wrapper>
Wrapper* ZorletScriptRoot::wrapperFor(QHash<Property*, Wrapper*>& cache, const QString& path)
{
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map)
        return nullptr;
    vyr::ref_ptr<Property> property = map->property(path);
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

int ZorletScriptRoot::learn(const QString& path, const QString& shiftPath, const QString& statePath,
                            int allowedTypes, int buttonType)
{
    if (m_learning)
        return -1;
    m_learning = true;
    // The learner observes these; the order of the writes is the protocol.
    setLearnText(m_learnPathShift, shiftPath);
    setLearnText(m_learnPathOutput, statePath);
    if (vyr::ref_ptr<StringListTranslator> t =
            m_learnButtonType ? m_learnButtonType->translator<StringListTranslator>() : nullptr)
        t->setIndex(buttonType);
    if (allowedTypes == 1)
        setLearnText(m_learnPathOnlyContValue, path);
    else if (allowedTypes == 2)
        setLearnText(m_learnPathOnlyOnOffValue, path);
    else
        setLearnText(m_learnPath, path);
    ++m_lastLearnId;
    if (vyr::ref_ptr<IntegerTranslator> t =
            m_learnActionCurrentId ? m_learnActionCurrentId->translator<IntegerTranslator>() : nullptr)
        t->setValue(m_lastLearnId);
    return m_lastLearnId;
}

void ZorletScriptRoot::stopLearning()
{
    m_learning = false;
    setLearnText(m_learnPathShift, QString());
    setLearnText(m_learnPathOutput, QString());
    setLearnText(m_learnPath, QString());
}

// ---------------------------------------------------------------- waveforms

QObject* ZorletScriptRoot::getSampler(int index)
{
    if (index < 0 || index > 3) {
        warn("ZorletScriptRoot::getSampler(int)", QStringLiteral("No deck %1; decks are 0 to 3").arg(index));
        return nullptr;
    }
    QObject* sampler = m_host ? m_host->waveformSampler(index) : nullptr;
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
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    emit toolTipChanged();
}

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
    m_toolTipPosition = position;
    emit toolTipChanged();
}

void ZorletScriptRoot::setZorletReady()
{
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
    return m_debugValues.value(name, QStringLiteral("not set"));
}

QColor ZorletScriptRoot::hoverColor(const QColor& color, float amount) const
{
    if (!std::isfinite(amount))
        return color;
    // Beyond this the factor would not fit an int; the colour is black or
    // white long before.
    const double bounded = std::fmax(-1.0e6, std::fmin(1.0e6, double(amount)));
    const int factor = int(bounded * 100.0);
    if (bounded * color.value() > 255.0)
        return color.darker(factor);
    return color.lighter(factor);
}

QString ZorletScriptRoot::abbreviate(const QString& str, int availableSpace, const QFont& font) const
{
    const QFontMetrics metrics(font);
    QString text = str.left(AbbreviateMaxLength);
    int stage = -1;
    while (stage != 3) {
        if (metrics.tightBoundingRect(text).width() <= availableSpace)
            break;
        text = abbreviateStep(text, stage);
    }
    return text;
}

QString ZorletScriptRoot::getTextFromFile(const QUrl& url) const
{
    static const char* signature = "ZorletScriptRoot::getTextFromFile(QUrl)";
    const QString path = url.toLocalFile();
    const QString failure = QStringLiteral("Couldn't find ") + path;
    const QFileInfo info(path);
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

QPixmap ZorletScriptRoot::getScreenShot()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
    const QString file = QDir(userDataPath(QStringLiteral("Vesklin"))).filePath(QStringLiteral("screenshot.png"));
    if (shot.isNull() || !shot.save(file, "PNG"))
        warn("ZorletScriptRoot::getScreenShot()", QStringLiteral("could not save %1").arg(file));
    return shot;
}
