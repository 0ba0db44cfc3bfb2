#include "waveform/WaveformViewControl.h"

#include "translators/NormalizedFloatTranslator.h"

#include <QThread>

WaveformViewControl::WaveformViewControl(StateMap* map) : QObject(nullptr), m_map(map)
{
    // The feed reaches the four decks' samplers from loader threads, which
    // have no event loop: they are made here, on the main thread, up front.
    std::lock_guard<std::mutex> lock(m_lock);
    for (int deck = 0; deck < DeckCount; ++deck)
        makeSampler(deck);
}

WaveformViewControl::~WaveformViewControl() = default;

void WaveformViewControl::setScriptRoot(ZorletScriptRoot* root)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_scriptRoot = root;
}

ZorletScriptRoot* WaveformViewControl::scriptRoot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_scriptRoot;
}

WaveformSampler* WaveformViewControl::getSampler(int deck)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_samplers.constFind(deck);
    if (it != m_samplers.constEnd())
        return it->get();
    return makeSampler(deck);
}

WaveformSampler* WaveformViewControl::makeSampler(int deck)
{
    vyr::ref_ptr<WaveformSampler> sampler(new WaveformSampler(deck, m_scriptRoot));
    sampler->setInitialZoom(initialZoom());
    // The sampler tells its control whether the track has anchors, which
    // speed and cue control read; it must not depend on a view handing the
    // control over later.
    sampler->setViewControl(vyr::weak_ref<WaveformViewControl>(this));
    // Queued calls and QML reach it on the control's thread only.
    if (sampler->thread() != thread())
        sampler->moveToThread(thread());
    m_samplers.insert(deck, sampler);
    return sampler.get();
}

float WaveformViewControl::initialZoom() const
{
    if (!m_map)
        return DefaultZoomSeconds;
    vyr::ref_ptr<Property> zoom = m_map->property("/Engine/Master/WaveformZoom");
    if (!zoom)
        return DefaultZoomSeconds;
    if (vyr::ref_ptr<NormalizedFloatTranslator> t = zoom->translator<NormalizedFloatTranslator>())
        return t->maximum();
    return DefaultZoomSeconds;
}
