#include "devices/WASAPICombinedDevice.h"

#include "devices/WASAPIInDevice.h"
#include "devices/WASAPIOutDevice.h"
#include "platform/ProAudioThread.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

using namespace vyr::platform;

namespace {

constexpr int kWaitMs = 1000;
constexpr int kMaxEventDescriptors = 8;
// A capture top-up never waits: it takes what has already arrived, a few
// packets at most, and pads the rest of the period with silence.
constexpr int kMaxCaptureTopUps = 4;

void sleepOneMs()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QList<int> sortedIntersection(QList<int> a, QList<int> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    QList<int> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

} // namespace

WASAPICombinedDevice::WASAPICombinedDevice(vyrDeviceCallback* callback)
    : WASAPICombinedDevice(callback, Options())
{
}

WASAPICombinedDevice::WASAPICombinedDevice(vyrDeviceCallback* callback, Options options)
    : vyrCombinedDevice(callback), m_options(options)
{
    startAudioThread();
}

WASAPICombinedDevice::~WASAPICombinedDevice()
{
    stopAudioThread();
    // Endpoints may outlive us in other hands; they must not reach back.
    for (const vyrDevicePtr& d : getDevices())
        if (WASAPIDevice* ep = dynamic_cast<WASAPIDevice*>(d.get()))
            ep->detachFrom(this);
}

bool WASAPICombinedDevice::startAudioThread()
{
    if (m_thread)
        return false;
    qDebug() << Q_FUNC_INFO << "Starting thread ...";
    const int generation = threadGeneration.load(std::memory_order_acquire);
    m_thread = std::make_unique<std::thread>([this, generation] { audioThread(generation); });
    qDebug() << Q_FUNC_INFO << "Starting thread done:" << static_cast<void*>(m_thread.get());
    return true;
}

void WASAPICombinedDevice::stopAudioThread()
{
    if (!m_thread)
        return;
    qDebug() << Q_FUNC_INFO << "Stopping thread:" << static_cast<void*>(m_thread.get()) << " ...";
    threadGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_wake.signal();
    m_thread->join();
    m_thread.reset();
    qDebug() << Q_FUNC_INFO << "THREAD DONE.";
    qDebug() << Q_FUNC_INFO << "Stopping thread done...";
}

bool WASAPICombinedDevice::acquireBusy()
{
    const auto timeout = std::chrono::milliseconds(m_options.handshakeTimeoutMs);
    // Control-side callers take turns; the audio thread never touches this lock.
    const auto lockDeadline = std::chrono::steady_clock::now() + timeout;
    while (!m_controlBusy.try_lock()) {
        if (std::chrono::steady_clock::now() > lockDeadline) {
            qWarning() << "WASAPI ( Line:" << __LINE__ << "):" << "another caller holds the audio thread";
            return false;
        }
        sleepOneMs();
    }
    busyCount.fetch_add(1, std::memory_order_acq_rel);
    m_wake.signal(); // cut a wait for the endpoints' events short
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (busyCount.load(std::memory_order_acquire) != 1) {
        if (std::chrono::steady_clock::now() > deadline) {
            busyCount.fetch_sub(1, std::memory_order_acq_rel);
            m_controlBusy.unlock();
            qWarning() << "WASAPI ( Line:" << __LINE__ << "):" << "the audio thread did not yield within"
                       << m_options.handshakeTimeoutMs << "ms";
            return false;
        }
        sleepOneMs();
    }
    return true;
}

void WASAPICombinedDevice::releaseBusy()
{
    busyCount.fetch_sub(1, std::memory_order_acq_rel);
    m_controlBusy.unlock();
}

bool WASAPICombinedDevice::prepareStream(WASAPIDevice* endpoint)
{
    if (!endpoint)
        return false;
    if (!acquireBusy())
        return false;
    sizeBuffersFor(endpoint);
    releaseBusy();
    return true;
}

void WASAPICombinedDevice::sizeBuffersFor(WASAPIDevice* endpoint)
{
    const uint32_t channels = uint32_t(std::max(0, endpoint->streamChannels()));
    const uint32_t frames = endpoint->streamBufferFrames();
    if (endpoint->getType() == vyrDevice::AudioOut) {
        m_outChannels = std::max(m_outChannels, channels);
        m_outFrames = std::max(m_outFrames, frames);
        outputBuffers.ensure(m_outChannels, m_outFrames, false);
    } else {
        m_inChannels = std::max(m_inChannels, channels);
        m_inFrames = std::max(m_inFrames, frames);
    }
    // A period's input is one capture at offset 0 plus top-ups up to the
    // output's period, each of at most one input buffer.
    if (m_inChannels > 0)
        inputBuffers.ensure(m_inChannels, m_outFrames + m_inFrames, false);
    if (vyrDeviceCallback* cb = callback())
        cb->audioDeviceAboutToStart(int(m_inChannels), int(m_outChannels));
}

QList<int> WASAPICombinedDevice::getSampleRates() const
{
    vyrDevicePtr main = getMainDevice();
    vyrAudioDevice* mainAudio = asAudio(main.get());
    if (!mainAudio)
        return QList<int>();
    QList<int> result = mainAudio->getSampleRates();
    std::sort(result.begin(), result.end());
    for (const vyrDevicePtr& d : getDevices())
        if (vyrAudioDevice* audio = asAudio(d.get()))
            result = sortedIntersection(result, audio->getSampleRates());
    return result;
}

QList<int> WASAPICombinedDevice::getBufferSizes() const
{
    vyrDevicePtr main = getMainDevice();
    vyrAudioDevice* mainAudio = asAudio(main.get());
    if (!mainAudio)
        return QList<int>();
    QList<int> result = mainAudio->getBufferSizes();
    std::sort(result.begin(), result.end());
    for (const vyrDevicePtr& d : getDevices())
        if (vyrAudioDevice* audio = asAudio(d.get()))
            result = sortedIntersection(result, audio->getBufferSizes());
    return result;
}

bool WASAPICombinedDevice::addDevice(vyrDevice* device, bool makeMain)
{
    if (!device)
        return false;
    for (const vyrDevicePtr& d : getDevices())
        if (d.get() == device)
            return false;
    if (WASAPIDevice* ep = dynamic_cast<WASAPIDevice*>(device))
        ep->attachTo(this);
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();

    vyrDevicePtr replaced; // released after the handshake
    if (!acquireBusy()) {
        if (wasRunning)
            start();
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(controlLock());
        std::vector<vyrDevicePtr>& list = deviceListInPlace();
        const int type = device->getType();
        auto same = std::find_if(list.begin(), list.end(),
                                 [type](const vyrDevicePtr& d) { return d->getType() == type; });
        if (same != list.end()) {
            (*same)->removeObserver(this);
            replaced = std::move(*same);
            list.erase(same);
        }
        device->addObserver(this);
        list.emplace_back(device);
    }
    // An endpoint that already runs (started alone, or left running by a
    // combined device that is gone) never passed through our prepareStream:
    // the buffers must fit its stream before the audio thread renders it.
    if (WASAPIDevice* ep = dynamic_cast<WASAPIDevice*>(device); ep && ep->isRunning())
        sizeBuffersFor(ep);
    releaseBusy();

    if (wasRunning)
        start();
    if (makeMain)
        setMainDevice(device);
    return true;
}

void WASAPICombinedDevice::audioThread(int generation)
{
    setCurrentThreadName("vesklin-audio");
    markRealtimeThread(true);
    bool granted = false;
    if (m_options.realtimePriority) {
        granted = enterProAudio();
        m_stats.realtime.store(granted ? 1 : 0, std::memory_order_relaxed);
    }
    while (current(generation))
        runCycle(generation);
    if (granted)
        leaveProAudio();
    markRealtimeThread(false);
}

void WASAPICombinedDevice::runCycle(int generation)
{
    // 1. The busy counter: taken only when free, so the audio thread never
    //    waits for the control side.
    int expected = 0;
    if (!busyCount.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        sleepOneMs();
        return;
    }
    bool idle = false;
    struct Leave
    {
        std::atomic<int>& count;
        bool& idle;
        ~Leave()
        {
            count.fetch_sub(1, std::memory_order_acq_rel);
            if (idle)
                sleepOneMs();
        }
    } leave{busyCount, idle};
    m_stats.cycles.fetch_add(1, std::memory_order_relaxed);

    // 2. The list is walked in place: it changes only under the busy
    //    counter, which this cycle holds, so its references keep the
    //    endpoints alive until the cycle ends and none is released here.
    vyrDevice* inDev = nullptr;
    vyrDevice* outDev = nullptr;
    for (const vyrDevicePtr& d : deviceListInPlace()) {
        const int type = d->getType();
        if (type == vyrDevice::AudioIn)
            inDev = d.get();
        else if (type == vyrDevice::AudioOut)
            outDev = d.get();
    }
    if (!inDev && !outDev) {
        idle = true;
        return;
    }
    WASAPIOutDevice* out = dynamic_cast<WASAPIOutDevice*>(outDev);
    if (!out) {
        idle = true;
        return;
    }
    WASAPIInDevice* in = dynamic_cast<WASAPIInDevice*>(inDev);

    // 3. Wait until every event has fired: the output's, and the input's
    //    when the combined device runs. A stopped output has no descriptors,
    //    so the wait runs its full second (or until the control side wakes us).
    pollfd fds[1 + 2 * kMaxEventDescriptors];
    fds[0].fd = m_wake.fd();
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    const int nOut = out->eventDescriptors(fds + 1, kMaxEventDescriptors);
    const int nIn = (in && isRunning()) ? in->eventDescriptors(fds + 1 + nOut, kMaxEventDescriptors) : 0;
    // A period that is already owed (late ones, served back to back) needs
    // no poll; its descriptors leave the wait.
    bool outPending = !out->takeDuePeriod();
    bool inPending = nIn > 0 && !in->takeDuePeriod();
    for (int i = 1; i <= nOut + nIn; ++i)
        if (i <= nOut ? !outPending : !inPending)
            fds[i].fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (outPending || inPending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            m_stats.waitTimeouts.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const int r = ::poll(fds, nfds_t(1 + nOut + nIn), int(left) + 1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            m_stats.waitFailures.fetch_add(1, std::memory_order_relaxed);
            m_stats.lastWaitError.store(errno, std::memory_order_relaxed);
            return;
        }
        if (r == 0)
            continue; // the deadline test above ends the wait
        if (fds[0].revents) {
            m_wake.consume();
            return; // the control side wants the counter, or the thread is ending
        }
        if (outPending && nOut > 0 && out->eventSignalled(fds + 1, nOut)) {
            outPending = false;
            for (int i = 1; i <= nOut; ++i)
                fds[i].fd = -1;
        }
        if (inPending && in->eventSignalled(fds + 1 + nOut, nIn)) {
            inPending = false;
            for (int i = 1 + nOut; i <= nOut + nIn; ++i)
                fds[i].fd = -1;
        }
    }

    // 4. One period.
    uint32_t captured = 0;
    int inChannels = 0;
    if (in) {
        inChannels = std::min(in->getNumChannels(), int(inputBuffers.channelCount));
        if (!current(generation))
            return;
        uint32_t got = 0;
        if (in->capture(inputBuffers, got, 0))
            captured = got;
    }
    if (!current(generation))
        return;
    uint32_t frames = out->framesFree();
    const int outChannels = std::min(out->streamChannels(), int(outputBuffers.channelCount));
    // A period longer than the buffers is served over several cycles: the
    // rest stays free and the event fires again at once.
    frames = std::min(frames, outputBuffers.frameCount);
    if (frames == 0)
        return;

    if (in && captured < frames) {
        for (int i = 0; i < kMaxCaptureTopUps && captured < frames; ++i) {
            uint32_t got = 0;
            if (!in->capture(inputBuffers, got, captured) || got == 0)
                break;
            captured += got;
        }
        if (captured < frames) {
            inputBuffers.clear(captured, frames);
            m_stats.captureShortfalls.fetch_add(1, std::memory_order_relaxed);
            m_stats.framesPadded.fetch_add(frames - captured, std::memory_order_relaxed);
        }
    }

    vyrAudioDevice* device = out;
    if (vyrDeviceCallback* cb = callback()) {
        cb->audioDeviceIOCallback(device, in ? inChannels : 0, in && inChannels > 0 ? inputBuffers.channels : nullptr,
                                  outChannels, outputBuffers.channels, int(frames));
        m_stats.callbacks.fetch_add(1, std::memory_order_relaxed);
        m_stats.framesCalled.fetch_add(frames, std::memory_order_relaxed);
    }
    out->render(outputBuffers.channels, frames);
}

void WASAPICombinedDevice::reportCounters()
{
    const int realtime = m_stats.realtime.load();
    if (realtime == 0 && !m_reported.realtime) {
        m_reported.realtime = true;
        qWarning() << "WASAPI: real-time scheduling refused; the audio thread runs at normal priority";
    }
    const uint64_t failures = m_stats.waitFailures.load();
    if (failures != m_reported.waitFailures) {
        qWarning() << "WASAPIEnum ( Line:" << 291 << "):" << std::strerror(m_stats.lastWaitError.load())
                   << "x" << (failures - m_reported.waitFailures);
        m_reported.waitFailures = failures;
    }
    const uint64_t shortfalls = m_stats.captureShortfalls.load();
    if (shortfalls != m_reported.captureShortfalls) {
        qWarning() << "WASAPI:" << (shortfalls - m_reported.captureShortfalls)
                   << "periods of input came short and were padded with silence";
        m_reported.captureShortfalls = shortfalls;
    }
    for (const vyrDevicePtr& d : getDevices())
        if (WASAPIDevice* ep = dynamic_cast<WASAPIDevice*>(d.get()))
            ep->reportCounters();
}
