/*
 * Plays and records interleaved 32-bit float audio through ALSA. An endpoint describes one PCM:
 * its constructor loads an optional configuration file and derives a hardware id from sysfs, and
 * activate() opens the PCM and hands out a client. The client answers format queries, then must be
 * initialized before it is started, polled and used for transfers. Samples pass through one
 * staging buffer in both directions, and xruns or suspends met during a transfer or a level query
 * go through one recovery routine. Errors come back as negative ALSA codes or AudioErr values.
 */
#include "platform/AlsaPcmEndpoint.h"

#include "platform/ProAudioThread.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace vyr::platform {

// An ALSA configuration tree loaded from a file of our own; clients keep it
// alive while their PCM may still refer to it.
struct AlsaPcmEndpoint::Config
{
    // Null until snd_config_top succeeds, which is why the destructor tests it.
    snd_config_t* tree = nullptr;
    // 0 or the negative ALSA error from loading; activate() refuses to open a PCM while it is
    // negative.
    int loadResult = 0;
    ~Config()
    {
        if (tree)
            snd_config_delete(tree);
    }
};

namespace {

// Size of the client's fixed descriptor array; initialize() turns down a PCM that needs more.
constexpr int kMaxPollDescriptors = 8;
constexpr int64_t kDefaultPeriodNs = 10000000; // 10 ms, a usual device period
constexpr uint32_t kPreferredRate = 48000;

// Sends ALSA's own error text to the debug log. It returns at once on a realtime thread, where
// formatting and logging could allocate or block and so cause a dropout.
void alsaErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    if (isRealtimeThread())
        return;
    // The library reports a failed call and then returns -errno: logging may
    // touch errno (formatting a time stamp does), and a failure would then
    // pass for success.
    const int savedErrno = errno;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    qDebug().noquote() << "ALSA:" << function << text << (err ? snd_strerror(err) : "");
    errno = savedErrno;
}

snd_pcm_stream_t streamOf(AudioFlow flow)
{
    return flow == AudioFlow::Render ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

// Returns an empty string when the file cannot be opened, which callers treat as a missing
// attribute. Trimming removes the newline that ends sysfs values.
QString readTrimmed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

// Brings sysfs ids to one form: "0x8086" and "8086" both give "8086", and "0x5" gives "0005".
// Longer text is not cut.
QString hex4(const QString& text)
{
    QString t = text.toLower();
    if (t.startsWith(QLatin1String("0x")))
        t = t.mid(2);
    return t.rightJustified(4, QLatin1Char('0'));
}

// Hardware parameters restricted to what every stream of ours needs:
// interleaved 32-bit float. AudioErrNotFloat when the PCM cannot give floats.
int baseParams(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, bool resample)
{
    // Starts from everything the PCM can do; each later call narrows that set, so the ranges
    // callers read afterwards already hold for interleaved float.
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return err;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT) < 0)
        return AudioErrNotFloat;
    // With resampling off, a plug layer offers only rates the hardware has; with it on, it may
    // convert.
    return snd_pcm_hw_params_set_rate_resample(pcm, hw, resample ? 1 : 0);
}

// Frees the parameter block on each of the early returns in the methods below.
struct HwParams
{
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() { snd_pcm_hw_params_free(p); }
    HwParams(const HwParams&) = delete;
    HwParams& operator=(const HwParams&) = delete;
    snd_pcm_hw_params_t* p = nullptr;
};

// One open PCM in one direction. open() must succeed before another method is called, because the
// format queries use m_pcm unchecked; streaming calls are further gated by m_initialized. The PCM
// handle is owned here and closed by the destructor.
class AlsaPcmClient : public AudioClient
{
public:
    AlsaPcmClient(AudioFlow flow, std::shared_ptr<AlsaPcmEndpoint::Config> config)
        : m_flow(flow), m_config(std::move(config)) {}

    ~AlsaPcmClient() override
    {
        // Dropping discards queued frames instead of waiting for them to play. The PCM is closed
        // in the destructor body, before m_config is released, so the tree outlives the handle
        // that may refer to it.
        if (m_pcm) {
            if (m_initialized)
                snd_pcm_drop(m_pcm);
            snd_pcm_close(m_pcm);
        }
    }

    int open(const QString& name)
    {
        const QByteArray n = name.toUtf8();
        // With a configuration of its own, the name is looked up in that tree instead of the
        // system's. Non-blocking mode makes a busy device fail at once and makes transfers return
        // -EAGAIN instead of sleeping.
        if (m_config)
            return snd_pcm_open_lconf(&m_pcm, n.constData(), streamOf(m_flow), SND_PCM_NONBLOCK,
                                      m_config->tree);
        return snd_pcm_open(&m_pcm, n.constData(), streamOf(m_flow), SND_PCM_NONBLOCK);
    }

    int getMixFormat(AudioFormat& format) override
    {
        HwParams hw;
        // Resampling is off so that the rate found below is one the device really runs at.
        int err = baseParams(m_pcm, hw.p, false);
        if (err < 0)
            return err;
        // Two channels where the device offers them (plug layers offer any
        // count); a device that needs more, such as a four-channel DJ card,
        // gets its own minimum.
        unsigned cmin = 0, cmax = 0;
        snd_pcm_hw_params_get_channels_min(hw.p, &cmin);
        snd_pcm_hw_params_get_channels_max(hw.p, &cmax);
        // A range of 1 to 32 channels gives 2, a mono-only device gives 1, and a device fixed at 4
        // gives 4.
        unsigned channels = cmin > 2 ? cmin : std::min(2u, cmax);
        if ((err = snd_pcm_hw_params_set_channels(m_pcm, hw.p, channels)) < 0)
            return err;
        // ALSA replaces this with the nearest rate it can offer: a device limited to 44100 Hz
        // turns 48000 into 44100.
        unsigned rate = kPreferredRate;
        if ((err = snd_pcm_hw_params_set_rate_near(m_pcm, hw.p, &rate, nullptr)) < 0)
            return err;
        format.channels = int(channels);
        format.rate = rate;
        return AudioOk;
    }

    int getDevicePeriod(int64_t& defaultNs, int64_t& minimumNs) override
    {
        HwParams hw;
        int err = baseParams(m_pcm, hw.p, true);
        if (err < 0)
            return err;
        unsigned tmin = 0, tmax = 0;
        snd_pcm_hw_params_get_period_time_min(hw.p, &tmin, nullptr);
        snd_pcm_hw_params_get_period_time_max(hw.p, &tmax, nullptr);
        // ALSA gives period times in microseconds; the interface uses nanoseconds.
        const int64_t lo = int64_t(tmin) * 1000;
        const int64_t hi = tmax ? int64_t(tmax) * 1000 : kDefaultPeriodNs;
        // Keeps 10 ms when the device allows it, otherwise the nearest limit: a minimum of 21333
        // us gives 21333000 ns. The inner max keeps the upper bound from falling below the lower
        // one, which std::clamp does not permit.
        defaultNs = std::clamp(kDefaultPeriodNs, lo, std::max(lo, hi));
        minimumNs = lo;
        return AudioOk;
    }

    int isFormatSupported(bool exclusive, const AudioFormat& format, uint32_t* closestRate) override
    {
        HwParams hw;
        // Exclusive use must match a real hardware rate, while shared use may rely on the plug
        // layer's conversion.
        int err = baseParams(m_pcm, hw.p, !exclusive);
        if (err < 0)
            return err;
        if (snd_pcm_hw_params_set_channels(m_pcm, hw.p, unsigned(format.channels)) < 0)
            return AudioErrUnsupportedFormat;
        // Testing leaves the parameter set unchanged, so the search for a nearby rate below still
        // has the full range.
        if (snd_pcm_hw_params_test_rate(m_pcm, hw.p, format.rate, 0) == 0)
            return AudioOk;
        if (exclusive || !closestRate)
            return AudioErrUnsupportedFormat;
        unsigned rate = format.rate;
        if (snd_pcm_hw_params_set_rate_near(m_pcm, hw.p, &rate, nullptr) < 0)
            return AudioErrUnsupportedFormat;
        *closestRate = rate;
        // AudioFalse means the format was refused but closestRate holds a usable alternative with
        // the same channel count.
        return AudioFalse;
    }

    int initialize(const AudioFormat& format, int64_t periodNs) override
    {
        if (m_initialized)
            return AudioErrAlreadyInitialized;
        // 10 ms at 48000 Hz is 10000000 * 48000 / 1000000000 = 480 frames. A period shorter than
        // one frame rounds down to 0 and is rejected.
        const int64_t periodFrames = periodNs * int64_t(format.rate) / 1000000000LL;
        if (format.channels <= 0 || periodFrames <= 0)
            return AudioErrInvalidSize;
        HwParams hw;
        int err = baseParams(m_pcm, hw.p, true);
        if (err < 0)
            return err;
        // The rate must match exactly here; a caller willing to take another one asks
        // isFormatSupported() first.
        if (snd_pcm_hw_params_set_channels(m_pcm, hw.p, unsigned(format.channels)) < 0
            || snd_pcm_hw_params_set_rate(m_pcm, hw.p, format.rate, 0) < 0)
            return AudioErrUnsupportedFormat;
        snd_pcm_uframes_t period = snd_pcm_uframes_t(periodFrames);
        if ((err = snd_pcm_hw_params_set_period_size_near(m_pcm, hw.p, &period, nullptr)) < 0)
            return err;
        // Two periods let one be transferred while the device works on the other: 480 frames ask
        // for a buffer of 960. Both sizes are requests, so the real ones are read back after the
        // parameters are installed.
        snd_pcm_uframes_t buffer = 2 * period;
        if ((err = snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw.p, &buffer)) < 0)
            return err;
        if ((err = snd_pcm_hw_params(m_pcm, hw.p)) < 0)
            return err;
        // A plug layer may quietly choose another format; we play only what
        // we asked for.
        snd_pcm_format_t got = SND_PCM_FORMAT_UNKNOWN;
        snd_pcm_hw_params_get_format(hw.p, &got);
        if (got != SND_PCM_FORMAT_FLOAT)
            return AudioErrNotFloat;
        snd_pcm_hw_params_get_period_size(hw.p, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw.p, &buffer);
        // The upper limit of 4194304 frames bounds the staging allocation and lets the sizes fit
        // the 32-bit fields.
        if (period == 0 || buffer < period || buffer > (1u << 22))
            return AudioErrInvalidSize;

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_malloc(&sw);
        snd_pcm_sw_params_current(m_pcm, sw);
        // Makes the PCM report ready only once a whole period can be transferred, instead of
        // waking the thread for a few frames.
        snd_pcm_sw_params_set_avail_min(m_pcm, sw, period);
        // Playback starts once the first fill has been written, as a card
        // does when its client starts after pre-filling.
        snd_pcm_sw_params_set_start_threshold(m_pcm, sw, m_flow == AudioFlow::Render ? buffer : 1);
        err = snd_pcm_sw_params(m_pcm, sw);
        snd_pcm_sw_params_free(sw);
        if (err < 0)
            return err;

        // The descriptors are fetched once here and handed out as copies by pollDescriptors().
        const int n = snd_pcm_poll_descriptors_count(m_pcm);
        if (n <= 0 || n > kMaxPollDescriptors)
            return AudioErrNoEvent;
        if (snd_pcm_poll_descriptors(m_pcm, m_fds, unsigned(n)) != n)
            return AudioErrNoEvent;
        m_fdCount = n;
        m_channels = format.channels;
        m_period = uint32_t(period);
        m_bufferFrames = uint32_t(buffer);
        // Room for a full device buffer, such as 960 stereo frames or 1920 floats, so later
        // transfers never need to allocate.
        m_staging.assign(size_t(m_bufferFrames) * size_t(m_channels), 0.0f);
        // Set last, so a failure above leaves the streaming calls refused and initialize() may be
        // tried again.
        m_initialized = true;
        return AudioOk;
    }

    int startStream() override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        int err = snd_pcm_prepare(m_pcm);
        // Capture has to be started explicitly. Playback starts by itself when the written frames
        // reach the start threshold set in initialize().
        if (err == 0 && m_flow == AudioFlow::Capture)
            err = snd_pcm_start(m_pcm);
        return err;
    }

    int stopStream() override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        // Stops at once and discards what is still queued; startStream() prepares the PCM again
        // before further use.
        return snd_pcm_drop(m_pcm);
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
        const snd_pcm_sframes_t avail = availUpdate();
        if (avail < 0)
            return int(avail);
        // Available frames mean free space for playback and recorded frames for capture. With a
        // buffer of 960, 480 free frames leave a padding of 480. The count can exceed the buffer
        // after an xrun, and without the limit the unsigned subtraction below would wrap.
        const uint32_t a = uint32_t(std::min<snd_pcm_sframes_t>(avail, m_bufferFrames));
        frames = m_flow == AudioFlow::Render ? m_bufferFrames - a : a;
        return AudioOk;
    }

    int getBuffer(uint32_t frames, float*& data) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        if (m_flow != AudioFlow::Render)
            return AudioErrWrongEndpointType;
        if (frames > m_bufferFrames)
            return AudioErrBufferTooLarge;
        // The buffer is not cleared between cycles and may hold the previous samples, so the
        // caller must fill each frame it then releases.
        data = m_staging.data();
        return AudioOk;
    }

    int releaseBuffer(uint32_t frames) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        if (frames > m_bufferFrames)
            return AudioErrInvalidSize;
        const float* src = m_staging.data();
        uint32_t left = frames;
        // The second attempt covers either a short write or a repeat after recovery, and the limit
        // of two bounds the time spent on the audio thread. Zero frames write nothing and succeed.
        for (int attempt = 0; left > 0 && attempt < 2; ++attempt) {
            const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, src, left);
            // Nothing was taken by the failed write, so after recovery the same samples are
            // offered again.
            if (n == -EPIPE || n == -ESTRPIPE) {
                const int err = recover(int(n));
                if (err < 0)
                    return err;
                continue;
            }
            if (n < 0)
                return int(n);
            left -= uint32_t(n);
            // src counts samples, not frames: if 300 of 480 stereo frames were taken, it moves on
            // by 600 floats and 180 frames are left.
            src += size_t(n) * size_t(m_channels);
        }
        return left == 0 ? AudioOk : AudioErrBufferTooLarge;
    }

    int getNextPacketSize(uint32_t& frames) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        const snd_pcm_sframes_t avail = availUpdate();
        if (avail < 0)
            return int(avail);
        frames = uint32_t(std::min<snd_pcm_sframes_t>(avail, m_bufferFrames));
        return AudioOk;
    }

    int getCaptureBuffer(float*& data, uint32_t& frames, uint32_t& flags) override
    {
        if (!m_initialized)
            return AudioErrNotInitialized;
        if (m_flow != AudioFlow::Capture)
            return AudioErrWrongEndpointType;
        // Cleared before the first query, so an early error return reports no frames.
        frames = 0;
        flags = 0;
        const snd_pcm_sframes_t avail = availUpdate();
        if (avail < 0)
            return int(avail);
        const uint32_t want = uint32_t(std::min<snd_pcm_sframes_t>(avail, m_bufferFrames));
        // An empty packet is a success and still gives a valid pointer.
        if (want == 0) {
            data = m_staging.data();
            return AudioOk;
        }
        snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, m_staging.data(), want);
        // Recovery restarts the stream and the unread recording is lost, so this cycle delivers no
        // frames and returns an error even when the restart worked.
        if (n == -EPIPE || n == -ESTRPIPE) {
            const int err = recover(int(n));
            return err < 0 ? err : AudioErrBufferTooLarge;
        }
        // Nothing to read yet is treated as an empty packet, not as a failure.
        if (n == -EAGAIN)
            n = 0;
        if (n < 0)
            return int(n);
        frames = uint32_t(n);
        data = m_staging.data();
        return AudioOk;
    }

    int releaseCaptureBuffer(uint32_t) override
    {
        // snd_pcm_readi has already taken the frames out of the device, so there is nothing to
        // hand back. The samples stay in the staging buffer until the next read overwrites them.
        return m_initialized ? AudioOk : AudioErrNotInitialized;
    }

    int pollDescriptorCount() const override { return m_fdCount; }

    int pollDescriptors(pollfd* fds, int space) const override
    {
        // A caller with too little space gets only the first descriptors; the return value tells
        // how many were written.
        const int n = std::min(space, m_fdCount);
        std::copy(m_fds, m_fds + n, fds);
        return n;
    }

    bool pollSignalled(pollfd* fds, int count) override
    {
        if (!m_initialized || count <= 0)
            return false;
        unsigned short revents = 0;
        // ALSA plugins may wait on descriptors whose raw events do not match the stream's
        // direction, so the library must translate them before they are tested.
        if (snd_pcm_poll_descriptors_revents(m_pcm, fds, unsigned(count), &revents) < 0)
            return false;
        // An error is reported as ready: the transfer finds the xrun through
        // avail and recovers there.
        const unsigned short want = m_flow == AudioFlow::Render ? POLLOUT : POLLIN;
        return (revents & (want | POLLERR)) != 0;
    }

    // Relaxed order is enough for a counter that guards no other data, even when another thread
    // reads it.
    uint64_t xrunCount() const override { return m_xruns.load(std::memory_order_relaxed); }

private:
    // Asks for the available frames and, after an xrun or suspend, recovers and asks once more. A
    // negative result is an error the caller must pass on.
    snd_pcm_sframes_t availUpdate()
    {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
        if (avail == -EPIPE || avail == -ESTRPIPE) {
            const int err = recover(int(avail));
            if (err < 0)
                return err;
            avail = snd_pcm_avail_update(m_pcm);
        }
        return avail;
    }

    // snd_pcm_recover would sleep in one-second steps while a suspended
    // device resumes; the audio thread must not, so it tries once per cycle.
    int recover(int err)
    {
        // Counts suspends as well as xruns, and counts again for each cycle that finds the device
        // still suspended.
        m_xruns.fetch_add(1, std::memory_order_relaxed);
        if (err == -ESTRPIPE) {
            // -EAGAIN means the device has not woken yet; it goes back to the caller, and the next
            // cycle tries again. If resuming fails in another way, the stream is prepared afresh.
            err = snd_pcm_resume(m_pcm);
            if (err == -EAGAIN)
                return err;
            if (err < 0)
                err = snd_pcm_prepare(m_pcm);
        } else {
            err = snd_pcm_prepare(m_pcm);
        }
        if (err == 0 && m_flow == AudioFlow::Capture)
            err = snd_pcm_start(m_pcm);
        return err;
    }

    const AudioFlow m_flow;
    // Shared with the endpoint, so the tree survives even if the endpoint is destroyed before this
    // client.
    std::shared_ptr<AlsaPcmEndpoint::Config> m_config;
    snd_pcm_t* m_pcm = nullptr;
    bool m_initialized = false;
    int m_channels = 0;
    uint32_t m_period = 0;
    uint32_t m_bufferFrames = 0;
    // Interleaved samples on their way to or from the device; its address stays the same after
    // initialize().
    std::vector<float> m_staging;
    pollfd m_fds[kMaxPollDescriptors] = {};
    int m_fdCount = 0;
    std::atomic<uint64_t> m_xruns{0};
};

} // namespace

void AlsaPcmEndpoint::installErrorHandler()
{
    // The handler applies to the whole process, so it is installed once however many endpoints are
    // created.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&alsaErrorHandler); });
}

AlsaPcmEndpoint::AlsaPcmEndpoint(AlsaPcmInfo info) : m_info(std::move(info))
{
    installErrorHandler();
    m_name = !m_info.friendlyName.isEmpty() ? m_info.friendlyName : m_info.pcmName;
    if (!m_info.configFile.isEmpty()) {
        m_config = std::make_shared<Config>();
        snd_input_t* in = nullptr;
        const QByteArray path = QFile::encodeName(m_info.configFile);
        // Begins with an empty tree, so only definitions from the given file are found. Each step
        // runs only if the one before succeeded, and the outcome is kept for activate() because a
        // constructor cannot return it.
        int err = snd_config_top(&m_config->tree);
        if (err >= 0)
            err = snd_input_stdio_open(&in, path.constData(), "r");
        if (err >= 0) {
            err = snd_config_load(m_config->tree, in);
            snd_input_close(in);
        }
        m_config->loadResult = err < 0 ? err : 0;
        if (err < 0)
            qWarning().noquote() << "ALSA configuration" << m_info.configFile
                                 << "could not be loaded:" << snd_strerror(err);
    }
    if (m_info.card >= 0) {
        QString cardId;
        snd_ctl_t* ctl = nullptr;
        const QByteArray hw = QByteArray("hw:") + QByteArray::number(m_info.card);
        // Opens the card's control device, not the PCM, so the id can be read while the PCM is in
        // use. If this fails, cardId stays empty and the sysfs lookup still goes ahead.
        if (snd_ctl_open(&ctl, hw.constData(), SND_CTL_NONBLOCK) >= 0) {
            snd_ctl_card_info_t* ci = nullptr;
            snd_ctl_card_info_malloc(&ci);
            if (snd_ctl_card_info(ctl, ci) >= 0)
                cardId = QString::fromUtf8(snd_ctl_card_info_get_id(ci));
            snd_ctl_card_info_free(ci);
            snd_ctl_close(ctl);
        }
        m_connectedId = connectedIdFromSysfs(QStringLiteral("/sys"), m_info.card, cardId);
        m_connectedIdResult = m_connectedId.isEmpty() ? -ENOENT : 0;
    } else {
        m_connectedIdResult = -ENODEV; // a PCM of the configuration, no card behind it
    }
}

AlsaPcmEndpoint::~AlsaPcmEndpoint() = default;

int AlsaPcmEndpoint::connectedDeviceId(QString& id) const
{
    // Written even on failure, when it is an empty string.
    id = m_connectedId;
    return m_connectedIdResult;
}

int AlsaPcmEndpoint::activate(std::unique_ptr<AudioClient>& client)
{
    // The stored load error is returned without trying the PCM, whose name could not be resolved
    // in a failed tree.
    if (m_config && m_config->loadResult < 0)
        return m_config->loadResult;
    auto c = std::make_unique<AlsaPcmClient>(m_info.flow, m_config);
    const int err = c->open(m_info.pcmName);
    if (err < 0)
        return err;
    // The caller's pointer changes only on success; a failed open destroys the new client and
    // leaves the old one in place.
    client = std::move(c);
    return AudioOk;
}

// Builds a label that tells similar devices apart. PCM "USB Audio" on card "Codec" gives "USB
// Audio (Codec)"; if another card has that name, the id is added, as in "USB Audio (Codec
// [Codec_1])". If the PCM name is shared, device 3 becomes "USB Audio 3 (Codec)", and an unnamed
// device 0 becomes "Device 0 (Codec)".
QString AlsaPcmEndpoint::uniqueEndpointName(const QString& pcmName, const QString& cardName,
                                            const QString& cardId, int device,
                                            bool cardNameShared, bool pcmNameShared)
{
    QString card = cardName.isEmpty() ? cardId : cardName;
    if (cardNameShared && !cardId.isEmpty() && cardId != card)
        card += QStringLiteral(" [") + cardId + QLatin1Char(']');
    QString pcm = pcmName;
    if (pcmNameShared || pcm.isEmpty())
        pcm = (pcm.isEmpty() ? QStringLiteral("Device") : pcm) + QLatin1Char(' ') + QString::number(device);
    return card.isEmpty() ? pcm : pcm + QStringLiteral(" (") + card + QLatin1Char(')');
}

// Builds an id from the bus, the hardware ids and the card id. A PCI card with vendor 0x8086,
// device 0xa170 and card id PCH gives "{2}.\\?\pci#ven_8086&dev_a170#PCH". Empty only when the
// card has no device link in sysfs; missing hardware ids shorten the result to the bus name and
// card id.
QString AlsaPcmEndpoint::connectedIdFromSysfs(const QString& sysRoot, int card, const QString& cardId)
{
    const QString link = sysRoot + QStringLiteral("/class/sound/card%1/device").arg(card);
    // Resolves the link to the real device directory, which the parent walk below relies on; a
    // missing target gives an empty string.
    const QString dev = QFileInfo(link).canonicalFilePath();
    if (dev.isEmpty())
        return QString();
    // The subsystem link points at a directory named after the bus, so a target of /sys/bus/usb
    // gives "usb".
    const QString bus = QFileInfo(QFileInfo(dev + QStringLiteral("/subsystem")).canonicalFilePath()).fileName();
    const QString prefix = QStringLiteral("{2}.\\\\?\\");
    const QString tail = QLatin1Char('#') + cardId;
    if (bus == QLatin1String("usb")) {
        // The card hangs off a USB interface; the ids live on its device.
        QString dir = dev;
        // Checks the starting directory and climbs at most three levels, for example from 1-2:1.0
        // to its parent 1-2.
        for (int up = 0; up < 3 && !QFile::exists(dir + QStringLiteral("/idVendor")); ++up)
            dir = QFileInfo(dir).absolutePath();
        const QString vid = readTrimmed(dir + QStringLiteral("/idVendor"));
        const QString pid = readTrimmed(dir + QStringLiteral("/idProduct"));
        // Read from the interface directory, not from the parent found above: it tells apart
        // several interfaces of one USB device.
        QString mi = readTrimmed(dev + QStringLiteral("/bInterfaceNumber"));
        if (mi.isEmpty())
            mi = QStringLiteral("00");
        if (!vid.isEmpty() && !pid.isEmpty())
            return prefix + QStringLiteral("usb#vid_%1&pid_%2&mi_%3").arg(hex4(vid), hex4(pid), mi) + tail;
        return prefix + QStringLiteral("usb") + tail;
    }
    if (bus == QLatin1String("pci")) {
        const QString ven = readTrimmed(dev + QStringLiteral("/vendor"));
        const QString did = readTrimmed(dev + QStringLiteral("/device"));
        if (!ven.isEmpty() && !did.isEmpty())
            return prefix + QStringLiteral("pci#ven_%1&dev_%2").arg(hex4(ven), hex4(did)) + tail;
        return prefix + QStringLiteral("pci") + tail;
    }
    // Other buses have no ids read for them: a platform device gives "platform" followed by the
    // card id.
    return prefix + (bus.isEmpty() ? QStringLiteral("unknown") : bus) + tail;
}

// Describes one device of a card for the given direction, with a label checked against the other
// devices and cards present. Null when the card cannot be opened, or when neither a PCM name nor a
// card id could be read.
std::shared_ptr<AlsaPcmEndpoint> AlsaPcmEndpoint::forCardDevice(int card, int device, AudioFlow flow)
{
    installErrorHandler();
    const snd_pcm_stream_t stream = streamOf(flow);
    // Gives the name of the device's first subdevice in this direction, or an empty string when it
    // has no such stream.
    auto pcmNameOf = [stream](snd_ctl_t* ctl, int dev) -> QString {
        snd_pcm_info_t* pi = nullptr;
        snd_pcm_info_malloc(&pi);
        snd_pcm_info_set_device(pi, unsigned(dev));
        snd_pcm_info_set_subdevice(pi, 0);
        snd_pcm_info_set_stream(pi, stream);
        QString name;
        if (snd_ctl_pcm_info(ctl, pi) >= 0)
            name = QString::fromUtf8(snd_pcm_info_get_name(pi));
        snd_pcm_info_free(pi);
        return name;
    };

    snd_ctl_t* ctl = nullptr;
    const QByteArray hw = QByteArray("hw:") + QByteArray::number(card);
    if (snd_ctl_open(&ctl, hw.constData(), SND_CTL_NONBLOCK) < 0)
        return nullptr;
    snd_ctl_card_info_t* ci = nullptr;
    snd_ctl_card_info_malloc(&ci);
    QString cardName, cardId;
    if (snd_ctl_card_info(ctl, ci) >= 0) {
        cardName = QString::fromUtf8(snd_ctl_card_info_get_name(ci));
        cardId = QString::fromUtf8(snd_ctl_card_info_get_id(ci));
    }
    snd_ctl_card_info_free(ci);
    const QString pcmName = pcmNameOf(ctl, device);
    bool pcmShared = false;
    // Passing -1 asks for the first device, and ALSA sets d back to -1 after the last. Only names
    // in the same direction are compared, so a playback and a capture device may share one.
    for (int d = -1; snd_ctl_pcm_next_device(ctl, &d) >= 0 && d >= 0;)
        if (d != device && pcmNameOf(ctl, d) == pcmName)
            pcmShared = true;
    snd_ctl_close(ctl);
    if (pcmName.isEmpty() && cardId.isEmpty())
        return nullptr;

    bool cardShared = false;
    for (int c = -1; snd_card_next(&c) >= 0 && c >= 0;) {
        char* other = nullptr;
        // ALSA allocates the name for the caller, so it is freed here after the comparison.
        if (c != card && snd_card_get_name(c, &other) >= 0 && other) {
            cardShared = cardShared || QString::fromUtf8(other) == cardName;
            free(other);
        }
    }

    AlsaPcmInfo info;
    // Uses the card's id instead of its number, as in "plughw:CARD=PCH,DEV=0", because numbers can
    // change when cards are added or removed. The plughw layer converts, so hardware without float
    // samples can still pass the float requirement.
    info.pcmName = QStringLiteral("plughw:CARD=%1,DEV=%2").arg(cardId).arg(device);
    info.flow = flow;
    info.card = card;
    info.device = device;
    info.friendlyName = uniqueEndpointName(pcmName, cardName, cardId, device, cardShared, pcmShared);
    return std::make_shared<AlsaPcmEndpoint>(info);
}

} // namespace vyr::platform
