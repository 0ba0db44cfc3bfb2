#pragma once
// The debug log window: takes over Qt's message output for the whole
// process, numbers every message, writes it to the log file and lists it,
// coloured by type, in a window that nothing shows (in use it is the
// process's log writer).
//
//   auto* log = new MixerDebugWindow(MixerDebugWindow::defaultLogFile());
//   QObject::connect(qApp, &QCoreApplication::aboutToQuit, log, &QObject::deleteLater);
//
// Messages of other threads travel to the window's thread through a queued
// signal; everything else (counter, list, file) is touched on the window's
// thread only. The setting "PanelDebugWindowFilters" (comma-separated words)
// drops messages that contain one of them (never a fatal one). Opening a log
// file keeps the one of the previous run as "<name>.previous.<suffix>".
// A fatal message on another thread cannot wait for the window's thread: it
// is numbered, written and flushed there, under the file's lock, before Qt
// ends the process. The destructor puts Qt's default output back and waits
// for handler calls still running on other threads.

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <mutex>

class QFile;
class QLineEdit;
class QListWidget;

class MixerDebugWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MixerDebugWindow(const QString& logFile, QWidget* parent = nullptr);
    ~MixerDebugWindow() override;

    // "Logs/PanelLog.log" in the user data folder (the folder created).
    static QString defaultLogFile();
    // The name the previous run's log is kept under: "PanelLog.previous.log".
    static QString previousLogFile(const QString& path);
    // An empty path changes nothing; a file that cannot be opened leaves the
    // window without one. An existing file becomes the previous log first.
    void setLogFile(const QString& path);
    void handleMessage(QtMsgType type, const QString& text);
    QListWidget* list() const { return m_list; }
    int lineCount() const;

    static void showFatalError(const QString& message);

signals:
    void newMessage(QtMsgType type, const QString& text);

public slots:
    void quitApplication() {}
    void updateDeviceSettings() {}
    void messageOutput(QtMsgType type, const QString& text);
    void mixerAboutToQuit() {}
    void acceptFilter() {}

private:
    static void debugWindowMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    bool filteredOut(const QString& text) const;
    void addLine(const QString& line, QtMsgType type);
    // Numbers the line and writes it to the file, under the file's lock.
    QString writeLine(QtMsgType type, const QString& text);

    QLineEdit* m_filters;
    QListWidget* m_list;
    mutable std::recursive_mutex m_fileMutex; // file and counter
    QFile* m_logFile = nullptr;
    int m_lineCounter = 0;
    bool m_busy = false;
    QList<QPair<QtMsgType, QString>> m_pending;
};
