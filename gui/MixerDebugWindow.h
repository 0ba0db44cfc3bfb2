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
//
// The start-up's window is the process's log writer, and the run goes on
// after it (the quit's end, the threads it gave up): keepLogToProcessEnd()
// has its destructor hand Qt's output to its log file instead, which then
// takes every message, numbered on, from any thread, to the process's end.

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class QLineEdit;
class QListWidget;
class MixerDebugLog;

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
    // From the window's end on, the log file (when one is open) takes Qt's
    // message output in its place, and stays open to the end of the process:
    // the lines as the window writes them, numbered on from its last one, a
    // message of another thread with the "Thread(%1): " of the window's
    // thread, filtered by the words the setting held when the window went.
    // What other threads had handed to the window is written first.
    void keepLogToProcessEnd() { m_keepLog = true; }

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
    static void keptLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    bool filteredOut(const QString& text) const;
    void addLine(const QString& line, QtMsgType type);

    QLineEdit* m_filters;
    QListWidget* m_list;
    // The log file and the line counter, under one lock; a log kept to the
    // process's end outlives the window.
    MixerDebugLog* m_log;
    bool m_keepLog = false;
    bool m_busy = false;
    QList<QPair<QtMsgType, QString>> m_pending;
};
