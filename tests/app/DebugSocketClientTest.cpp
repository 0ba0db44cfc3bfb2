/*
 * Exercises the debug output client end to end over real UDP on the loopback address. A Receiver
 * binds a free port, the client is pointed at it through its constructor or a "-d" argument, and
 * lines logged with Qt's macros are read back and picked out by a marker text. Lines are logged
 * first, then flushed or the client destroyed, and only then collected. The Qt message handler and
 * the stored settings are shared by the whole process, so client lifetimes are scoped and the
 * settings are cleared around use.
 */
#include "app/DebugSocketClient.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSysInfo>
#include <QUdpSocket>

#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const QHostAddress Loopback(QHostAddress::LocalHost);

struct Datagram
{
    // Fewer than six entries mean that the bytes held fewer than five separators.
    QList<QByteArray> fields; // six, the message whole in the last
};

// Splits at the first five separators only: the message may hold "|".
Datagram parse(const QByteArray& bytes)
{
    Datagram d;
    int from = 0;
    for (int i = 0; i < 5; ++i) {
        const int bar = bytes.indexOf('|', from);
        // The remainder is dropped here, so "a|b" gives the single field "a" and the size shows
        // that the datagram is incomplete.
        if (bar < 0)
            return d;
        d.fields << bytes.mid(from, bar - from);
        from = bar + 1;
    }
    d.fields << bytes.mid(from);
    return d;
}

// Loopback endpoint that plays the part of the remote log viewer. Datagrams that arrive between
// construction and collect() wait in the socket's buffer, so it must exist before anything is
// logged.
class Receiver
{
public:
    // Port 0 lets the system pick a free port, which port() then reports. EXPECT is used because
    // gtest's ASSERT macros return from the function and cannot be used in a constructor.
    Receiver() { EXPECT_TRUE(m_socket.bind(Loopback, 0)); }
    quint16 port() const { return m_socket.localPort(); }

    // Every datagram that arrives within the time, parsed.
    std::vector<Datagram> collect(int milliseconds = 300)
    {
        std::vector<Datagram> out;
        QElapsedTimer timer;
        timer.start();
        // Runs for the full time even after datagrams have come in, so that a surplus or late one
        // is seen too.
        while (timer.elapsed() < milliseconds) {
            // The short wait keeps the loop from spinning and lets it recheck the timer. Its
            // result does not matter, since the next loop asks the socket itself.
            m_socket.waitForReadyRead(20);
            while (m_socket.hasPendingDatagrams())
                out.push_back(parse(m_socket.receiveDatagram().data()));
        }
        return out;
    }

    // The datagrams whose message contains the marker.
    static std::vector<Datagram> withText(const std::vector<Datagram>& all, const QByteArray& marker)
    {
        // The size test comes first, as it guards the access to the sixth field. Filtering by
        // marker keeps unrelated log lines out of the counts.
        std::vector<Datagram> out;
        for (const Datagram& d : all)
            if (d.fields.size() == 6 && d.fields[5].contains(marker))
                out.push_back(d);
        return out;
    }

private:
    QUdpSocket m_socket;
};

// Builds an argument list with a program name in front, as in argv. The texts are copied into
// QStrings, so callers may pass qPrintable() pointers that live only until the end of the
// statement.
QStringList args(std::initializer_list<const char*> list)
{
    QStringList out{QStringLiteral("vesklin")};
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

void clearDebugOutputSettings()
{
    // Same organization and application pair that the argument table writes its Host and Port
    // under. sync() writes the removal out before the function returns.
    QSettings settings(QStringLiteral("VYR"), QStringLiteral("DEBUGOUTPUT"));
    settings.clear();
    settings.sync();
}

TEST(DebugSocketClientTest, EveryLogLineArrivesAsOneSixFieldDatagram)
{
    Receiver receiver;
    // Starts at the default port and not at the receiver's, so the lines can arrive only if the
    // "-d" argument has moved the target.
    DebugSocketClient client(Loopback, DebugSocketClient::DefaultPort);
    client.readArguments(args({"-d", qPrintable(QStringLiteral("127.0.0.1:%1").arg(receiver.port()))}));
    ASSERT_EQ(client.mode(), DebugSocketClient::Mode::Sending);

    qDebug().noquote() << "marker-debug";
    qWarning().noquote() << "marker-warning a|b|c";
    qCritical().noquote() << "marker-critical";
    std::thread worker([] { qDebug().noquote() << "marker-worker"; });
    // The worker must have logged its line before flush() is called, or the flush could miss it.
    worker.join();
    ASSERT_TRUE(client.flush());

    const std::vector<Datagram> all = receiver.collect();
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    // The type column is the QtMsgType number as text: debug 0, warning 1, critical 2. The warning
    // carries separators to show that they stay inside the sixth field.
    const struct { const char* marker; const char* type; const char* text; bool mainThread; } cases[] = {
        {"marker-debug", "0", "marker-debug", true},
        {"marker-warning", "1", "marker-warning a|b|c", true},
        {"marker-critical", "2", "marker-critical", true},
        {"marker-worker", "0", "marker-worker", false},
    };
    for (const auto& c : cases) {
        const std::vector<Datagram> found = Receiver::withText(all, c.marker);
        // Exactly one, so a duplicate fails as well as a loss. The ASSERT also protects found[0]
        // below.
        ASSERT_EQ(found.size(), 1u) << c.marker;
        const QList<QByteArray>& f = found[0].fields;
        EXPECT_EQ(f[0], QSysInfo::machineHostName().toUtf8());
        EXPECT_EQ(f[1], QByteArray(c.type)) << c.marker;
        EXPECT_EQ(f[2], QByteArray::number(qint64(getpid())));
        // The test's main thread is the process's first thread: its id is the pid.
        EXPECT_EQ(f[3] == f[2], c.mainThread) << c.marker;
        EXPECT_TRUE(time.match(QString::fromLatin1(f[4])).hasMatch()) << f[4].constData();
        EXPECT_EQ(f[5], QByteArray(c.text));
    }
}

TEST(DebugSocketClientTest, ConcurrentLoggingFromManyThreadsLosesNothing)
{
    Receiver receiver;
    DebugSocketClient client(Loopback, receiver.port());
    client.readArguments(args({"-d", qPrintable(QStringLiteral("127.0.0.1:%1").arg(receiver.port()))}));
    constexpr int Threads = 4;
    constexpr int PerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            // Each text is unique, such as "marker-concurrent 2/17", so that repeats can be told
            // from distinct lines.
            for (int i = 0; i < PerThread; ++i)
                qDebug().noquote() << QStringLiteral("marker-concurrent %1/%2").arg(t).arg(i);
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(client.flush());
    const std::vector<Datagram> found = Receiver::withText(receiver.collect(), "marker-concurrent");
    EXPECT_EQ(found.size(), size_t(Threads * PerThread));
    // The total of 4 * 50 = 200 alone could hide one lost line behind one sent twice. The set of
    // texts must reach 200 as well.
    QSet<QByteArray> texts, threadIds;
    for (const Datagram& d : found) {
        texts.insert(d.fields[5]);
        threadIds.insert(d.fields[3]);
    }
    EXPECT_EQ(texts.size(), Threads * PerThread);
    EXPECT_EQ(threadIds.size(), Threads);
}

// Where the argument reader points the output. The client starts at the
// receiver, so a kept target and the report of a bad port can be seen there.
TEST(DebugSocketClientTest, ArgumentTable)
{
    // One row: the inputs, then the expected mode, target and report. A null settings pointer
    // means that the key is not stored.
    struct Case
    {
        QStringList arguments;
        const char* settingsHost;
        const char* settingsPort;
        DebugSocketClient::Mode mode;
        const char* address; // null: the start target is kept
        // Compared only when address is set; otherwise the receiver's own port is expected.
        quint16 port;
        bool reportsBadPort;
    };
    const QString start = QStringLiteral("127.0.0.1");
    using M = DebugSocketClient::Mode;
    // The rows pin the precedence: "-d0" wins over "-d", and the settings serve a "-d" without a
    // value. Port 65535 is accepted, while 70000, 0, an empty port and "50x" are reported and
    // leave the target alone. A second colon also leaves it alone, but without a report.
    const Case cases[] = {
        {args({}), nullptr, nullptr, M::Silent, nullptr, 0, false},
        {args({"-d0"}), nullptr, nullptr, M::DefaultOutput, nullptr, 0, false},
        {args({"-d0", "-d", "10.1.2.3"}), nullptr, nullptr, M::DefaultOutput, nullptr, 0, false},
        {args({"-d", "10.1.2.3"}), nullptr, nullptr, M::Sending, "10.1.2.3", 45454, false},
        {args({"-gui", "-engine", "-noSplashScreen", "-d", "10.1.2.3"}), nullptr, nullptr, M::Sending, "10.1.2.3", 45454, false},
        {args({"-d", "10.1.2.3:5000"}), nullptr, nullptr, M::Sending, "10.1.2.3", 5000, false},
        {args({"-d", "10.1.2.3:65535"}), nullptr, nullptr, M::Sending, "10.1.2.3", 65535, false},
        {args({"-d", "10.1.2.3:5000:1"}), nullptr, nullptr, M::Sending, nullptr, 0, false},
        {args({"-d", "10.1.2.3:70000"}), nullptr, nullptr, M::Sending, nullptr, 0, true},
        {args({"-d", "10.1.2.3:0"}), nullptr, nullptr, M::Sending, nullptr, 0, true},
        {args({"-d", "10.1.2.3:"}), nullptr, nullptr, M::Sending, nullptr, 0, true},
        {args({"-d", "10.1.2.3:50x"}), nullptr, nullptr, M::Sending, nullptr, 0, true},
        {args({"-d"}), nullptr, nullptr, M::Sending, nullptr, 0, false},
        {args({"-d"}), "10.9.9.9", nullptr, M::Sending, "10.9.9.9", 45454, false},
        {args({"-d"}), "10.9.9.9", "6000", M::Sending, "10.9.9.9", 6000, false},
        {args({"-d"}), "10.9.9.9", "99999", M::Sending, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        const QString label = c.arguments.join(QLatin1Char(' ')) + QStringLiteral(" / Host=%1 Port=%2")
                                                                         .arg(QString::fromUtf8(c.settingsHost ? c.settingsHost : "-"),
                                                                              QString::fromUtf8(c.settingsPort ? c.settingsPort : "-"));
        // Without this, the Host of one row would still be stored when the next row runs.
        clearDebugOutputSettings();
        if (c.settingsHost || c.settingsPort) {
            // Scoped to this block so that the destructor writes the values out before the client
            // reads its arguments.
            QSettings settings(QStringLiteral("VYR"), QStringLiteral("DEBUGOUTPUT"));
            if (c.settingsHost)
                settings.setValue(QStringLiteral("Host"), QString::fromUtf8(c.settingsHost));
            if (c.settingsPort)
                settings.setValue(QStringLiteral("Port"), QString::fromUtf8(c.settingsPort));
        }
        Receiver receiver;
        // Declared outside the inner block because the datagrams are examined after the client is
        // destroyed.
        std::vector<Datagram> received;
        {
            DebugSocketClient client(QHostAddress(start), receiver.port());
            client.readArguments(c.arguments);
            EXPECT_EQ(client.mode(), c.mode) << qPrintable(label);
            EXPECT_EQ(client.targetAddress(), QHostAddress(QString::fromUtf8(c.address ? c.address : "127.0.0.1")))
                << qPrintable(label);
            EXPECT_EQ(client.targetPort(), c.address ? c.port : receiver.port()) << qPrintable(label);
            qDebug().noquote() << "marker-table";
            client.flush();
            received = receiver.collect(100);
        }
        // A bad port keeps the start target, so the report about it comes in at this receiver.
        const bool reported = !Receiver::withText(received, "bad port").empty();
        EXPECT_EQ(reported, c.reportsBadPort) << qPrintable(label);
        // Only a client that still sends to the receiver delivers the line.
        const bool atReceiver = c.mode == M::Sending && !c.address;
        EXPECT_EQ(Receiver::withText(received, "marker-table").size(), atReceiver ? 1u : 0u) << qPrintable(label);
    }
    // Leaves no stored host or port behind for tests that run later.
    clearDebugOutputSettings();
}

TEST(DebugSocketClientTest, DestroyedClientGivesTheHandlerBackAndReceivesNothing)
{
    // Installed before the client, so it is the handler that the client has to give back. In the
    // other order the capture would sit on top of the client.
    LogCapture captured;
    Receiver receiver;
    {
        DebugSocketClient client(Loopback, receiver.port());
        client.readArguments(args({"-d", qPrintable(QStringLiteral("127.0.0.1:%1").arg(receiver.port()))}));
        qDebug().noquote() << "marker-alive";
        // While the client is sending, the line goes out by UDP and is not also passed to the
        // earlier handler.
        EXPECT_TRUE(captured.lines().isEmpty());
    }
    EXPECT_EQ(DebugSocketClient::instance(), nullptr);
    qDebug().noquote() << "marker-after";
    // Comparing the whole list also shows that the client's teardown logged nothing here.
    EXPECT_EQ(captured.lines(), QStringList{QStringLiteral("marker-after")});
    const std::vector<Datagram> received = receiver.collect(100);
    EXPECT_EQ(Receiver::withText(received, "marker-alive").size(), 1u); // sent before the destructor returned
    EXPECT_TRUE(Receiver::withText(received, "marker-after").empty());
}

TEST(DebugSocketClientTest, RestoringTheDefaultHandlerLeavesAnotherHandlerAlone)
{
    DebugSocketClient client(Loopback, DebugSocketClient::DefaultPort);
    LogCapture captured; // something replaced the client's handler
    // The capture holds the handler at this point, so the call must not put the default one in its
    // place.
    client.restoreMessageHandler();
    qDebug().noquote() << "marker-other";
    EXPECT_TRUE(captured.lines().contains(QStringLiteral("marker-other")));
    // The mode must not claim default output when no handler was restored.
    EXPECT_NE(client.mode(), DebugSocketClient::Mode::DefaultOutput);
}

} // namespace
