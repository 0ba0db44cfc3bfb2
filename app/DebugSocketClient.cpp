#include "app/DebugSocketClient.h"

#include "app/DebugDatagram.h"

#include <QDebug>
#include <QMetaObject>
#include <QSettings>
#include <QThread>
#include <QUdpSocket>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

namespace {

std::atomic<DebugSocketClient*> s_instance{nullptr};
// Handler calls in progress on any thread; the destructor waits for them.
std::atomic<int> s_activeCalls{0};
// The sending thread's own messages (from inside the socket) are dropped:
// sending them would make more of them.
thread_local bool t_isSender = false;

// The largest payload of one IPv4 UDP datagram. A longer message is cut, so
// that one long line does not stop the debug output for the rest of the run.
constexpr int MaxDatagram = 65507;
// Log lines waiting for the sender; beyond this the newest are dropped and
// counted, so a burst cannot eat the memory.
constexpr size_t MaxQueued = 8192;

QByteArray cutUtf8(const QByteArray& bytes, int maxBytes)
{
    if (bytes.size() <= maxBytes)
        return bytes;
    int end = maxBytes;
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

} // namespace

// The one thread that writes to the socket, and the queue it empties.
class DebugSocketClient::Sender : public QThread
{
public:
    explicit Sender(DebugSocketClient* owner) : m_owner(owner) {}

    // False when the queue is full (the datagram is dropped and counted).
    bool push(QByteArray datagram, uint64_t* ticket)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.size() >= MaxQueued) {
                ++m_dropped;
                return false;
            }
            m_queue.push_back(std::move(datagram));
            *ticket = ++m_posted;
        }
        m_wake.notify_one();
        return true;
    }

    bool waitSent(uint64_t ticket, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_sentCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return m_sent >= ticket || m_finished; })
            && m_sent >= ticket;
    }

    uint64_t lastPosted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }

    // Sends what is queued, then ends the thread. The wait goes through our
    // own mutex (not only QThread::wait) so that race checkers see the end.
    void stopAfterQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sentCondition.wait(lock, [&] { return m_finished; });
    }

protected:
    void run() override
    {
        t_isSender = true;
        QUdpSocket socket;
        bool errorReported = false;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                break; // stopping, and everything has been sent
            QByteArray datagram = std::move(m_queue.front());
            m_queue.pop_front();
            const uint64_t dropped = m_dropped;
            m_dropped = 0;
            lock.unlock();

            QHostAddress address;
            quint16 port = 0;
            {
                std::lock_guard<std::mutex> targetLock(m_owner->m_targetMutex);
                address = m_owner->m_address;
                port = m_owner->m_port;
            }
            if (dropped)
                socket.writeDatagram(buildDebugDatagram(QtWarningMsg, "DebugSocketClient: " + QByteArray::number(qulonglong(dropped))
                                                                          + " messages dropped, the queue was full"),
                                     address, port);
            if (socket.writeDatagram(datagram, address, port) < 0 && !errorReported
                && socket.error() != QAbstractSocket::TemporaryError) {
                // The slot runs on the owner's thread, which also owns the
                // message handler switch.
                errorReported = true;
                QMetaObject::invokeMethod(m_owner, "restoreMessageHandler", Qt::QueuedConnection,
                                          Q_ARG(QAbstractSocket::SocketError, socket.error()));
            }

            lock.lock();
            ++m_sent;
            m_sentCondition.notify_all();
        }
        m_finished = true;
        m_sentCondition.notify_all();
    }

private:
    DebugSocketClient* const m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_sentCondition;
    std::deque<QByteArray> m_queue;
    uint64_t m_posted = 0;
    uint64_t m_sent = 0;
    uint64_t m_dropped = 0;
    bool m_stop = false;
    bool m_finished = false;
};

DebugSocketClient::DebugSocketClient(const QHostAddress& address, quint16 port, QObject* parent)
    : QObject(parent), m_address(address), m_port(port), m_sender(new Sender(this))
{
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    m_sender->setObjectName(QStringLiteral("DebugSocketClient"));
    m_sender->start();
    s_instance.store(this);
    m_previousHandler = qInstallMessageHandler(&DebugSocketClient::messageHandler);
    if (m_previousHandler == &DebugSocketClient::messageHandler)
        m_previousHandler = nullptr;
}

DebugSocketClient::~DebugSocketClient()
{
    // Take the handler out first (only when it is still ours: the debug
    // window, or "-d0", may have replaced it), then make sure no call on
    // another thread still uses this object.
    QtMessageHandler current = qInstallMessageHandler(m_previousHandler);
    if (current != &DebugSocketClient::messageHandler)
        qInstallMessageHandler(current);
    DebugSocketClient* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
    while (s_activeCalls.load() != 0)
        std::this_thread::yield();

    m_sender->stopAfterQueue();
    m_sender->wait();
    delete m_sender;
}

DebugSocketClient* DebugSocketClient::instance() noexcept
{
    return s_instance.load();
}

void DebugSocketClient::messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (t_isSender)
        return;
    // Counted before the instance is read, so the destructor (which clears
    // the instance, then waits for the count) never frees a client in use.
    s_activeCalls.fetch_add(1);
    if (DebugSocketClient* client = s_instance.load())
        client->post(type, message);
    s_activeCalls.fetch_sub(1);
}

void DebugSocketClient::post(QtMsgType type, const QString& message)
{
    QByteArray text = message.toUtf8();
    // The text ends at its first zero byte, as the receivers have always read it.
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    uint64_t ticket = 0;
    if (!m_sender->push(cutUtf8(buildDebugDatagram(int32_t(type), text), MaxDatagram), &ticket))
        return;
    if (type == QtFatalMsg)
        m_sender->waitSent(ticket, 2000);
}

bool DebugSocketClient::flush(int timeoutMs)
{
    return m_sender->waitSent(m_sender->lastPosted(), timeoutMs);
}

void DebugSocketClient::setTarget(const QHostAddress& address, quint16 port)
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    m_address = address;
    m_port = port;
}

QHostAddress DebugSocketClient::targetAddress() const
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    return m_address;
}

quint16 DebugSocketClient::targetPort() const
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    return m_port;
}

DebugSocketClient::Mode DebugSocketClient::mode() const
{
    if (m_defaultOutput.load())
        return Mode::DefaultOutput;
    return s_instance.load() == this ? Mode::Sending : Mode::Silent;
}

void DebugSocketClient::restoreMessageHandler(QAbstractSocket::SocketError error)
{
    QtMessageHandler current = qInstallMessageHandler(nullptr);
    if (current != &DebugSocketClient::messageHandler)
        qInstallMessageHandler(current); // someone else's handler: leave it
    else
        m_defaultOutput.store(true);
    qDebug() << error << "restored message handler to default";
}

quint16 DebugSocketClient::parsePort(const QString& text, const QString& origin, const QString& keptTarget)
{
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    if (ok && port >= 1 && port <= 65535)
        return quint16(port);
    // The user typed it (or stored it): tell them on the terminal as well,
    // since the debug output itself may be going nowhere.
    const QString report = QStringLiteral("DebugSocketClient: bad port \"%1\" in %2 (a number from 1 to 65535 is "
                                          "needed); debug output stays at %3")
                               .arg(text, origin, keptTarget);
    std::fprintf(stderr, "%s\n", report.toLocal8Bit().constData());
    qWarning().noquote() << report;
    return 0;
}

void DebugSocketClient::readArguments(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("-d0"))) {
        restoreMessageHandler();
        return;
    }
    const int switchAt = arguments.indexOf(QStringLiteral("-d"));
    if (switchAt < 0) {
        DebugSocketClient* self = this;
        s_instance.compare_exchange_strong(self, nullptr);
        return;
    }
    const QString kept = QStringLiteral("%1:%2").arg(targetAddress().toString()).arg(targetPort());
    if (switchAt + 1 < arguments.size()) {
        const QString target = arguments.at(switchAt + 1);
        const QStringList parts = target.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        if (parts.size() == 1) {
            setTarget(QHostAddress(parts.at(0)), DefaultPort);
        } else if (parts.size() == 2) {
            if (const quint16 port = parsePort(parts.at(1), QStringLiteral("\"-d %1\"").arg(target), kept))
                setTarget(QHostAddress(parts.at(0)), port);
        }
        return;
    }
    QSettings settings(QStringLiteral("VYR"), QStringLiteral("DEBUGOUTPUT"));
    const QString host = settings.value(QStringLiteral("Host"), QString()).toString();
    if (host.isEmpty())
        return;
    const QString portText = settings.value(QStringLiteral("Port"), QStringLiteral("45454")).toString();
    if (const quint16 port = parsePort(portText, QStringLiteral("the setting \"Port\" of VYR/DEBUGOUTPUT"), kept))
        setTarget(QHostAddress(host), port);
}
