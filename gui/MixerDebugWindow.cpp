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
#include <QStringList>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

// The log file and its line counter: the window's, and once a window whose
// log is kept to the process's end has gone, the process's, written from any
// thread until the process ends.
class MixerDebugLog
{
public:
    MixerDebugLog() = default;
    MixerDebugLog(const MixerDebugLog&) = delete;
    MixerDebugLog& operator=(const MixerDebugLog&) = delete;
    ~MixerDebugLog() { close(); }

    void open(const QString& path);
    bool hasFile() const;
    int lineCount() const;
    // Numbers the line and writes it to the file, flushed, under the lock.
    QString write(QtMsgType type, const QString& text);

    // The window's part once it is gone; set before the log takes messages.
    void keepAfterWindow(const QStringList& filters, Qt::HANDLE windowThread);
    void writeAfterWindow(QtMsgType type, const QString& text);

private:
    void close();

    mutable std::recursive_mutex m_lock; // file and counter
    QFile* m_file = nullptr;
    int m_lineCounter = 0;
    QStringList m_filters;
    Qt::HANDLE m_windowThread = nullptr;
};

namespace {

std::atomic<MixerDebugWindow*> s_activeWindow{nullptr};
std::atomic<int> s_activeCalls{0};
// The log kept after its window, never destroyed: a thread given up on a
// file that stopped answering may log as late as the process's end.
std::atomic<MixerDebugLog*> s_keptLog{nullptr};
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

// The setting's words, lower case; a message that contains one is dropped.
QStringList filterWords()
{
    QSettings settings(vyr::settingsFormat(), QSettings::UserScope, QStringLiteral("BRUSEC"),
                       QStringLiteral("Vesklin"));
    const QString filters = settings.value(QStringLiteral("PanelDebugWindowFilters"), QString()).toString().toLower();
    return filters.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool containsAny(const QStringList& words, const QString& text)
{
    for (const QString& word : words)
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    return false;
}

QString threadPrefix(Qt::HANDLE thread)
{
    return QStringLiteral("Thread(%1): ").arg(qulonglong(quintptr(thread)));
}

} // namespace

void MixerDebugLog::open(const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    close();
    // The log of a run that crashed says why: keep it before truncating.
    if (QFileInfo(path).isFile()) {
        const QString previous = MixerDebugWindow::previousLogFile(path);
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    auto* file = new QFile(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        return;
    }
    m_file = file;
}

void MixerDebugLog::close()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
}

bool MixerDebugLog::hasFile() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_file != nullptr;
}

int MixerDebugLog::lineCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lineCounter;
}

QString MixerDebugLog::write(QtMsgType type, const QString& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ++m_lineCounter;
    const QString line = QStringLiteral("[%1] ").arg(m_lineCounter) + QLatin1String(lineStyle(type).prefix) + text;
    if (m_file) {
        m_file->write(line.toUtf8());
        m_file->write("\n");
        m_file->flush();
    }
    return line;
}

void MixerDebugLog::keepAfterWindow(const QStringList& filters, Qt::HANDLE windowThread)
{
    m_filters = filters;
    m_windowThread = windowThread;
}

void MixerDebugLog::writeAfterWindow(QtMsgType type, const QString& text)
{
    // As the window wrote them: a message of another thread came to it with
    // its own thread's id in front.
    const QString line =
        QThread::currentThreadId() == m_windowThread ? text : threadPrefix(m_windowThread) + text;
    if (type != QtFatalMsg && containsAny(m_filters, line))
        return;
    write(type, line);
}

MixerDebugWindow::MixerDebugWindow(const QString& logFile, QWidget* parent)
    : QWidget(parent), m_log(new MixerDebugLog)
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
    // A kept log takes the output before the window lets it go: no message
    // reaches Qt's default output in between.
    const bool keep = m_keepLog && m_log->hasFile();
    if (keep) {
        m_log->keepAfterWindow(filterWords(), QThread::currentThreadId());
        s_keptLog.store(m_log);
        qInstallMessageHandler(&MixerDebugWindow::keptLogMessageHandler);
    } else {
        qInstallMessageHandler(nullptr);
    }
    MixerDebugWindow* self = this;
    s_activeWindow.compare_exchange_strong(self, nullptr);
    // A thread may be inside the handler with this window in hand.
    while (s_activeCalls.load() != 0)
        std::this_thread::yield();
    if (keep) {
        // What other threads handed to the window and it has not written yet.
        if (QThread::currentThread() == thread())
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    } else {
        delete m_log;
    }
    m_log = nullptr;
    m_pending.clear();
}

void MixerDebugWindow::debugWindowMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    s_activeCalls.fetch_add(1);
    if (MixerDebugWindow* window = s_activeWindow.load())
        window->handleMessage(type, text);
    s_activeCalls.fetch_sub(1);
}

void MixerDebugWindow::keptLogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (MixerDebugLog* log = s_keptLog.load())
        log->writeAfterWindow(type, text);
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
    m_log->open(path);
}

int MixerDebugWindow::lineCount() const
{
    return m_log->lineCount();
}

void MixerDebugWindow::messageOutput(QtMsgType type, const QString& text)
{
    handleMessage(type, threadPrefix(QThread::currentThreadId()) + text);
}

bool MixerDebugWindow::filteredOut(const QString& text) const
{
    return containsAny(filterWords(), text);
}

void MixerDebugWindow::handleMessage(QtMsgType type, const QString& text)
{
    if (QThread::currentThread() != thread()) {
        if (type == QtFatalMsg) {
            // Qt ends the process on this thread as soon as the handler
            // returns: a queued line would never arrive.
            m_log->write(type, threadPrefix(QThread::currentThreadId()) + text);
            return;
        }
        emit newMessage(type, text);
        return;
    }
    if (type != QtFatalMsg && filteredOut(text))
        return;
    const QString line = m_log->write(type, text);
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
