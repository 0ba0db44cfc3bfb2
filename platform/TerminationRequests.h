#pragma once
// Turns the session's requests to end the program (SIGTERM from the desktop
// or a service manager, SIGINT from Ctrl+C in a terminal) into a Qt signal on
// the main thread, where the program can close the way its window's close
// button does. A second such signal ends the process at once, as if nothing
// were installed, so a program stuck on its way out can still be stopped.
//
//   TerminationRequests requests;
//   QObject::connect(&requests, &TerminationRequests::requested, [&](int) { window->close(); });
//
// Create on the main thread after the application object; one per process.
// The signal handler only writes a byte to a pipe (all it may safely do);
// the rest happens in the event loop.

#include <QObject>

class QSocketNotifier;

class TerminationRequests : public QObject
{
    Q_OBJECT

public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    // False when the pipe or the handlers could not be set up (the signals
    // then keep their default action).
    bool isActive() const { return m_notifier != nullptr; }

signals:
    // signalNumber: SIGTERM or SIGINT.
    void requested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
