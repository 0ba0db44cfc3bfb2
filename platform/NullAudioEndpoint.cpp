#include "platform/NullAudioEndpoint.h"

#include "platform/AutoResetEvent.h"
#include "platform/FloatWavWriter.h"
#include "platform/ProAudioThread.h"

#include <QtGlobal>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace vyr::platform {

void NullAudioStats::addLateWindow(const NullLateWindow& window) noexcept
{
    const uint64_t index = lateWindows.load(std::memory_order_relaxed);
    LateSlot& slot = m_lateSlots[index % LateWindows];
    slot.sequence.store(2 * index + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.fromNs.store(window.fromNs, std::memory_order_relaxed);
    slot.toNs.store(window.toNs, std::memory_order_relaxed);
    slot.periods.store(window.periods, std::memory_order_relaxed);
    slot.sequence.store(2 * index + 2, std::memory_order_release);
    lateWindows.store(index + 1, std::memory_order_release);
}

bool NullAudioStats::lateWindow(uint64_t index, NullLateWindow& out) const noexcept
{
    const LateSlot& slot = m_lateSlots[index % LateWindows];
    const uint64_t before = slot.sequence.load(std::memory_order_acquire);
    out.fromNs = slot.fromNs.load(std::memory_order_relaxed);
    out.toNs = slot.toNs.load(std::memory_order_relaxed);
    out.periods = slot.periods.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return before == 2 * index + 2 && slot.sequence.load(std::memory_order_relaxed) == before;
}

struct NullAudioEndpoint::Shared
{
    explicit Shared(NullAudioConfig c) : config(std::move(c)), captureMode(int(config.captureMode)) {}
    const NullAudioConfig config;
    std::atomic<int> captureMode;
    NullAudioStats stats;
};

namespace {

// Single producer (the audio thread), single consumer (the clock thread, or
// the control side once the clock thread has ended). Capacity is fixed at
// construction, so pushing never allocates; what does not fit is refused.
class FloatRing
{
public:
    void allocate(size_t capacity) { m_data.assign(capacity + 1, 0.0f); }
    bool empty() const noexcept { return m_data.empty(); }

    bool push(const float* src, size_t count) noexcept
    {
        const size_t size = m_data.size();
        const size_t w = m_write.load(std::memory_order_relaxed);
        const size_t r = m_read.load(std::memory_order_acquire);
        const size_t free = (r + size - w - 1) % size;
        if (count > free)
            return false;
        const size_t first = std::min(count, size - w);
        std::memcpy(&m_data[w], src, first * sizeof(float));
        std::memcpy(&m_data[0], src + first, (count - first) * sizeof(float));
        m_write.store((w + count) % size, std::memory_order_release);
        return true;
    }

    // Hands the readable samples to sink in at most two contiguous runs.
    template <class Sink>
    void drain(Sink&& sink)
    {
        const size_t size = m_data.size();
        const size_t r = m_read.load(std::memory_order_relaxed);
        const size_t w = m_write.load(std::memory_order_acquire);
        if (r == w)
            return;
        if (w > r) {
            sink(&m_data[r], w - r);
        } else {
            sink(&m_data[r], size - r);
            sink(&m_data[0], w);
        }
        m_read.store(w, std::memory_order_release);
    }

private:
    std::vector<float> m_data;
    std::atomic<size_t> m_write{0};
    std::atomic<size_t> m_read{0};
};

int64_t monotonicNs() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool rateListed(const NullAudioConfig& c, uint32_t rate)
{
    return rate == c.mixRate || std::find(c.rates.begin(), c.rates.end(), rate) != c.rates.end();
}

} // namespace

class NullAudioClient : public AudioClient
{
public:
    explicit NullAudioClient(std::shared_ptr<NullAudioEndpoint::Shared> shared)
        : m_shared(std::move(shared)), m_cfg(m_shared->config) {}
    ~NullAudioClient() override
    {
        stopStream();
        if (m_timerFd >= 0)
            ::close(m_timerFd);
        if (m_pacingFd >= 0)
            ::close(m_pacingFd);
    }

    int getMixFormat(AudioFormat& format) override
    {
        format.channels = m_cfg.channels;
        format.rate = m_cfg.mixRate;
        return AudioOk;
    }

    int getDevicePeriod(int64_t& defaultNs, int64_t& minimumNs) override
    {
        if (m_cfg.mixRate == 0 || m_cfg.periodFrames == 0)
            return AudioErrInvalidSize;
        const int64_t num = int64_t(m_cfg.periodFrames) * 1000000000LL;
        defaultNs = (num + m_cfg.mixRate - 1) / m_cfg.mixRate;
        minimumNs = defaultNs;
        return AudioOk;
    }

    int isFormatSupported(bool exclusive, const AudioFormat& format, uint32_t* closestRate) override
    {
        if (format.channels != m_cfg.channels)
            return AudioErrUnsupportedFormat;
        if (rateListed(m_cfg, format.rate))
            return AudioOk;
        if (exclusive || !closestRate)
            return AudioErrUnsupportedFormat;
        uint32_t best = m_cfg.mixRate;
        auto distance = [&](uint32_t r) { return r > format.rate ? r - format.rate : format.rate - r; };
        for (uint32_t r : m_cfg.rates)
            if (distance(r) < distance(best))
                best = r;
        *closestRate = best;
        return AudioFalse;
    }

    int initialize(const AudioFormat& format, int64_t periodNs) override
    {
        if (m_initialized)
            return AudioErrAlreadyInitialized;
        if (format.channels != m_cfg.channels || !rateListed(m_cfg, format.rate)
            || std::find(m_cfg.refusedAtOpen.begin(), m_cfg.refusedAtOpen.end(), format.rate)
                   != m_cfg.refusedAtOpen.end())
            return AudioErrUnsupportedFormat;
        if (!m_event.isValid())
            return AudioErrNoEvent;
        const int64_t frames = periodNs * int64_t(format.rate) / 1000000000LL;
        if (periodNs <= 0 || frames <= 0 || frames > (1 << 22))
            return AudioErrInvalidSize;
        m_format = format;
        m_periodNs = periodNs;
        m_period = uint32_t(frames);
        // A render buffer of one period: each period frees exactly what the
        // last one queued. Capture keeps a few periods before it overruns.
        m_bufferFrames = render() ? m_period : 4 * m_period;
        m_staging.assign(size_t(m_bufferFrames) * size_t(format.channels), 0.0f);
        if (render() && !m_cfg.wavPath.isEmpty()) {
            errno = 0;
            if (!m_wav.open(m_cfg.wavPath, format.channels, format.rate))
                return errno ? -errno : -EIO;
            m_ring.allocate(size_t(std::max(format.rate, 4 * m_bufferFrames)) * size_t(format.channels));
        }
        // A real-time render stream without a file needs no thread of its
        // own: the kernel's timer wakes the audio thread at each period's
        // due time, once, where a clock thread would wake itself and then
        // the audio thread. Injected clocks and the file writer keep the
        // thread (the file is written off the audio thread).
        if (render() && !m_cfg.clock && m_ring.empty())
            openPacing();
        m_initialized = true;
        return AudioOk;
    }

    int startStream() override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        if (m_thread.joinable() || m_timerRunning.load(std::memory_order_acquire))
            return AudioErrNotStopped;
        if (m_pacingFd >= 0 && startTimer())
            return AudioOk;
        m_clock = m_cfg.clock ? m_cfg.clock : std::make_shared<SteadyNullAudioClock>();
        m_stop.store(false);
        m_shared->stats.streamsStarted.fetch_add(1);
        m_thread = std::thread([this] { clockThread(); });
        return AudioOk;
    }

    int stopStream() override
    {
        if (m_timerRunning.load(std::memory_order_acquire)) {
            m_timerRunning.store(false, std::memory_order_release);
            const itimerspec disarm{};
            ::timerfd_settime(m_timerFd, 0, &disarm, nullptr);
            m_event.consume(); // a late period still owed is not served
            return AudioOk;
        }
        if (!m_thread.joinable())
            return AudioOk;
        m_stop.store(true, std::memory_order_release);
        m_clock->interrupt();
        m_thread.join();
        drainToWav();
        m_wav.close();
        return AudioOk;
    }

    int getBufferSize(uint32_t& frames) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        frames = m_bufferFrames;
        return AudioOk;
    }

    int getCurrentPadding(uint32_t& frames) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        frames = m_queued.load(std::memory_order_acquire);
        return AudioOk;
    }

    int getBuffer(uint32_t frames, float*& data) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        if (!render())
            return AudioErrWrongEndpointType;
        if (frames > m_bufferFrames - m_queued.load(std::memory_order_acquire))
            return AudioErrBufferTooLarge;
        data = m_staging.data();
        return AudioOk;
    }

    int releaseBuffer(uint32_t frames) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        if (frames > m_bufferFrames)
            return AudioErrInvalidSize;
        if (!m_ring.empty()
            && !m_ring.push(m_staging.data(), size_t(frames) * size_t(m_format.channels)))
            m_shared->stats.wavFramesDropped.fetch_add(frames, std::memory_order_relaxed);
        if (m_timerRunning.load(std::memory_order_relaxed))
            followSilence(frames);
        m_queued.fetch_add(frames, std::memory_order_acq_rel);
        m_shared->stats.framesRendered.fetch_add(frames, std::memory_order_relaxed);
        m_progress.serviced.fetch_add(1, std::memory_order_release);
        return AudioOk;
    }

    int getNextPacketSize(uint32_t& frames) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        frames = std::min(m_queued.load(std::memory_order_acquire), m_period);
        return AudioOk;
    }

    int getCaptureBuffer(float*& data, uint32_t& frames, uint32_t& flags) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        if (render())
            return AudioErrWrongEndpointType;
        frames = std::min(m_queued.load(std::memory_order_acquire), m_period);
        const size_t samples = size_t(frames) * size_t(m_format.channels);
        flags = 0;
        if (m_cfg.generator && mode() == NullCaptureMode::Generated) {
            m_cfg.generator(m_staging.data(), frames, m_format.channels, m_captureFrame);
        } else {
            std::fill(m_staging.begin(), m_staging.begin() + samples, 0.0f);
            flags = AudioBufferSilent;
        }
        m_captureFrame += frames;
        data = m_staging.data();
        return AudioOk;
    }

    int releaseCaptureBuffer(uint32_t frames) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        const uint32_t waiting = m_queued.load(std::memory_order_acquire);
        frames = std::min(frames, waiting);
        m_queued.fetch_sub(frames, std::memory_order_acq_rel);
        m_shared->stats.framesCaptured.fetch_add(frames, std::memory_order_relaxed);
        m_progress.serviced.fetch_add(1, std::memory_order_release);
        return AudioOk;
    }

    int pollDescriptorCount() const override { return m_initialized ? 1 : 0; }

    int pollDescriptors(pollfd* fds, int space) const override
    {
        if (!m_initialized || space < 1)
            return 0;
        fds[0].fd = m_timerRunning.load(std::memory_order_acquire) ? m_pacingFd : m_event.fd();
        fds[0].events = POLLIN;
        fds[0].revents = 0;
        return 1;
    }

    bool pollSignalled(pollfd* fds, int count) override
    {
        if (count < 1 || !(fds[0].revents & POLLIN))
            return false;
        if (m_pacingFd >= 0 && fds[0].fd == m_pacingFd)
            return timerSignalled();
        return m_event.consume();
    }

    bool takeDuePeriod() noexcept override
    {
        if (!m_timerRunning.load(std::memory_order_acquire) || m_owedPeriods == 0)
            return false;
        --m_owedPeriods;
        servePeriod();
        return true;
    }

    uint64_t xrunCount() const override
    {
        return m_shared->stats.underruns.load() + m_shared->stats.overruns.load();
    }

private:
    bool render() const noexcept { return m_cfg.flow == AudioFlow::Render; }
    NullCaptureMode mode() const noexcept
    {
        return NullCaptureMode(m_shared->captureMode.load(std::memory_order_relaxed));
    }

    // The period timer and, beside it, the event that serves late periods,
    // behind one descriptor for the audio thread's poll.
    void openPacing()
    {
        m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        m_pacingFd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event timer{};
        timer.events = EPOLLIN;
        timer.data.fd = m_timerFd;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_event.fd();
        if (m_timerFd >= 0 && m_pacingFd >= 0 && ::epoll_ctl(m_pacingFd, EPOLL_CTL_ADD, m_timerFd, &timer) == 0
            && ::epoll_ctl(m_pacingFd, EPOLL_CTL_ADD, m_event.fd(), &event) == 0)
            return;
        // Without them the stream runs on the clock thread.
        if (m_timerFd >= 0)
            ::close(m_timerFd);
        if (m_pacingFd >= 0)
            ::close(m_pacingFd);
        m_timerFd = m_pacingFd = -1;
    }

    // Arms the timer to fire every periods periods, the first time that
    // long from now.
    bool armTimer(uint32_t periods) noexcept
    {
        timespec now{};
        if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return false;
        const int64_t interval = m_periodNs * int64_t(periods);
        const int64_t first = int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec + interval;
        itimerspec spec{};
        spec.it_value.tv_sec = time_t(first / 1000000000LL);
        spec.it_value.tv_nsec = long(first % 1000000000LL);
        spec.it_interval.tv_sec = time_t(interval / 1000000000LL);
        spec.it_interval.tv_nsec = long(interval % 1000000000LL);
        if (::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
            return false;
        m_periodsPerWake = periods;
        return true;
    }

    // Audio thread, for each buffer given: a long enough run of silence
    // spaces the wake-ups out, and sound brings them back at once. The
    // periods already due are still served back to back, so the first
    // buffer with sound is played without waiting for the next wake-up.
    void followSilence(uint32_t frames) noexcept
    {
        const uint32_t batch = std::max<uint32_t>(m_cfg.silentPeriodsPerWake, 1);
        if (batch == 1)
            return;
        const float* data = m_staging.data();
        const size_t samples = size_t(frames) * size_t(m_format.channels);
        // Below what any card's format can play: a paused deck's mix carries
        // a tiny offset that keeps its filters out of denormals.
        constexpr float inaudible = 1e-10f;
        bool silent = true;
        for (size_t i = 0; i < samples && silent; ++i)
            silent = std::fabs(data[i]) < inaudible;
        if (!silent) {
            m_silentPeriods = 0;
            if (m_periodsPerWake != 1)
                armTimer(1);
            return;
        }
        // Half a second of silence, in periods.
        const uint64_t enough = std::max<uint64_t>(1, uint64_t(500000000LL / std::max<int64_t>(m_periodNs, 1)));
        if (++m_silentPeriods >= enough && m_periodsPerWake == 1)
            armTimer(batch);
    }

    // Arms the period timer at absolute due times from now on.
    bool startTimer()
    {
        // Read by the audio thread once it sees the timer running.
        m_servicedAtStart = m_progress.serviced.load(std::memory_order_acquire);
        m_firstPeriod = true;
        m_owedPeriods = 0;
        m_silentPeriods = 0;
        m_event.consume();
        m_lastLookNs = monotonicNs();
        if (!armTimer(1))
            return false;
        m_shared->stats.streamsStarted.fetch_add(1);
        m_timerRunning.store(true, std::memory_order_release);
        return true;
    }

    // Audio thread. The timer counts the periods that fell due; each is
    // played here, one per wake-up. Periods that fell due while the audio
    // thread was held up are late, as on a card: they count as underruns,
    // with the stretch in which the thread was away (a late window), and
    // are then served back to back (taken without a poll, or through
    // the event, which keeps the next poll from waiting) so that the stream
    // keeps time; a long run of silence owes a batch at each wake-up. As the
    // thread's clock does, a long hold-up (a suspended machine) starts
    // afresh instead of serving a burst.
    bool timerSignalled() noexcept
    {
        m_event.consume();
        uint64_t expirations = 0;
        if (::read(m_timerFd, &expirations, sizeof expirations) == ssize_t(sizeof expirations) && expirations > 0) {
            const bool fed = m_progress.serviced.load(std::memory_order_acquire) > m_servicedAtStart;
            const int64_t lookedBefore = m_lastLookNs;
            m_lastLookNs = monotonicNs();
            if (expirations > 1 && fed && !m_firstPeriod) {
                const uint64_t late = (expirations - 1) * m_periodsPerWake;
                m_shared->stats.underruns.fetch_add(late, std::memory_order_relaxed);
                m_shared->stats.addLateWindow({lookedBefore, m_lastLookNs, late});
            }
            m_owedPeriods = uint32_t(std::min<uint64_t>(m_owedPeriods + expirations * m_periodsPerWake,
                                                        MaxOwedPeriods + m_periodsPerWake));
        }
        if (m_owedPeriods == 0)
            return false;
        --m_owedPeriods;
        servePeriod();
        if (m_owedPeriods > 0)
            m_event.signal();
        return true;
    }

    // Audio thread: the period that fell due plays what was queued for it.
    void servePeriod() noexcept
    {
        const uint32_t queued = m_queued.load(std::memory_order_acquire);
        const uint32_t played = std::min(queued, m_period);
        m_queued.fetch_sub(played, std::memory_order_acq_rel);
        const bool fed = m_progress.serviced.load(std::memory_order_acquire) > m_servicedAtStart;
        if (queued < m_period && !m_firstPeriod && fed)
            m_shared->stats.underruns.fetch_add(1, std::memory_order_relaxed);
        m_firstPeriod = false;
        m_progress.signalled.fetch_add(1, std::memory_order_release);
    }

    void clockThread()
    {
        setCurrentThreadName(render() ? "vesklin-nullout" : "vesklin-nullin");
        // Paced in real time, this thread stands in for a card's clock: a
        // late tick is a period the card would have played, so it asks for
        // the audio thread's priority (and runs on when refused).
        const bool realtime = !m_cfg.clock && enterProAudio();
        m_clock->begin(m_periodNs);
        // Like a card's stream, which starts playing with the first data
        // written to it, the stream counts underruns only once it has been
        // fed: the periods before the program's first buffer (its start-up)
        // are silence that was never late.
        const uint64_t servicedAtStart = m_progress.serviced.load(std::memory_order_acquire);
        bool first = true;
        while (m_clock->waitForNextPeriod(m_progress, m_stop)) {
            bool signal = true;
            if (render()) {
                // The period just played takes what was queued for it.
                const uint32_t queued = m_queued.load(std::memory_order_acquire);
                const uint32_t played = std::min(queued, m_period);
                m_queued.fetch_sub(played, std::memory_order_acq_rel);
                const bool fed = m_progress.serviced.load(std::memory_order_acquire) > servicedAtStart;
                if (queued < m_period && !first && fed)
                    m_shared->stats.underruns.fetch_add(1, std::memory_order_relaxed);
            } else {
                const NullCaptureMode m = mode();
                if (m == NullCaptureMode::Silence || m == NullCaptureMode::Generated) {
                    if (m_queued.load(std::memory_order_acquire) + m_period <= m_bufferFrames)
                        m_queued.fetch_add(m_period, std::memory_order_acq_rel);
                    else
                        m_shared->stats.overruns.fetch_add(1, std::memory_order_relaxed);
                }
                signal = m != NullCaptureMode::Stalled;
            }
            first = false;
            if (signal) {
                m_progress.signalled.fetch_add(1, std::memory_order_release);
                m_event.signal();
            }
            // The file is written after the event, so that the disk never
            // delays the next period.
            drainToWav();
        }
        if (realtime)
            leaveProAudio();
    }

    void drainToWav()
    {
        if (m_ring.empty())
            return;
        const int channels = m_format.channels;
        m_ring.drain([&](const float* data, size_t samples) {
            m_wav.write(data, uint32_t(samples / size_t(channels)));
        });
    }

    std::shared_ptr<NullAudioEndpoint::Shared> m_shared;
    const NullAudioConfig& m_cfg;
    bool m_initialized = false;
    AudioFormat m_format;
    int64_t m_periodNs = 0;
    uint32_t m_period = 0;
    uint32_t m_bufferFrames = 0;
    std::vector<float> m_staging;
    uint64_t m_captureFrame = 0; // audio thread only
    AutoResetEvent m_event;
    // Render: frames queued and not yet played. Capture: frames waiting.
    std::atomic<uint32_t> m_queued{0};
    NullAudioProgress m_progress;
    std::shared_ptr<NullAudioClock> m_clock;
    // Kernel-paced streams (see initialize): the period timer, and what the
    // audio thread keeps between its wake-ups, set by startTimer before it
    // raises m_timerRunning.
    static constexpr uint32_t MaxOwedPeriods = 8;
    int m_timerFd = -1;
    int m_pacingFd = -1; // an epoll set of the timer and m_event
    std::atomic<bool> m_timerRunning{false};
    uint64_t m_servicedAtStart = 0;
    bool m_firstPeriod = true;
    uint32_t m_owedPeriods = 0;
    uint32_t m_periodsPerWake = 1; // the timer's interval, in periods
    uint64_t m_silentPeriods = 0;  // silent buffers given in a row
    int64_t m_lastLookNs = 0;      // when the audio side last read the timer
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    FloatWavWriter m_wav;
    FloatRing m_ring;
};

NullAudioEndpoint::NullAudioEndpoint(NullAudioConfig config)
    : m_shared(std::make_shared<Shared>(std::move(config)))
{
}

NullAudioEndpoint::~NullAudioEndpoint() = default;

AudioFlow NullAudioEndpoint::flow() const
{
    return m_shared->config.flow;
}

QString NullAudioEndpoint::friendlyName() const
{
    if (!m_shared->config.name.isEmpty())
        return m_shared->config.name;
    return m_shared->config.flow == AudioFlow::Render ? QStringLiteral("Null Output")
                                                      : QStringLiteral("Null Input");
}

int NullAudioEndpoint::connectedDeviceId(QString& id) const
{
    id = QStringLiteral("{2}.\\\\?\\null#vesklin#") + friendlyName();
    return AudioOk;
}

int NullAudioEndpoint::activate(std::unique_ptr<AudioClient>& client)
{
    client = std::make_unique<NullAudioClient>(m_shared);
    return AudioOk;
}

const NullAudioConfig& NullAudioEndpoint::config() const noexcept
{
    return m_shared->config;
}

void NullAudioEndpoint::setCaptureMode(NullCaptureMode mode) noexcept
{
    m_shared->captureMode.store(int(mode), std::memory_order_relaxed);
}

NullCaptureMode NullAudioEndpoint::captureMode() const noexcept
{
    return NullCaptureMode(m_shared->captureMode.load(std::memory_order_relaxed));
}

const NullAudioStats& NullAudioEndpoint::stats() const noexcept
{
    return m_shared->stats;
}

} // namespace vyr::platform
