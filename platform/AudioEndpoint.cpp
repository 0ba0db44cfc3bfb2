/*
 * Turns audio result codes into text and chooses the default endpoint for a flow. The choice rests
 * on a trial opening of ALSA's "default" PCM; if that fails, a null endpoint of the same flow
 * takes its place, so callers need not handle a missing device.
 */
#include "platform/AudioEndpoint.h"

#include "platform/AlsaPcmEndpoint.h"
#include "platform/NullAudioEndpoint.h"

#include <alsa/asoundlib.h>

namespace vyr::platform {

QString audioResultText(int code)
{
    switch (code) {
    case AudioOk: return QStringLiteral("S_OK");
    case AudioFalse: return QStringLiteral("S_FALSE");
    case AudioErrNotInitialized: return QStringLiteral("AUDIO_E_NOT_INITIALIZED");
    case AudioErrAlreadyInitialized: return QStringLiteral("AUDIO_E_ALREADY_INITIALIZED");
    case AudioErrWrongEndpointType: return QStringLiteral("AUDIO_E_WRONG_ENDPOINT_TYPE");
    case AudioErrDeviceInvalidated: return QStringLiteral("AUDIO_E_DEVICE_INVALIDATED");
    case AudioErrNotStopped: return QStringLiteral("AUDIO_E_NOT_STOPPED");
    case AudioErrBufferTooLarge: return QStringLiteral("AUDIO_E_BUFFER_TOO_LARGE");
    case AudioErrOutOfOrder: return QStringLiteral("AUDIO_E_OUT_OF_ORDER");
    case AudioErrUnsupportedFormat: return QStringLiteral("AUDIO_E_UNSUPPORTED_FORMAT");
    case AudioErrInvalidSize: return QStringLiteral("AUDIO_E_INVALID_SIZE");
    case AudioErrDeviceInUse: return QStringLiteral("AUDIO_E_DEVICE_IN_USE");
    case AudioErrNotFloat: return QStringLiteral("AUDIO_E_NOT_FLOAT: the device does not take 32-bit float samples");
    case AudioErrNoEvent: return QStringLiteral("AUDIO_E_NO_EVENT");
    // Codes without a name of their own go on to the range test: -16 gets the system's text for a
    // busy device, while 5 or -70000 ends as unknown.
    default: break;
    }
    // ALSA's codes are -errno values and ALSA's own extensions; both have text.
    if (code < 0 && code > -0x10000)
        return QString::fromUtf8(snd_strerror(code));
    return QStringLiteral("UNKNOWN ERROR");
}

AudioEndpointPtr openDefaultAudioEndpoint(AudioFlow flow)
{
    // Needed before the trial, since a failed one would otherwise report its errors before any
    // endpoint's constructor had installed the handler.
    AlsaPcmEndpoint::installErrorHandler();
    snd_pcm_t* pcm = nullptr;
    const snd_pcm_stream_t stream =
        flow == AudioFlow::Render ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    // Non-blocking, so a device in use fails at once instead of holding up the caller, and also
    // leads to the null endpoint.
    if (snd_pcm_open(&pcm, "default", stream, SND_PCM_NONBLOCK) >= 0) {
        // Closed before the endpoint is made: a handle kept here could block a later opening of an
        // exclusive device.
        snd_pcm_close(pcm);
        AlsaPcmInfo info;
        info.pcmName = QStringLiteral("default");
        info.flow = flow;
        info.friendlyName = QStringLiteral("Default");
        return std::make_shared<AlsaPcmEndpoint>(info);
    }
    NullAudioConfig config;
    config.flow = flow;
    // Nobody listens to the null device: while the program is silent it
    // need not wake a hundred times a second to play nothing.
    config.silentPeriodsPerWake = 10;
    return std::make_shared<NullAudioEndpoint>(config);
}

} // namespace vyr::platform
