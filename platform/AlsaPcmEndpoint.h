#pragma once
// An audio endpoint over an ALSA PCM. The stream is opened non-blocking with
// interleaved 32-bit float samples (refused when the PCM cannot give them),
// two periods of buffer, and the PCM's poll descriptors as the period event;
// the free space of a render stream is ALSA's avail, and under- and overruns
// are recovered on the spot and counted.
//
//   auto out = AlsaPcmEndpoint::forCardDevice(1, 0, AudioFlow::Render);
//   AlsaPcmInfo info{"vesklin_test", AudioFlow::Render};
//   info.configFile = "/tmp/asound.conf";   // look the PCM up there only
//
// Construction reads what it needs once; the object is then immutable and
// may be shared between threads.

#include "platform/AudioEndpoint.h"

namespace vyr::platform {

struct AlsaPcmInfo
{
    QString pcmName;                  // "default", "plughw:CARD=PCH,DEV=0", ...
    AudioFlow flow = AudioFlow::Render;
    int card = -1;                    // the card behind the PCM, when there is one
    int device = -1;
    QString friendlyName;             // empty: made from the card, else the PCM name
    QString configFile;               // non-empty: an ALSA configuration of our own
};

class AlsaPcmEndpoint : public AudioEndpoint
{
public:
    explicit AlsaPcmEndpoint(AlsaPcmInfo info);
    ~AlsaPcmEndpoint() override;

    // The endpoint of one PCM device of a card ("plughw:CARD=<id>,DEV=<n>"),
    // named so that the name is unique: null when the card cannot be read.
    static std::shared_ptr<AlsaPcmEndpoint> forCardDevice(int card, int device, AudioFlow flow);

    // "<pcm name> (<card name>)"; the card's id is added when another card
    // has the same name, the device number when another device of the card
    // has the same PCM name.
    static QString uniqueEndpointName(const QString& pcmName, const QString& cardName,
                                      const QString& cardId, int device,
                                      bool cardNameShared, bool pcmNameShared);

    // The connected-device id of a card, from sysfs under sysRoot ("/sys"):
    // "{2}.\\?\usb#vid_1a2b&pid_3c4d&mi_00#<cardId>" for USB cards,
    // "{2}.\\?\pci#ven_8086&dev_a348#<cardId>" for PCI ones,
    // "{2}.\\?\<bus>#<cardId>" for others; empty when the card is not there.
    static QString connectedIdFromSysfs(const QString& sysRoot, int card, const QString& cardId);

    AudioFlow flow() const override { return m_info.flow; }
    QString friendlyName() const override { return m_name; }
    int connectedDeviceId(QString& id) const override;
    int activate(std::unique_ptr<AudioClient>& client) override;

    const AlsaPcmInfo& info() const noexcept { return m_info; }

    // Routes ALSA's own error messages to the debug log (silent on the
    // audio thread). Called by every constructor; harmless to repeat.
    static void installErrorHandler();

    struct Config;

private:
    AlsaPcmInfo m_info;
    QString m_name;
    QString m_connectedId;
    int m_connectedIdResult = 0;
    std::shared_ptr<Config> m_config;
};

} // namespace vyr::platform
