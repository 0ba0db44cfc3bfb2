#pragma once
// The node "WaveForm" below "/Engine": feeds the engine's waveform events to
// the user interface's waveform view. The engine root creates it and keeps a
// counted reference; the view belongs to the application and outlives the
// engine. For now the node publishes no properties of its own; it registers
// for engine events like every control. Built on the main thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

#include <QObject>

class EngineListener;
class StateMap;
class WaveformViewControl;

class WaveFormControl : public QObject, public ZorletNode, public EngineObserver
{
    Q_OBJECT
public:
    WaveFormControl(vyr::INode* parent, EngineListener* listener, StateMap* map, WaveformViewControl* view);
    ~WaveFormControl() override;

    WaveformViewControl* waveformView() const noexcept { return m_view; }

private:
    WaveformViewControl* const m_view;
};
