#pragma once
// Our audio endpoint layer: what the device classes need of a sound card
// output or input, with two backends, ALSA PCM (AlsaPcmEndpoint) and the
// in-process null device (NullAudioEndpoint).
//
//   AudioEndpointPtr ep = openDefaultAudioEndpoint(AudioFlow::Render);
//   std::unique_ptr<AudioClient> client;
//   if (ep->activate(client) == AudioOk) client->getMixFormat(format);
//
// An AudioEndpoint is the identity of one endpoint (name, direction, the
// hardware behind it); it is immutable after construction and safe to share.
// An AudioClient is one activation of it: the control side sets it up
// (mix format, format checks, initialize, startStream), the audio thread then
// runs the transfer and event calls, and the control side stops and destroys
// it again. A client is not safe to use from two threads at once; the owner
// keeps the audio thread out while it starts, stops or destroys a client.
// The transfer and event calls never allocate, lock, log or block.
//
// Samples are always 32-bit float, interleaved inside the endpoint's buffer.
// Results are 0 on success, AudioFalse for "success, but see the closest
// match", and negative codes for failures: -errno values (as ALSA returns
// them) or the AudioErr codes below. audioResultText names any of them.

#include <QString>

#include <poll.h>

#include <cstdint>
#include <memory>

namespace vyr::platform {

enum class AudioFlow : int { Render = 0, Capture = 1 };

constexpr int AudioOk = 0;
constexpr int AudioFalse = 1;

enum AudioError : int {
    AudioErrNotInitialized = -0x10001,
    AudioErrAlreadyInitialized = -0x10002,
    AudioErrWrongEndpointType = -0x10003,
    AudioErrDeviceInvalidated = -0x10004,
    AudioErrNotStopped = -0x10005,
    AudioErrBufferTooLarge = -0x10006,
    AudioErrOutOfOrder = -0x10007,
    AudioErrUnsupportedFormat = -0x10008,
    AudioErrInvalidSize = -0x10009,
    AudioErrDeviceInUse = -0x1000A,
    AudioErrNotFloat = -0x1000B,
    AudioErrNoEvent = -0x1000C,
};

// Capture packet flags.
constexpr uint32_t AudioBufferSilent = 0x2;

struct AudioFormat
{
    int channels = 0;
    uint32_t rate = 0;
};

// Text for a result code, for log lines ("AUDIO_E_UNSUPPORTED_FORMAT",
// ALSA's text for -errno values, "UNKNOWN ERROR" otherwise).
QString audioResultText(int code);

class AudioClient
{
public:
    virtual ~AudioClient() = default;

    // Control side, before the stream runs.
    virtual int getMixFormat(AudioFormat& format) = 0;
    // The endpoint's default and minimum period, in nanoseconds, rounded up so
    // that period * rate / 1e9, truncated, gives back whole period frames.
    virtual int getDevicePeriod(int64_t& defaultNs, int64_t& minimumNs) = 0;
    // exclusive: the hardware takes the rate as it is; shared: the rate may
    // be converted. A shared check that fails may give AudioFalse with the
    // closest rate it would take.
    virtual int isFormatSupported(bool exclusive, const AudioFormat& format,
                                  uint32_t* closestRate) = 0;
    // Sets the stream up: periods of periodNs, events once per period.
    virtual int initialize(const AudioFormat& format, int64_t periodNs) = 0;
    virtual int startStream() = 0;
    virtual int stopStream() = 0;

    // Audio thread, between startStream and stopStream.
    virtual int getBufferSize(uint32_t& frames) = 0;
    // Render: frames queued and not yet played. Capture: frames waiting.
    virtual int getCurrentPadding(uint32_t& frames) = 0;
    virtual int getBuffer(uint32_t frames, float*& data) = 0;
    virtual int releaseBuffer(uint32_t frames) = 0;
    virtual int getNextPacketSize(uint32_t& frames) = 0;
    virtual int getCaptureBuffer(float*& data, uint32_t& frames, uint32_t& flags) = 0;
    virtual int releaseCaptureBuffer(uint32_t frames) = 0;

    // The period event as poll descriptors (valid after initialize). After a
    // poll, pollSignalled tells whether the event fired and consumes it.
    virtual int pollDescriptorCount() const = 0;
    virtual int pollDescriptors(pollfd* fds, int space) const = 0;
    virtual bool pollSignalled(pollfd* fds, int count) = 0;
    // A period that is already due, taken without a poll: a stream that
    // serves late periods back to back owes them. The event stays raised
    // for those who poll, and may then report nothing.
    virtual bool takeDuePeriod() noexcept { return false; }

    // Under- and overruns recovered so far; readable from any thread.
    virtual uint64_t xrunCount() const = 0;
};

class AudioEndpoint
{
public:
    virtual ~AudioEndpoint() = default;
    virtual AudioFlow flow() const = 0;
    virtual QString friendlyName() const = 0;
    // The id of the hardware behind the endpoint, in the form
    // "{2}.\\?\usb#vid_1a2b&pid_3c4d&mi_00#<card>"; a negative code when unknown.
    virtual int connectedDeviceId(QString& id) const = 0;
    virtual int activate(std::unique_ptr<AudioClient>& client) = 0;
};

using AudioEndpointPtr = std::shared_ptr<AudioEndpoint>;

// The system's default endpoint of a direction: ALSA's "default" PCM when it
// opens, the null device otherwise, so the program always has a device.
AudioEndpointPtr openDefaultAudioEndpoint(AudioFlow flow);

} // namespace vyr::platform
