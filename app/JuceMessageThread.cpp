#include "app/JuceMessageThread.h"

#include "state/ZorletThread.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <mutex>

JuceMessageThread::JuceMessageThread()
{
    std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    m_thread = std::thread([&] {
        setCurrentThreadName("JUCE Messages");
        // Creates the message manager on this thread, which makes it JUCE's
        // message thread.
        juce::initialiseJuce_GUI();
        {
            // Notified under the lock: the waiter destroys the condition as
            // soon as it sees the flag.
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
            ready.notify_one();
        }
        juce::MessageManager::getInstance()->runDispatchLoop();
        juce::shutdownJuce_GUI();
    });
    // Whoever asks for the manager after this finds the one of this thread.
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [&] { return started; });
}

JuceMessageThread::~JuceMessageThread()
{
    if (juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating())
        manager->stopDispatchLoop();
    if (m_thread.joinable())
        m_thread.join();
}
