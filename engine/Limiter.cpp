/*
 * Feeds a stereo limiter kernel with settings that arrive as observed properties, and turns its
 * limiting state into an indicator event. A changed property is only stored in an atomic. The next
 * new sample rate carries the stored values into the kernel, so the two steps meet only in those
 * members. Processing and the idle report then go straight to the kernel.
 */
#include "engine/Limiter.h"

#include "engine/EngineListener.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

Limiter::Limiter(bool master, EngineListener* listener)
    : m_master(master), m_listener(listener), m_kernel(new TSELimiter)
{
    // With no listener or state map nothing is observed, and the defaults of the members stay in
    // force: hold 2, release 10, threshold -0.3.
    StateMap* map = listener ? listener->stateMap() : nullptr;
    if (!map)
        return;
    m_activeProperty = map->property("/Constants/LimiterActive");
    m_attackProperty = map->property("/Constants/LimiterAttackTime");
    m_holdProperty = map->property("/Constants/LimiterHoldTime");
    m_releaseProperty = map->property("/Constants/LimiterReleaseTime");
    m_thresholdProperty = map->property("/Constants/LimiterThresholdLevel");
    for (Property* p : {m_activeProperty.get(), m_attackProperty.get(), m_holdProperty.get(), m_releaseProperty.get(),
                        m_thresholdProperty.get()})
        p->addObserver(this);
}

Limiter::~Limiter()
{
    // Ends the observation while the atomics and this class's stateChanged still exist; both are
    // gone by the time the base destructor runs.
    stopObserving();
}

void Limiter::stateChanged(Property* property)
{
    // A property without a translator leaves the last stored value in place.
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (!t)
        return;
    if (property == m_activeProperty.get())
        m_active.store(t->toBool(), std::memory_order_relaxed);
    else if (property == m_attackProperty.get())
        m_attack.store(t->toFloat(), std::memory_order_relaxed);
    else if (property == m_holdProperty.get())
        m_hold.store(t->toFloat(), std::memory_order_relaxed);
    else if (property == m_releaseProperty.get())
        m_release.store(t->toFloat(), std::memory_order_relaxed);
    else if (property == m_thresholdProperty.get())
        m_threshold.store(t->toFloat(), std::memory_order_relaxed);
}

void Limiter::setSampleRate(double rate)
{
    // The stored rate starts at 0, so the first real rate passes this test and brings the kernel
    // its first parameters.
    if (rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    m_kernel->setSampleRate(rate);
    // The kernel takes release before hold, unlike the member order: the defaults go in as 0, 10,
    // 2, -0.3.
    m_kernel->setParameters(double(m_attack.load(std::memory_order_relaxed)),
                            double(m_release.load(std::memory_order_relaxed)),
                            double(m_hold.load(std::memory_order_relaxed)),
                            double(m_threshold.load(std::memory_order_relaxed)));
}

void Limiter::process(double* left, double* right, int count) noexcept
{
    m_kernel->process(left, right, left, right, count);
}

void Limiter::idle()
{
    bool limiting = false;
    // False means there is nothing to report, so the indicator hears of changes rather than of
    // every idle pass.
    if (!m_kernel->publishLimitingState(limiting))
        return;
    if (vyr::ref_ptr<EngineListener> listener = m_listener.lock()) {
        if (m_master)
            listener->masterLimiterChanged(limiting);
        else
            listener->cueLimiterChanged(limiting);
    }
}
