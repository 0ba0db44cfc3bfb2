/*
 * Checks the datagram builder field by field: host name, type number, process id, thread id, time
 * of day and message, joined by "|". Both tests compare against values they query themselves.
 */
#include "app/DebugDatagram.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSysInfo>

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

TEST(DebugDatagramTest, SixFieldsWithTheMessageLastAndWhole)
{
    // The separators and the two-byte UTF-8 character inside the message must come through
    // unescaped.
    const QByteArray message = "a|b||c \xc3\xa9";
    const QByteArray d = buildDebugDatagram(2, message);
    const QList<QByteArray> head = d.split('|').mid(0, 5);
    ASSERT_EQ(head.size(), 5);
    EXPECT_EQ(head[0], QSysInfo::machineHostName().toUtf8());
    EXPECT_EQ(head[1], QByteArray("2"));
    EXPECT_EQ(head[2], QByteArray::number(qint64(getpid())));
    EXPECT_EQ(head[3], QByteArray::number(qint64(syscall(SYS_gettid))));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")).match(QString::fromLatin1(head[4])).hasMatch());
    // After five rounds this is the offset just past the fifth separator, where the message
    // begins, whatever separators it holds itself.
    int at = 0;
    for (int i = 0; i < 5; ++i)
        at = d.indexOf('|', at) + 1;
    EXPECT_EQ(d.mid(at), message);
}

TEST(DebugDatagramTest, ThreadFieldIsTheCallingThreads)
{
    QByteArray fromWorker;
    long workerId = 0;
    std::thread worker([&] {
        workerId = syscall(SYS_gettid);
        fromWorker = buildDebugDatagram(-1, QByteArray());
    });
    worker.join();
    // QByteArray::split keeps empty parts, so an empty message still yields a sixth field.
    const QList<QByteArray> fields = fromWorker.split('|');
    ASSERT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[1], QByteArray("-1"));
    EXPECT_EQ(fields[3], QByteArray::number(qint64(workerId)));
    EXPECT_TRUE(fields[5].isEmpty());
}

} // namespace
