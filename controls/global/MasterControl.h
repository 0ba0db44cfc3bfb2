#pragma once
// The node "Master" below "/Engine": the master section's controls. It shows
// the master tempo the engine announces and keeps the controller-device
// handler for the controls that act on the controllers. The engine root
// creates it and keeps a counted reference. For now it publishes no
// properties of its own: the announced tempo can be read back.
// Built on the main thread; engine events may arrive on any thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/refcounted.h"

#include <atomic>

class EngineListener;
class StateMap;
class ZorletTimer;

class MasterControl : public ZorletNode, public EngineObserver
{
public:
    MasterControl(vyr::INode* parent, EngineListener* listener, StateMap* map, ZorletTimer* timer);
    ~MasterControl() override;

    // Keeps a counted reference to the controller-device handler (a node
    // below "/Engine"). Main thread, once, during start-up.
    void setControllerDeviceHandler(ZorletNode* handler);
    ZorletNode* controllerDeviceHandler() const { return m_controllerDeviceHandler.get(); }

    void masterTempoChanged(double bpm) override;
    // The master tempo last announced (0 before the first) and how many
    // announcements arrived.
    double masterTempo() const noexcept { return m_masterTempo.load(std::memory_order_acquire); }
    int masterTempoChanges() const noexcept { return m_masterTempoChanges.load(std::memory_order_acquire); }

private:
    vyr::weak_ref<ZorletTimer> m_timer;
    vyr::ref_ptr<ZorletNode> m_controllerDeviceHandler;
    std::atomic<double> m_masterTempo{0.0};
    std::atomic<int> m_masterTempoChanges{0};
};
