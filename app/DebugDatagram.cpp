#include "app/DebugDatagram.h"

#include <QSysInfo>
#include <QTime>

#include <sys/syscall.h>
#include <unistd.h>

QByteArray buildDebugDatagram(int32_t type, const QByteArray& message)
{
    // The kernel's thread id, not pthread_self(): it is the number that ps,
    // top and the debugger show for the thread.
    const long threadId = syscall(SYS_gettid);
    QByteArray datagram = QSysInfo::machineHostName().toUtf8();
    datagram.reserve(datagram.size() + message.size() + 48);
    datagram += '|';
    datagram += QByteArray::number(type);
    datagram += '|';
    datagram += QByteArray::number(qint64(getpid()));
    datagram += '|';
    datagram += QByteArray::number(qint64(threadId));
    datagram += '|';
    datagram += QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();
    datagram += '|';
    datagram += message;
    return datagram;
}
