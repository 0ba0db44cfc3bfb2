/*
 * Turns one audio endpoint into a device whose facts are read once and whose stream can be opened
 * and closed repeatedly. init() probes the endpoint through a temporary client and fills the name,
 * rate and buffer fields. start() activates a new client, settles the rate, lets the owning
 * combined device prepare and then sets m_running; stop() clears m_running before it tears that
 * client down. The event methods do nothing unless m_running is set. Endpoint errors mostly pass
 * through checkResult(), which logs or counts them depending on the thread, and reportCounters()
 * prints what was counted.
 */
#include "devices/WASAPIDevice.h"

#include "devices/WASAPICombinedDevice.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"
#include "platform/ProAudioThread.h"

#include <QDebug>

#include <algorithm>

using namespace vyr::platform;

namespace {

// init() offers these to the endpoint one by one. The mix rate is inserted separately, so it need
// not be listed here.
const uint32_t kCandidateRates[] = {44100, 48000, 88200, 96000, 192000};

// The 4 characters of a vendor or device number; anything but hex digits
// reads as 0.
uint32_t hexOrZero(const QString& text)
{
    if (text.isEmpty())
        return 0;
    uint32_t v = 0;
    // Each digit moves the value up by four bits: "1a2f" goes 1, 26, 418, 6703. The callers pass
    // at most 4 characters, so 32 bits are enough.
    for (QChar ch : text) {
        const ushort u = ch.unicode();
        uint32_t d;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else
            return 0;
        v = v * 16 + d;
    }
    return v;
}

QList<int> toList(const std::set<uint32_t>& values)
{
    QList<int> list;
    // The set is ordered, so the list comes out ascending and without duplicates.
    for (uint32_t v : values)
        list.append(int(v));
    return list;
}

} // namespace

WASAPIDevice::WASAPIDevice(AudioEndpointPtr endpoint) : m_endpoint(std::move(endpoint))
{
    // The result is dropped: after a failed init() the object still exists, but m_bufferSize stays
    // 0 and start() returns false.
    init();
}

WASAPIDevice::~WASAPIDevice()
{
    // The direction's destructor has stopped the stream; only the client is left.
    m_client.reset();
}

// Fills the fields step by step, so a failure part way keeps what was read before it: a device
// whose client cannot be activated still has its name, connected id and properties, but no
// channels or rates.
bool WASAPIDevice::init()
{
    if (m_endpoint)
        m_name = m_endpoint->friendlyName();
    if (!m_endpoint) {
        qWarning() << "WASAPI ( Line:" << 311 << "):" << "Audio->init() endpoint not retrieved";
        return false;
    }
    const AudioFlow flow = m_endpoint->flow();
    if (flow != AudioFlow::Render && flow != AudioFlow::Capture) {
        qWarning() << "WASAPI ( Line:" << 324 << "):" << "Audio->init() dataFlow not retrieved";
        return false;
    }
    // An output called "Speakers" becomes "Audio::Out::WASAPI::Speakers".
    m_qualifiedName = QString::fromLatin1(flow == AudioFlow::Render ? OutputPrefix : InputPrefix) + m_name;

    QString id;
    const int idResult = m_endpoint->connectedDeviceId(id);
    // An unreadable id does not end the setup: the cleared id just gives an empty TYPE and no
    // VENDOR or DEVICEID.
    if (idResult < 0) {
        qDebug() << "Failed" << idResult;
        id.clear();
    }
    m_connectedId = id;
    const ConnectedIdFields fields = parseConnectedDeviceId(id);
    setProperty(QStringLiteral("SUBSYSTEM"), QStringLiteral("WASAPI"));
    setProperty(QStringLiteral("TYPE"), fields.type);
    if (!fields.vendor.isEmpty()) {
        setProperty(QStringLiteral("VENDOR"), fields.vendor);
        setProperty(QStringLiteral("DEVICEID"), fields.device);
    }

    // This client serves the queries below and is released when init() returns; start() activates
    // its own.
    std::unique_ptr<AudioClient> client;
    if (failed(m_endpoint->activate(client))) {
        qWarning() << "WASAPI ( Line:" << 360 << "):" << "AudioIn->initFromDevice() client activation failed";
        return false;
    }
    AudioFormat mix;
    if (failed(client->getMixFormat(mix))) {
        qWarning() << "WASAPI ( Line:" << 372 << "):" << "AudioIn->initFromDevice() GetMixFormat failed";
        return false;
    }
    int64_t defaultPeriod = 0, minimumPeriod = 0;
    if (failed(client->getDevicePeriod(defaultPeriod, minimumPeriod))) {
        qWarning() << "WASAPI ( Line:" << 384 << "):" << "AudioIn->initFromDevice() GetDevicePeriod failed";
        return false;
    }

    m_sampleRate = mix.rate;
    m_channels = mix.channels;
    m_sampleRates.clear();
    m_sampleRates.insert(mix.rate);
    for (uint32_t candidate : kCandidateRates) {
        AudioFormat format = mix;
        format.rate = candidate;
        // A rate counts as accepted when exclusive mode takes it. Only an unsupported-format
        // answer leads to the shared-mode question, and there AudioFalse with a non-zero closest
        // adds that closest rate instead of the candidate. If 44100 is answered with 48000, then
        // 48000 is inserted, and the set absorbs it when it is already there. Any other exclusive
        // error leaves the rate out.
        const int exclusive = client->isFormatSupported(true, format, nullptr);
        if (exclusive == AudioOk) {
            m_sampleRates.insert(candidate);
        } else if (exclusive == AudioErrUnsupportedFormat) {
            uint32_t closest = 0;
            const int shared = client->isFormatSupported(false, format, &closest);
            if (shared == AudioOk)
                m_sampleRates.insert(candidate);
            else if (shared == AudioFalse && closest)
                m_sampleRates.insert(closest);
        }
    }

    m_bufferSizes.clear();
    // The period is in nanoseconds: 10000000 at 48000 Hz gives 480 frames. The division drops any
    // fraction of a frame.
    m_bufferSize = uint32_t(defaultPeriod * int64_t(m_sampleRate) / 1000000000LL);
    m_bufferSizes.insert(m_bufferSize);
    return true;
}

WASAPIDevice::ConnectedIdFields WASAPIDevice::parseConnectedDeviceId(const QString& id)
{
    ConnectedIdFields fields;
    const int marker = id.indexOf(QStringLiteral("\\\\?\\"));
    const int start = marker + 4; // 3 when the marker is missing
    const int end = id.indexOf(QLatin1Char('#'));
    // Negative when there is no '#' or it lies before start; the type is then everything from
    // start to the end.
    const int length = end - start;
    if (!id.isEmpty() && start <= id.size())
        fields.type = (length < 0 ? id.mid(start) : id.mid(start, length)).toUpper();

    // The search is case-sensitive, so only lower-case tags are found.
    int p = id.indexOf(QStringLiteral("vid_"));
    if (p < 0)
        p = id.indexOf(QStringLiteral("ven_"));
    if (p >= 0) {
        const uint32_t vendor = hexOrZero(id.mid(p + 4, 4));
        // The second number starts 13 characters after the tag: 4 for the tag, 4 digits, 1
        // separator and 4 for the next tag.
        const uint32_t device = hexOrZero(id.mid(p + 13, 4));
        // hexOrZero() gives 0 for malformed digits, so one bad number discards the pair.
        if (vendor && device) {
            fields.vendor = QStringLiteral("%1").arg(vendor, 4, 16, QLatin1Char('0'));
            fields.device = QStringLiteral("%1").arg(device, 4, 16, QLatin1Char('0'));
        }
    }
    return fields;
}

QString WASAPIDevice::getName() const
{
    return m_name;
}

QString WASAPIDevice::getQualifiedName() const
{
    return m_qualifiedName;
}

void WASAPIDevice::setQualifiedName(const QString& name)
{
    m_qualifiedName = name;
}

QString WASAPIDevice::getConnectedDeviceId() const
{
    return m_connectedId;
}

int WASAPIDevice::getNumChannels() const
{
    return m_channels;
}

int WASAPIDevice::getSampleRate() const
{
    return int(m_sampleRate);
}

int WASAPIDevice::getBufferSize() const
{
    return int(m_bufferSize);
}

QList<int> WASAPIDevice::getSampleRates() const
{
    return toList(m_sampleRates);
}

QList<int> WASAPIDevice::getBufferSizes() const
{
    return toList(m_bufferSizes);
}

bool WASAPIDevice::setSampleRate(int rate)
{
    if (rate == int(m_sampleRate))
        return true;
    // The sign is tested before the cast, which would turn a negative rate into a large positive
    // one.
    if (rate <= 0 || !m_sampleRates.count(uint32_t(rate)))
        return false;
    // A running stream is reopened at the new rate; a stopped one opens with
    // it at its next start.
    if (isRunning()) {
        stop();
        m_sampleRate = uint32_t(rate);
        // start() puts the mix rate into m_sampleRate when the endpoint refuses the chosen one, so
        // a stream that opened is a success only if the requested rate is still there.
        return start() && m_sampleRate == uint32_t(rate);
    }
    m_sampleRate = uint32_t(rate);
    return true;
}

bool WASAPIDevice::setBufferSize(int frames)
{
    if (frames == int(m_bufferSize))
        return true;
    if (frames <= 0 || !m_bufferSizes.count(uint32_t(frames)))
        return false;
    if (isRunning()) {
        // Only start() hands the buffer size to the client, so a running stream must be closed and
        // opened again to take a new one.
        stop();
        m_bufferSize = uint32_t(frames);
        start();
    } else {
        m_bufferSize = uint32_t(frames);
    }
    return true;
}

bool WASAPIDevice::isDefault() const
{
    return m_default.load();
}

void WASAPIDevice::setDefault(bool isDefault)
{
    m_default.store(isDefault);
}

void WASAPIDevice::attachTo(WASAPICombinedDevice* owner)
{
    std::lock_guard<std::mutex> guard(m_ownerLock);
    // The reference is weak: being attached does not keep the combined device alive.
    m_owner = owner;
}

WASAPICombinedDevice* WASAPIDevice::detachFrom(WASAPICombinedDevice* owner)
{
    std::lock_guard<std::mutex> guard(m_ownerLock);
    WASAPICombinedDevice* had = m_owner.get();
    // A caller that is no longer the owner must not undo a newer attachment, so a mismatch changes
    // nothing and the return value tells the caller who holds the device.
    if (had == owner)
        m_owner.reset();
    return had;
}

vyr::ref_ptr<WASAPICombinedDevice> WASAPIDevice::owner() const
{
    std::lock_guard<std::mutex> guard(m_ownerLock);
    // The counted reference keeps the combined device alive while the caller uses it, after the
    // lock is released.
    return m_owner.lock();
}

bool WASAPIDevice::checkResult(int code) const
{
    if (code >= 0)
        return true;
    // Logging could block the audio thread, so there the failure is only counted. lastFailure
    // keeps just the latest code, whatever the count.
    if (isRealtimeThread()) {
        m_counters.failedCalls.fetch_add(1, std::memory_order_relaxed);
        m_counters.lastFailure.store(code, std::memory_order_relaxed);
        return false;
    }
    qWarning().noquote() << "WASAPI ( Line:" << 110 << "):" << "Error:" << audioResultText(code);
    return false;
}

bool WASAPIDevice::start()
{
    // A running stream is left alone: replacing its client would pull it
    // from under the audio thread.
    if (isRunning())
        return true;
    if (!m_endpoint)
        return false;
    std::unique_ptr<AudioClient> client;
    if (failed(m_endpoint->activate(client)))
        return false;
    m_client = std::move(client);

    int64_t defaultPeriod = 0, minimumPeriod = 0;
    AudioFormat format;
    // A stream is never opened with a format that could not be read.
    if (failed(m_client->getDevicePeriod(defaultPeriod, minimumPeriod))
        || failed(m_client->getMixFormat(format)))
        return false;
    const uint32_t mixRate = format.rate;
    format.rate = m_sampleRate;
    uint32_t closest = 0;
    const int exclusive = m_client->isFormatSupported(true, format, nullptr);
    const int shared = m_client->isFormatSupported(false, format, &closest);
    // The chosen rate is given up only when both modes answer with an error; a shared answer
    // naming a closest rate is not negative and passes. On a refusal the list shrinks to the mix
    // rate, so later setSampleRate() calls cannot pick a refused rate again.
    if (exclusive < 0 && shared < 0) {
        format.rate = mixRate;
        m_sampleRate = mixRate;
        m_sampleRates.clear();
        m_sampleRates.insert(mixRate);
    }
    // A zero rate would divide by zero below; a zero buffer size is what a failed init() leaves
    // behind.
    if (format.rate == 0 || m_bufferSize == 0)
        return false;
    // Rounded up, so that the endpoint's truncation gives back m_bufferSize.
    const int64_t periodNs = (int64_t(m_bufferSize) * 1000000000LL + format.rate - 1) / format.rate;
    // For 512 frames at 48000 Hz periodNs is 10666667; 10666666 would truncate back to 511 frames.
    if (failed(m_client->initialize(format, periodNs))) {
        qWarning() << "WASAPI ( Line:" << 263 << "):"
                   << "AudioOut->start() _audioClient->Initialize(AUDCLNT_SHAREMODE_SHARED) FAILED.";
        return false;
    }
    // The audio thread waits on the client's descriptors, so a stream without one could not be
    // driven.
    if (m_client->pollDescriptorCount() <= 0) {
        checkResult(AudioErrNoEvent);
        return false;
    }
    uint32_t bufferFrames = 0;
    if (failed(m_client->getBufferSize(bufferFrames)))
        return false;
    // Both values must be stored before prepareStream() and before m_running, since readers take
    // them as describing the running stream.
    m_streamChannels.store(format.channels, std::memory_order_release);
    m_streamBufferFrames.store(bufferFrames, std::memory_order_release);
    // The owner sizes its buffers for this stream before the audio thread
    // may see it running.
    if (vyr::ref_ptr<WASAPICombinedDevice> o = owner())
        if (!o->prepareStream(this))
            return false;
    const bool ok = startStream();
    m_running.store(ok, std::memory_order_release);
    return ok;
}

void WASAPIDevice::stop()
{
    if (!isRunning())
        return;
    vyr::ref_ptr<WASAPICombinedDevice> o = owner();
    // Holding the busy counter keeps the audio thread out of the client during the teardown. If it
    // cannot be had, the stream stays running and untouched.
    if (o && !o->acquireBusy()) {
        qWarning().noquote() << logTag() << "( Line:" << __LINE__ << "):" << m_qualifiedName
                             << "not stopped: the audio thread did not yield";
        return;
    }
    // Cleared first, so that once the counter is released the audio thread finds the device
    // stopped and does not reach for the client.
    m_running.store(false, std::memory_order_release);
    stopStream();
    // The client's count ends with it, so it is carried over here to keep the total in
    // reportCounters() from falling.
    if (m_client)
        m_counters.xrunsBefore.fetch_add(m_client->xrunCount(), std::memory_order_relaxed);
    m_client.reset();
    if (o)
        o->releaseBusy();
}

int WASAPIDevice::eventDescriptors(pollfd* fds, int space) const noexcept
{
    if (!isRunning() || !m_client)
        return 0;
    return m_client->pollDescriptors(fds, space);
}

bool WASAPIDevice::eventSignalled(pollfd* fds, int count) noexcept
{
    return isRunning() && m_client && m_client->pollSignalled(fds, count);
}

bool WASAPIDevice::takeDuePeriod() noexcept
{
    return isRunning() && m_client && m_client->takeDuePeriod();
}

void WASAPIDevice::reportCounters()
{
    // Returns the growth since the last report and remembers the new total, so a message appears
    // only when its counter has moved.
    auto delta = [](uint64_t now, uint64_t& seen) {
        const uint64_t d = now - seen;
        seen = now;
        return d;
    };
    const char* tag = logTag();
    if (uint64_t n = delta(m_counters.zeroBuffer.load(), m_reported.zeroBuffer))
        qWarning().noquote() << tag << "( Line:" << 113 << "):" << "Got 0 sized buffer ?!" << "x" << n;
    if (uint64_t n = delta(m_counters.lackOfSpace.load(), m_reported.lackOfSpace))
        qWarning().noquote() << tag << "( Line:" << 119 << "):" << "Lack of buffer space" << "x" << n;
    if (uint64_t n = delta(m_counters.failedCalls.load(), m_reported.failedCalls))
        qWarning().noquote() << "WASAPI ( Line:" << 110 << "):" << "Error:"
                             << audioResultText(m_counters.lastFailure.load()) << "x" << n;
    if (uint64_t n = delta(m_counters.framesDropped.load(), m_reported.framesDropped))
        qWarning().noquote() << tag << ":" << n << "captured frames did not fit the input buffers";
    // Closed streams plus the open one: 3 before and 2 now make 5, and after a stop() the 5 sits
    // in xrunsBefore alone.
    uint64_t xruns = m_counters.xrunsBefore.load();
    if (isRunning() && m_client)
        xruns += m_client->xrunCount();
    if (uint64_t n = delta(xruns, m_reported.xruns))
        qWarning().noquote() << tag << ":" << m_qualifiedName << "recovered from" << n
                             << (m_endpoint && m_endpoint->flow() == AudioFlow::Render ? "underruns" : "overruns");
    // The null device also knows when the audio side was away for its late
    // periods (debug lines): a test that watched the machine meanwhile
    // looks at what held it in those stretches.
    const AudioEndpoint* endpoint = m_endpoint.get();
    // An endpoint renamed by the enumerator is wrapped, so the wrapper is taken off before the
    // null device can be recognised.
    if (const auto* listed = dynamic_cast<const ListedAudioEndpoint*>(endpoint))
        endpoint = listed->inner().get();
    if (const auto* null = dynamic_cast<const NullAudioEndpoint*>(endpoint)) {
        const NullAudioStats& stats = null->stats();
        const uint64_t seen = stats.lateWindows.load(std::memory_order_acquire);
        // Only the last LateWindows entries are still held. If that were 16, with 20 seen, reading
        // would start at 4, or later if those were already reported.
        const uint64_t kept = seen > stats.LateWindows ? seen - stats.LateWindows : 0;
        for (uint64_t i = std::max(m_reported.lateWindows, kept); i < seen; ++i) {
            NullLateWindow w;
            if (stats.lateWindow(i, w))
                qDebug().noquote() << tag << ":" << m_qualifiedName
                                   << QStringLiteral("played %1 late: the audio side was away from %2 s to %3 s")
                                          .arg(w.periods == 1 ? QStringLiteral("a period")
                                                              : QStringLiteral("%1 periods").arg(w.periods))
                                          .arg(double(w.fromNs) * 1e-9, 0, 'f', 6)
                                          .arg(double(w.toNs) * 1e-9, 0, 'f', 6);
        }
        m_reported.lateWindows = seen;
    }
}
