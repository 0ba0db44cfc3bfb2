/*
 * Stores every delivered batch under a mutex, so a test can call messages() while another thread
 * delivers, and then runs an optional callback.
 */
#pragma once
// A MIDI listener for tests: keeps a copy of every message with its port.

#include "devices/vyrMidiListener.h"
#include "devices/vyrMidiMessage.h"

#include <functional>
#include <mutex>
#include <vector>

class vyrDevice;

struct MidiListenerRecorder : vyrMidiListener
{
    void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            for (int i = 0; i < count; ++i) {
                received.push_back(messages[i]);
                devices.push_back(device);
            }
            counts.push_back(count);
        }
        // Runs after the mutex is released, so the callback may call messages(); the mutex isn't
        // recursive.
        if (onMessage)
            onMessage();
    }
    std::vector<vyrMidiMessage> messages() const
    {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }

    mutable std::mutex lock;
    std::vector<vyrMidiMessage> received;
    std::vector<vyrDevice*> devices;
    // One entry per call, whereas received and devices have one per message.
    std::vector<int> counts;
    std::function<void()> onMessage;
};
