#pragma once
// The datagram of the UDP debug output: one log message with where and when
// it was written, as a log viewer on another machine (or this one) expects it.
//
//   QByteArray d = buildDebugDatagram(QtWarningMsg, "disk slow");
//   // "studio|1|4711|4713|14:03:07.250|disk slow"
//
// Fields, separated by "|": host name, message type (0 debug, 1 warning,
// 2 critical, 3 fatal), process id, id of the calling thread, local time
// "hh:mm:ss.zzz", message. The message comes last, so a "|" inside it needs
// no escaping: a receiver splits at the first five separators only.
// Call it on the thread that logged the message (the thread id is the
// caller's); safe on any thread.

#include <QByteArray>

#include <cstdint>

QByteArray buildDebugDatagram(int32_t type, const QByteArray& message);
