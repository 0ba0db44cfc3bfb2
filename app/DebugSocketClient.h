#pragma once
// Sends every Qt debug, warning, critical and fatal message of the process
// as one UDP datagram to a log receiver, so that a log viewer (on this
// machine by default) can follow the running program.
//
//   DebugSocketClient debugOutput(QHostAddress(QHostAddress::LocalHost), 45454);
//   QApplication app(argc, argv);
//   debugOutput.readArguments(app.arguments());   // "-d0", "-d", "-d host[:port]"
//
// One client per process; main keeps it for the whole run. Its message
// handler is process-wide and runs on whichever thread logs: it builds the
// datagram there (the thread id is that thread's) and hands it to a queue
// that one sending thread of the client empties, so the socket is used from
// one thread only. A fatal message is sent before the handler returns,
// because Qt ends the process right after. The destructor uninstalls the
// handler, waits for handler calls still running on other threads and sends
// what is queued, so a message logged later never reaches a dead client.
// Construct, read the arguments and destroy on the main thread.

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <mutex>

class DebugSocketClient : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 45454;

    // What the client does with the messages it is handed.
    enum class Mode {
        Sending,       // to the target
        Silent,        // no "-d": every message is dropped
        DefaultOutput, // "-d0" or a socket error: Qt's default handler writes them
    };

    DebugSocketClient(const QHostAddress& address, quint16 port, QObject* parent = nullptr);
    ~DebugSocketClient() override;

    DebugSocketClient(const DebugSocketClient&) = delete;
    DebugSocketClient& operator=(const DebugSocketClient&) = delete;

    // Reads "-d0" and "-d" from the application's arguments (see the README).
    void readArguments(const QStringList& arguments);
    void setTarget(const QHostAddress& address, quint16 port);

    QHostAddress targetAddress() const;
    quint16 targetPort() const;
    Mode mode() const;

    // Waits until every message queued so far has been written, at most
    // timeoutMs milliseconds; false on time-out.
    bool flush(int timeoutMs = 2000);

    // The client the message handler serves, or null.
    static DebugSocketClient* instance() noexcept;

public slots:
    // Hands the messages back to Qt's default handler for the rest of the run
    // (a socket error, or "-d0", which calls it without an error).
    void restoreMessageHandler(QAbstractSocket::SocketError error = QAbstractSocket::SocketError(-1));

private:
    class Sender;

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void post(QtMsgType type, const QString& message);
    // A port text of the command line or the settings: a decimal number from
    // 1 to 65535, else 0 with a report to the user.
    static quint16 parsePort(const QString& text, const QString& origin, const QString& keptTarget);

    mutable std::mutex m_targetMutex;
    QHostAddress m_address;
    quint16 m_port;
    std::atomic<bool> m_defaultOutput{false};
    QtMessageHandler m_previousHandler = nullptr;
    Sender* m_sender;
};
