#include "gui/MixerDebugWindow.h"

#include "state/PathFunctions.h"
#include "state/SettingsFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<MixerDebugWindow*> s_activeWindow{nullptr};
std::atomic<int> s_activeCalls{0};
// The "Catastrophic failure" box while it is open.
QPointer<QMessageBox> s_fatalBox;

constexpr int MaxListedLines = 200;

struct LineStyle
{
    const char* prefix;
    QColor background;
};

LineStyle lineStyle(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return {"Debug: ", QColor(200, 255, 200)};
    case QtWarningMsg: return {"Warning: ", QColor(255, 225, 74)};
    case QtCriticalMsg: return {"Critical: ", QColor(220, 59, 62)};
    case QtFatalMsg: return {"Fatal: ", QColor(255, 0, 0)};
    default: return {"", QColor(255, 255, 255)};
    }
}

} // namespace

MixerDebugWindow::MixerDebugWindow(const QString& logFile, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MixerDebugWindow"));
    resize(511, 378);
    setWindowTitle(tr("Zorlet Mixer Debug"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_filters = new QLineEdit(this);
    m_filters->setObjectName(QStringLiteral("filtersLineEdit"));
    layout->addWidget(m_filters);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("debugOutput"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setMovement(QListView::Static);
    m_list->setLayoutMode(QListView::SinglePass);
    m_list->setUniformItemSizes(true);
    m_list->setBatchSize(100);
    layout->addWidget(m_list);

    setLogFile(logFile);
    qRegisterMetaType<QtMsgType>("QtMsgType");
    connect(this, &MixerDebugWindow::newMessage, this, &MixerDebugWindow::messageOutput, Qt::QueuedConnection);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MixerDebugWindow::mixerAboutToQuit);
    m_list->clear();
    s_activeWindow.store(this);
    qInstallMessageHandler(&MixerDebugWindow::debugWindowMessageHandler);
}

MixerDebugWindow::~MixerDebugWindow()
{
    qInstallMessageHandler(nullptr);
    MixerDebugWindow* self = this;
    s_activeWindow.compare_exchange_strong(self, nullptr);
    // A thread may be inside the handler with this window in hand.
    while (s_activeCalls.load() != 0)
        std::this_thread::yield();
    if (m_logFile) {
        m_logFile->close();
        delete m_logFile;
        m_logFile = nullptr;
    }
    m_pending.clear();
}

void MixerDebugWindow::debugWindowMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    s_activeCalls.fetch_add(1);
    if (MixerDebugWindow* window = s_activeWindow.load())
        window->handleMessage(type, text);
    s_activeCalls.fetch_sub(1);
}

QString MixerDebugWindow::defaultLogFile()
{
    // The application's own folder is not writable once installed.
    return QDir(createPath(userDataPath(QStringLiteral("Vesklin")), QStringLiteral("Logs")))
        .filePath(QStringLiteral("PanelLog.log"));
}

QString MixerDebugWindow::previousLogFile(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString name = suffix.isEmpty() ? info.fileName() + QStringLiteral(".previous")
                                          : info.completeBaseName() + QStringLiteral(".previous.") + suffix;
    return info.dir().filePath(name);
}

void MixerDebugWindow::setLogFile(const QString& path)
{
    if (path.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    if (m_logFile) {
        m_logFile->close();
        delete m_logFile;
        m_logFile = nullptr;
    }
    // The log of a run that crashed says why: keep it before truncating.
    if (QFileInfo(path).isFile()) {
        const QString previous = previousLogFile(path);
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    auto* file = new QFile(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        return;
    }
    m_logFile = file;
}

int MixerDebugWindow::lineCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    return m_lineCounter;
}

void MixerDebugWindow::messageOutput(QtMsgType type, const QString& text)
{
    const QString threadId = QString::number(qulonglong(quintptr(QThread::currentThreadId())));
    handleMessage(type, QStringLiteral("Thread(%1): ").arg(threadId) + text);
}

bool MixerDebugWindow::filteredOut(const QString& text) const
{
    QSettings settings(vyr::settingsFormat(), QSettings::UserScope, QStringLiteral("BRUSEC"),
                       QStringLiteral("Vesklin"));
    const QString filters = settings.value(QStringLiteral("PanelDebugWindowFilters"), QString()).toString().toLower();
    const QStringList words = filters.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& word : words)
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    return false;
}

QString MixerDebugWindow::writeLine(QtMsgType type, const QString& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_fileMutex);
    ++m_lineCounter;
    const QString line = QStringLiteral("[%1] ").arg(m_lineCounter) + QLatin1String(lineStyle(type).prefix) + text;
    if (m_logFile) {
        m_logFile->write(line.toUtf8());
        m_logFile->write("\n");
        m_logFile->flush();
    }
    return line;
}

void MixerDebugWindow::handleMessage(QtMsgType type, const QString& text)
{
    if (QThread::currentThread() != thread()) {
        if (type == QtFatalMsg) {
            // Qt ends the process on this thread as soon as the handler
            // returns: a queued line would never arrive.
            const QString threadId = QString::number(qulonglong(quintptr(QThread::currentThreadId())));
            writeLine(type, QStringLiteral("Thread(%1): ").arg(threadId) + text);
            return;
        }
        emit newMessage(type, text);
        return;
    }
    if (type != QtFatalMsg && filteredOut(text))
        return;
    const QString line = writeLine(type, text);
    if (m_busy) {
        if (type == QtFatalMsg)
            showFatalError(text);
        m_pending.append(qMakePair(type, line));
        return;
    }
    m_busy = true;
    QPointer<MixerDebugWindow> guard(this);
    addLine(line, type);
    while (guard && !m_pending.isEmpty()) {
        const QPair<QtMsgType, QString> next = m_pending.takeFirst();
        addLine(next.second, next.first);
    }
    if (guard)
        m_busy = false;
}

void MixerDebugWindow::addLine(const QString& line, QtMsgType type)
{
    auto* item = new QListWidgetItem(line);
    item->setBackground(QBrush(lineStyle(type).background));
    if (m_list->count() > MaxListedLines)
        delete m_list->takeItem(0);
    m_list->addItem(item);
    m_list->scrollToBottom();
}

void MixerDebugWindow::showFatalError(const QString& message)
{
    if (s_fatalBox) {
        // The box already tells the user; the process ends when it closes.
        QEventLoop wait;
        QObject::connect(s_fatalBox.data(), &QDialog::finished, &wait, &QEventLoop::quit);
        QObject::connect(s_fatalBox.data(), &QObject::destroyed, &wait, &QEventLoop::quit);
        wait.exec();
        std::abort();
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Catastrophic failure"),
                    QStringLiteral("An unrecoverable error has occured, the application will exit now. The error "
                                   "message is: %1")
                        .arg(message),
                    QMessageBox::Ok);
    s_fatalBox = &box;
    box.exec();
    std::abort();
}
