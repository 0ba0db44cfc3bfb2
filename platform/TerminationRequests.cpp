/*
 * Carries SIGTERM and SIGINT from signal context into the Qt event loop through a pipe. The
 * handler writes the signal's number as one byte, the notifier wakes readPipe, and that emits
 * requested once per byte. The pipe is shared by the whole process, so a single instance can own
 * it at a time.
 */
#include "platform/TerminationRequests.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // write may change errno under the code that the signal interrupted.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    ssize_t ignored = ::write(s_pipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

void setHandler(int signalNumber, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent)
{
    // A descriptor already in s_pipe means that another instance is active.
    if (s_pipe[0] >= 0 || ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "TerminationRequests: cannot watch SIGTERM and SIGINT; they end the process directly";
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationRequests::readPipe);
    // SA_RESETHAND: the first signal is a request, the second one the
    // default action (the process ends).
    setHandler(SIGTERM, &onSignal, SA_RESTART | SA_RESETHAND);
    setHandler(SIGINT, &onSignal, SA_RESTART | SA_RESETHAND);
}

TerminationRequests::~TerminationRequests()
{
    if (!m_notifier)
        return;
    // The default actions return before the pipe closes, so later signals no longer lead to
    // onSignal.
    setHandler(SIGTERM, SIG_DFL, 0);
    setHandler(SIGINT, SIG_DFL, 0);
    delete m_notifier;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void TerminationRequests::readPipe()
{
    unsigned char byte = 0;
    // The pipe is non-blocking, so read fails once it is empty and the loop ends instead of
    // stalling the event loop.
    while (::read(s_pipe[0], &byte, 1) == 1) {
        qDebug() << "TerminationRequests: signal" << int(byte) << "asks the program to end";
        emit requested(int(byte));
    }
}
