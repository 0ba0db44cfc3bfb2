#pragma once
// JUCE's GUI support and its message manager for the whole run. JUCE's
// message loop on Linux is a poll loop of its own, separate from Qt's, so it
// runs on a thread of its own; JUCE's asynchronous calls land there, and
// work for the Qt side goes back as queued Qt calls.
//
//   JuceMessageThread juce;      // main(), before the Qt application
//   ...                          // destroyed after it: stops the loop, deletes the manager
//
// Create and destroy on the main thread; one per process.

#include <thread>

class JuceMessageThread
{
public:
    JuceMessageThread();
    ~JuceMessageThread();

    JuceMessageThread(const JuceMessageThread&) = delete;
    JuceMessageThread& operator=(const JuceMessageThread&) = delete;

private:
    std::thread m_thread;
};
