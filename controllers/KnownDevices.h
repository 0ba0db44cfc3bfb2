#pragma once
// The controller models the program knows by make ("KnownMIDIDevices.xml":
// how a model is recognised, by its answer to an identity request or by
// words in its port's name) and the device-info file of each model (set-up
// messages, named controls, jog tuning, translator plug-in).
//
//   KnownDevices known;
//   known.setDeviceInfoFolder(assignmentFolder + "/DeviceInfoFiles/");
//   known.readKnownDevices(assignmentFolder + "/KnownMIDIDevices.xml");
//   if (known.matchDriverName(port, "MyCtrl MIDI 1") && known.loadDeviceInfo(port))
//       device->setDeviceInfo(known.midiDeviceInfo(out, translatorFolder));
//
// Threads: reading and the info on the analysing thread (main or rescan),
// serialised by the handler; matchIdRequestAnswer on the MIDI input thread
// while the analysis waits. A mutex keeps the lists whole for both.

#include "controllers/MIDIDeviceInfo.h"

#include <QDomElement>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

struct KnownMIDIDevice
{
    QString name;
    QString idRequestAnswer;
    QString driverNameContains;
    QString deviceInfo;
};

// One set-up message of a device-info file (kind as MIDIMessageTextKind).
struct DeviceInfoMessage
{
    int32_t kind = MIDIMessageTextKind::SystemExclusive;
    QString text;
};

// One named message of a device-info file.
struct DeviceMIDIMessage
{
    int32_t isInput = 1;
    int32_t type = 0; // MIDIControlKind
    QString name;
    QString defSetup;
    int32_t index = -1;
    int32_t channel = -1;
    int32_t feedbackIndex = -1;
    int32_t deck = 0;
};

// A list is absent when the file has no element of its name.
struct DeviceInfo
{
    std::optional<QVector<DeviceInfoMessage>> initMessages;
    std::optional<QVector<DeviceInfoMessage>> releaseMessages;
    std::optional<QVector<DeviceInfoMessage>> syncMessages;
    std::optional<QVector<DeviceMIDIMessage>> learnIgnoreMessages;
    std::optional<QVector<DeviceMIDIMessage>> inputMessages;
    std::optional<QVector<DeviceMIDIMessage>> outputMessages;
    int32_t wheelStoppedTime = -1;
    int32_t platterSpeedTolerance = -1;
    QString translatorDLL;
};

class KnownDevices
{
public:
    static constexpr const char* KnownDevicesFileName = "KnownMIDIDevices.xml";

    // A port was recognised as device: (port, model name). The handler gives
    // the port its unique display name from it.
    using Identified = std::function<void(int32_t port, const QString& name)>;
    void setIdentifiedHandler(Identified handler);
    void setDeviceInfoFolder(const QString& folder);

    bool readKnownDevices(const QString& path);
    QVector<KnownMIDIDevice> knownDevices() const;
    QStringList idRequests() const;

    // answer: the bytes after F0, the closing F7 included.
    bool matchIdRequestAnswer(int32_t port, const uint8_t* answer, int32_t count);
    bool matchDriverName(int32_t port, const QString& portName);
    std::optional<KnownMIDIDevice> identifiedDevice(int32_t port) const;
    void forgetIdentifiedDevices();

    // True when the port's model info is held; false when the port has no
    // model, the model no file, or the file could not be read.
    bool loadDeviceInfo(int32_t port);
    bool readDeviceInfo(const QString& path);
    DeviceInfo deviceInfo() const;
    int32_t deviceInfoIndex() const;
    static DeviceMIDIMessage parseDeviceMIDIMessage(const QDomElement& element, int32_t isInput);

    // The held info as the MIDI device takes it.
    MIDIDeviceInfo midiDeviceInfo(const vyrMidiOutDevicePtr& output, const QString& translatorFolder) const;

    // A pattern ("7E ?? 06 02") against an answer; matching terms
    // ("MyCtrl+MIDI+!Out") against a port name.
    static bool answerMatches(const QString& pattern, const uint8_t* answer, int32_t count);
    static bool driverNameMatches(const QString& terms, const QString& portName);

private:
    void identify(int32_t port, const KnownMIDIDevice& device);

    mutable std::mutex m_mutex;
    QVector<KnownMIDIDevice> m_known;
    QStringList m_idRequests;
    QMap<int32_t, KnownMIDIDevice> m_identified;
    DeviceInfo m_info;
    int32_t m_infoIndex = -1;
    QString m_infoFolder;
    Identified m_onIdentified;
};
