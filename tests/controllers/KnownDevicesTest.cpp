// Recognising controller models from the known-devices file and reading
// their device-info files.
#include "controllers/KnownDevices.h"
#include "controllers/MIDIDevice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>
#include <vector>

namespace {

// Truncating lets a test replace a file with a shorter one and leave nothing of the old text
// behind. The file is closed when f goes out of scope, so the bytes are on disk before a reader
// opens it. A failed open ends only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Takes a whole message for readability but hands over the part after F0, as the matcher expects.
// F0 7E 00 F7 is passed as the three bytes 7E 00 F7, so the closing F7 is still counted.
bool matches(const char* pattern, std::vector<uint8_t> answerWithF0)
{
    return KnownDevices::answerMatches(QString::fromLatin1(pattern), answerWithF0.data() + 1,
                                       int32_t(answerWithF0.size()) - 1);
}

// Each test starts with a known-devices file already read. It holds one device inside a group, one
// outside with both an answer pattern and a driver name pattern, and one with only a name. The
// device-info files are left to the tests that need them, in the folder set here.
class KnownDevicesTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    KnownDevices known;
    std::vector<std::pair<int32_t, QString>> identified;

    void SetUp() override
    {
        QDir().mkpath(dir.filePath("DeviceInfoFiles"));
        known.setDeviceInfoFolder(dir.filePath("DeviceInfoFiles"));
        // Each identification is noted with its port, so tests can check that the handler was told
        // as well as what was stored.
        known.setIdentifiedHandler([this](int32_t port, const QString& name) { identified.emplace_back(port, name); });
        writeFile(dir.filePath("KnownMIDIDevices.xml"),
                  "<!DOCTYPE Devices><Devices><IdRequest message=\"7E 7F 06 01\"/><IdRequest message=\"7E\"/>"
                  "<Group><Device name=\"Mixer One\" IdRequestAnswer=\"7E ?? 06 02\" deviceInfo=\"One.xml\"/></Group>"
                  "<Device name=\"Mixer Two\" IdRequestAnswer=\"7E 00 06\" DriverNameContains=\"Controller+!Out\""
                  " deviceInfo=\"Two.xml\"/><Device name=\"Bare\"/></Devices>");
        ASSERT_TRUE(known.readKnownDevices(dir.filePath("KnownMIDIDevices.xml")));
    }
};

TEST_F(KnownDevicesTest, ReadsRequestsAndDevicesInFileOrder)
{
    // The fixture also has a request of the single byte "7E", which does not make it into the
    // list.
    EXPECT_EQ(known.idRequests(), QStringList{"7E 7F 06 01"});
    const QVector<KnownMIDIDevice> devices = known.knownDevices();
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].name, "Mixer One");
    EXPECT_EQ(devices[1].driverNameContains, "Controller+!Out");
    // A missing attribute reads as an empty string, and the device is still listed.
    EXPECT_EQ(devices[2].deviceInfo, "");

    // A failed read also drops what an earlier read had filled in, so no stale devices remain to
    // be matched.
    EXPECT_FALSE(known.readKnownDevices(dir.filePath("Missing.xml")));
    EXPECT_TRUE(known.knownDevices().isEmpty());
    EXPECT_TRUE(known.idRequests().isEmpty());
}

TEST_F(KnownDevicesTest, AnswerPatternsMatchByteForByte)
{
    EXPECT_TRUE(matches("7E ?? 06 02", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x41, 0xF7}));
    EXPECT_TRUE(matches("7e ?? 06 02", {0xF0, 0x7E, 0x55, 0x06, 0x02, 0xF7}));
    // The answer ends while the pattern still wants 06 02, so a short answer is no match.
    EXPECT_FALSE(matches("7E ?? 06 02", {0xF0, 0x7E, 0x00, 0xF7}));
    EXPECT_FALSE(matches("7E ?? 06 02", {0xF0, 0x7E, 0x00, 0x06, 0x03, 0xF7}));
    EXPECT_FALSE(matches("7E ZZ 06", {0xF0, 0x7E, 0x00, 0x06, 0xF7}));
    EXPECT_FALSE(matches("7", {0xF0, 0x07, 0xF7}));
}

TEST_F(KnownDevicesTest, FirstMatchingDeviceWinsAndIsRecorded)
{
    // Both patterns fit: the first in file order wins.
    const uint8_t answer[] = {0x7E, 0x00, 0x06, 0x02, 0xF7};
    // The length of 5 includes the closing F7. Mixer Two's shorter pattern 7E 00 06 fits these
    // bytes as well.
    ASSERT_TRUE(known.matchIdRequestAnswer(3, answer, 5));
    EXPECT_EQ(known.identifiedDevice(3)->name, "Mixer One");
    EXPECT_EQ(identified, (std::vector<std::pair<int32_t, QString>>{{3, "Mixer One"}}));
    const uint8_t other[] = {0x7D, 0x00, 0xF7};
    // An answer that fits no pattern leaves the port without an entry.
    EXPECT_FALSE(known.matchIdRequestAnswer(4, other, 3));
    EXPECT_FALSE(known.identifiedDevice(4).has_value());
}

TEST_F(KnownDevicesTest, DriverNameTermsRequireAndExcludeWords)
{
    // Terms are joined by + and each must occur in the port name, in any letter case. A term
    // starting with ! must not occur, so "controller in" passes and "Controller OUT" fails.
    EXPECT_TRUE(KnownDevices::driverNameMatches("Controller+!Out", "controller in"));
    EXPECT_FALSE(KnownDevices::driverNameMatches("Controller+!Out", "Controller OUT"));
    EXPECT_TRUE(KnownDevices::driverNameMatches("MyCtrl+MIDI+!Out", "myctrl midi 1"));
    EXPECT_FALSE(KnownDevices::driverNameMatches("MyCtrl+MIDI", "MyCtrl 1"));
    // "xa" has no b and still matches: a term that follows an empty one is not required. An
    // entirely empty pattern matches nothing, so devices without the attribute are never picked by
    // name.
    EXPECT_TRUE(KnownDevices::driverNameMatches("A++B", "xa"));
    EXPECT_FALSE(KnownDevices::driverNameMatches("", "anything"));
    ASSERT_TRUE(known.matchDriverName(1, "Controller In"));
    EXPECT_EQ(known.identifiedDevice(1)->name, "Mixer Two");
    EXPECT_FALSE(known.matchDriverName(2, "Controller Out"));
}

TEST_F(KnownDevicesTest, DeviceInfoListsToleranceAndSwitchingPorts)
{
    // The file mixes message kinds, nests one Sysex inside another element, repeats
    // WheelStoppedTime and gives a FeedbackIndex that is no number, so that each reading rule
    // below has something to show.
    writeFile(dir.filePath("DeviceInfoFiles/One.xml"),
              "<!DOCTYPE DeviceInfo><DeviceInfo>"
              "<InitialisationMessage><CC>00 07 7F</CC><Sysex>7E 7F 06 01</Sysex><x><Sysex>01</Sysex></x>"
              "</InitialisationMessage>"
              "<ReleaseMessage><Sysex>02</Sysex><CC>01 02 03</CC></ReleaseMessage>"
              "<InputMIDIMessage MsgType=\"Note\" Name=\"Play\" Index=\"36\" Channel=\"2\" FeedbackIndex=\"x\""
              " Deck=\"Right\"/><OutputMIDIMessage MsgType=\"Text\" Name=\"Display\"/>"
              "<WheelStoppedTime time=\"250\"/><WheelStoppedTime time=\"9\"/>"
              "<PlatterSpeedTolerance tolerance=\"HIGH\"/><TranslatorDLL name=\"One.dll\"/></DeviceInfo>");
    writeFile(dir.filePath("DeviceInfoFiles/Two.xml"),
              "<DeviceInfo><InitialisationMessage/><PlatterSpeedTolerance tolerance=\"low\"/></DeviceInfo>");
    // Port 0 is identified by its answer and port 1 by its driver name. loadDeviceInfo finds the
    // file through the identified device, so both must come before it.
    const uint8_t answer[] = {0x7E, 0x00, 0x06, 0x02, 0xF7};
    ASSERT_TRUE(known.matchIdRequestAnswer(0, answer, 5));
    ASSERT_TRUE(known.matchDriverName(1, "Controller In"));

    ASSERT_TRUE(known.loadDeviceInfo(0));
    DeviceInfo info = known.deviceInfo();
    ASSERT_TRUE(info.initMessages.has_value());
    // The nested Sysex counts too. The system exclusive messages come first and the control change
    // last, although the CC element is first in the file.
    ASSERT_EQ(info.initMessages->size(), 3);
    EXPECT_EQ((*info.initMessages)[0].text, "7E 7F 06 01");
    EXPECT_EQ((*info.initMessages)[1].text, "01");
    EXPECT_EQ((*info.initMessages)[2].kind, MIDIMessageTextKind::ControlChange);
    ASSERT_TRUE(info.releaseMessages.has_value());
    // Release messages are ordered the other way round: the control change leads although the
    // Sysex stands before it in the file.
    EXPECT_EQ((*info.releaseMessages)[0].text, "01 02 03");
    // An element the file does not have leaves the list unset, which differs from an element that
    // is present but empty, as port 1 shows below.
    EXPECT_FALSE(info.syncMessages.has_value());
    EXPECT_FALSE(info.learnIgnoreMessages.has_value());
    ASSERT_TRUE(info.inputMessages.has_value());
    const DeviceMIDIMessage play = (*info.inputMessages)[0];
    EXPECT_EQ(play.type, 1);
    EXPECT_EQ(play.index, 36);
    EXPECT_EQ(play.channel, 2);
    // The text "x" is no number and gives 0, while an Index that is missing altogether gives -1,
    // as on the output message below.
    EXPECT_EQ(play.feedbackIndex, 0);
    EXPECT_EQ(play.deck, 2);
    EXPECT_EQ((*info.outputMessages)[0].isInput, 0);
    EXPECT_EQ((*info.outputMessages)[0].index, -1);
    // The first WheelStoppedTime wins, so the later 9 is ignored.
    EXPECT_EQ(info.wheelStoppedTime, 250);
    // The level is read in any letter case: low is 0, high is 2 and very high is 3.
    EXPECT_EQ(info.platterSpeedTolerance, 2);
    EXPECT_EQ(info.translatorDLL, "One.dll");
    // The conversion to the device's own description works on the info loaded last and needs no
    // open output port for it.
    const MIDIDeviceInfo midi = known.midiDeviceInfo(vyrMidiOutDevicePtr(), "/t");
    EXPECT_EQ(midi.initMessages.size(), 3);
    EXPECT_EQ(midi.inputControls[0].outputIndex, 0);
    EXPECT_EQ(midi.translatorPath, "One.dll");

    // Switching ports reads the other model's file, and back again.
    ASSERT_TRUE(known.loadDeviceInfo(1));
    info = known.deviceInfo();
    ASSERT_TRUE(info.initMessages.has_value());
    EXPECT_TRUE(info.initMessages->isEmpty());
    EXPECT_EQ(info.platterSpeedTolerance, 0);
    EXPECT_EQ(known.deviceInfoIndex(), 1);
    // The file changes while port 1's info is loaded, so the new tolerance of 3 proves that going
    // back to port 0 reads the disk again and does not reuse the first result.
    writeFile(dir.filePath("DeviceInfoFiles/One.xml"), "<DeviceInfo><PlatterSpeedTolerance tolerance=\"Very High\"/></DeviceInfo>");
    ASSERT_TRUE(known.loadDeviceInfo(0));
    EXPECT_EQ(known.deviceInfo().platterSpeedTolerance, 3);
    // No device was identified on port 5, and -1 is no port, so there is no file to look for.
    EXPECT_FALSE(known.loadDeviceInfo(5));
    EXPECT_FALSE(known.loadDeviceInfo(-1));
}

TEST_F(KnownDevicesTest, AnotherModelOnTheSamePortAfterARescanGetsItsOwnInfo)
{
    writeFile(dir.filePath("DeviceInfoFiles/One.xml"),
              "<DeviceInfo><InitialisationMessage><Sysex>7E 01</Sysex></InitialisationMessage>"
              "<WheelStoppedTime time=\"250\"/><PlatterSpeedTolerance tolerance=\"High\"/>"
              "<TranslatorDLL name=\"One.so\"/></DeviceInfo>");
    writeFile(dir.filePath("DeviceInfoFiles/Two.xml"),
              "<DeviceInfo><InitialisationMessage><CC>B0 07 7F</CC></InitialisationMessage>"
              "<PlatterSpeedTolerance tolerance=\"Low\"/></DeviceInfo>");
    // One pass of the loop: the model found on port 0 and the values its own file must give.
    struct Scan
    {
        const char* model;
        const char* init;
        int32_t wheelStoppedTime;
        int32_t tolerance;
        const char* plugin;
    };
    // The first scan finds one model on port 0, the next the other in its
    // place, then the first again.
    const Scan scans[] = {{"Mixer One", "7E 01", 250, 2, "One.so"},
                          {"Mixer Two", "B0 07 7F", -1, 0, ""},
                          {"Mixer One", "7E 01", 250, 2, "One.so"}};
    for (const Scan& scan : scans) {
        SCOPED_TRACE(scan.model);
        // Without this the port would keep the model of the scan before.
        known.forgetIdentifiedDevices();
        if (QLatin1String(scan.model) == QLatin1String("Mixer One")) {
            const uint8_t answer[] = {0x7E, 0x00, 0x06, 0x02, 0xF7};
            ASSERT_TRUE(known.matchIdRequestAnswer(0, answer, 5));
        } else {
            ASSERT_TRUE(known.matchDriverName(0, "Controller In"));
        }
        EXPECT_EQ(known.identifiedDevice(0)->name, scan.model);
        ASSERT_TRUE(known.loadDeviceInfo(0));
        const DeviceInfo info = known.deviceInfo();
        ASSERT_TRUE(info.initMessages.has_value());
        ASSERT_EQ(info.initMessages->size(), 1);
        EXPECT_EQ((*info.initMessages)[0].text, scan.init);
        EXPECT_EQ(info.wheelStoppedTime, scan.wheelStoppedTime);
        EXPECT_EQ(info.platterSpeedTolerance, scan.tolerance);
        EXPECT_EQ(known.midiDeviceInfo(vyrMidiOutDevicePtr(), "/t").translatorPath, scan.plugin);
    }
    // A scan that finds nothing on the port holds no info for it either.
    known.forgetIdentifiedDevices();
    EXPECT_FALSE(known.loadDeviceInfo(0));
    // With no device on the port, the load fails and the index falls back to -1, which stands for
    // no info held.
    EXPECT_EQ(known.deviceInfoIndex(), -1);
}

TEST_F(KnownDevicesTest, UnreadableOrEscapingDeviceInfoAnswersFalse)
{
    // Three file names that must not load: one that does not exist, one that climbs out of the
    // info folder and one that is an absolute path.
    writeFile(dir.filePath("KnownMIDIDevices.xml"),
              "<Devices><Device name=\"Gone\" DriverNameContains=\"Gone\" deviceInfo=\"Missing.xml\"/>"
              "<Device name=\"Out\" DriverNameContains=\"Out\" deviceInfo=\"../Secret.xml\"/>"
              "<Device name=\"Abs\" DriverNameContains=\"Abs\" deviceInfo=\"/etc/passwd\"/></Devices>");
    // This file really exists one level above the info folder, so the refusal comes from the path
    // and not from a missing file.
    writeFile(dir.filePath("Secret.xml"), "<DeviceInfo><TranslatorDLL name=\"x\"/></DeviceInfo>");
    ASSERT_TRUE(known.readKnownDevices(dir.filePath("KnownMIDIDevices.xml")));
    for (const char* port : {"Gone", "Out", "Abs"}) {
        SCOPED_TRACE(port);
        // Identification succeeds in all three cases; it is the load that fails. The same port is
        // used again, so each match has to replace the one before.
        ASSERT_TRUE(known.matchDriverName(7, port));
        EXPECT_FALSE(known.loadDeviceInfo(7));
        EXPECT_EQ(known.deviceInfoIndex(), -1);
        EXPECT_TRUE(known.deviceInfo().translatorDLL.isEmpty());
        EXPECT_FALSE(known.deviceInfo().initMessages.has_value());
    }
}

// A control change text needs three two-digit hex bytes, and its first byte 00 becomes the status
// B0. Text that cannot be read gives the empty system exclusive message F0 F7, while readable
// system exclusive text is framed by F0 and F7.
TEST_F(KnownDevicesTest, MessageTextsBecomeTheirBytes)
{
    const struct
    {
        int32_t kind;
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {MIDIMessageTextKind::ControlChange, "00 07 7F", {0xB0, 0x07, 0x7F}},
        {MIDIMessageTextKind::ControlChange, "0 7 7F", {0xF0, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "7E ZZ", {0xF0, 0xF7}},
        {MIDIMessageTextKind::ControlChange, "00 ZZ 7F", {0xF0, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "7E 7F 06 01", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const vyrMidiMessage m = MIDIDevice::messageFromText({c.kind, QString::fromLatin1(c.text)});
        // Only as many bytes as expected are compared, so extra bytes in the message's storage are
        // ignored. A message that is too short still fails, since the vectors then differ in
        // length.
        EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + std::min<size_t>(m.bytes.size(), c.bytes.size())),
                  c.bytes);
    }
}

TEST_F(KnownDevicesTest, RandomFilesNeverBreakTheReaders)
{
    // A fixed seed makes every run build the same 300 files, so a failing round can be repeated.
    std::mt19937 random(105);
    // The pieces are put together without regard to nesting, so most files are not well formed.
    // Among them are a number too large for 32 bits, an unfinished entity declaration and a byte
    // that is not valid UTF-8.
    const QByteArray parts[] = {"<Device", "<IdRequest", " message=\"", " IdRequestAnswer=\"", "\"", "/>", ">",
                                "<InitialisationMessage>", "<Sysex>", "</Sysex>", "<CC>", "?? 7E", "<InputMIDIMessage",
                                " Index=\"", "99999999999", "</InitialisationMessage>", "<!ENTITY", "\xff"};
    for (int round = 0; round < 300; ++round) {
        QByteArray body = "<Devices>";
        const int n = int(random() % 30);
        for (int i = 0; i < n; ++i)
            body += parts[random() % std::size(parts)];
        body += "</Devices>";
        writeFile(dir.filePath("R.xml"), body);
        // Return values are left alone, since either answer is fine for such input. The same file
        // goes through both readers, and the two matches then run over whatever devices were left
        // by the read.
        known.readKnownDevices(dir.filePath("R.xml"));
        known.readDeviceInfo(dir.filePath("R.xml"));
        const uint8_t answer[] = {0x7E, 0x00, 0xF7};
        known.matchIdRequestAnswer(0, answer, 3);
        known.matchDriverName(0, "port");
    }
    // Getting here without a crash or a hang is the whole check.
    SUCCEED();
}

} // namespace
