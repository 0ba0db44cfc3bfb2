// Translator plug-ins built by CMake (tests/controllers/fixtures), loaded by
// a MIDI device on a loopback pair that plays the controller.
#include "MIDIDeviceTestSupport.h"

#include "controllers/MIDITranslator.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>

#include <thread>

using namespace assignmenttest;

namespace {

// Fixed by the build, which makes the plug-ins and passes their folder on as a macro.
const QString FixtureFolder = QStringLiteral(VESKLIN_TRANSLATOR_FIXTURES);

// The test's own handle on a fixture: keeps it loaded, so its call log
// outlives the device's unload.
class FixtureLog
{
public:
    // Has to be created before the device loads the plug-in: the constructor empties the log and
    // would otherwise wipe the first calls. The functions are looked up by name and stay null if
    // the library lacks them.
    explicit FixtureLog(const QString& kind) : m_library(QDir(FixtureFolder).filePath(kind + "Translator.so"))
    {
        // EXPECT and not ASSERT, since a fatal assertion contains a return that a constructor does
        // not allow.
        EXPECT_TRUE(m_library.load()) << m_library.errorString().toStdString();
        m_log = reinterpret_cast<const char* (*)()>(m_library.resolve("fixtureLog"));
        m_clear = reinterpret_cast<void (*)()>(m_library.resolve("fixtureClearLog"));
        m_overlaps = reinterpret_cast<int (*)()>(m_library.resolve("fixtureOverlaps"));
        if (m_clear)
            m_clear();
    }
    QString text() const { return m_log ? QString::fromLatin1(m_log()).trimmed() : QString(); }
    // -1 when the counter could not be found, so that a comparison with 0 fails and does not pass
    // by accident.
    int overlaps() const { return m_overlaps ? m_overlaps() : -1; }

private:
    QLibrary m_library;
    const char* (*m_log)() = nullptr;
    void (*m_clear)() = nullptr;
    int (*m_overlaps)() = nullptr;
};

class MIDITranslatorTest : public MIDIDeviceFixture
{
protected:
    // Does not check that the plug-in was accepted, because some tests hand in one that must be
    // turned down.
    void useTranslator(const QString& name)
    {
        MIDIDeviceInfo info;
        info.outputPort = out;
        info.translatorFolder = FixtureFolder;
        info.translatorPath = name;
        device->setDeviceInfo(info);
    }
};

} // namespace

TEST_F(MIDITranslatorTest, FullPluginTurnsOneMessageIntoThreeAndAsksForAResend)
{
    FixtureLog log("Full");
    useTranslator("FullTranslator.dll"); // the ".so" of the base name
    ASSERT_TRUE(device->translator());
    EXPECT_TRUE(device->translator()->midiUsable());
    EXPECT_TRUE(device->translator()->displayUsable());
    // The version is asked for before a device is opened, and no further call is made while
    // loading.
    EXPECT_EQ(log.text(), QStringLiteral("getVersion newDevice name=None"));

    // Controller 20, which is sent below, has no assignment of its own. The first three
    // assignments wait for the messages the plug-in makes of it; controller 21 shows whether a
    // swallowed message still gets through.
    addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume")
        ->setSoftTakeOver(false);
    addAssignment(MIDIMessageKind::ControlChange, 8, 0, MIDIControllerType::Fader, "/Engine/Deck2/Mixer/Volume")
        ->setSoftTakeOver(false);
    addAssignment(MIDIMessageKind::Note, 60, 0, MIDIControllerType::Button, "/Engine/Deck1/Deck/Play");
    addAssignment(MIDIMessageKind::ControlChange, 21, 0, MIDIControllerType::Fader, "/Engine/Deck3/Mixer/Volume")
        ->setSoftTakeOver(false);
    auto* output = new CountingOutput(map, device.get(), 999);
    device->adoptOutputAssignment(output);

    inject(0xB0, 20, 127);
    inject(0xB0, 21, 127); // swallowed by the plug-in
    sync();
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    EXPECT_FLOAT_EQ(value(volume[1]), 1.0f);
    EXPECT_FLOAT_EQ(value(play[0]), 1.0f);
    EXPECT_FLOAT_EQ(value(volume[2]), 0.0f);
    // One resend for one incoming message, although it became three.
    EXPECT_EQ(output->resends.load(), 1);

    // The closing call is made as the device goes, so it has to be destroyed before the log is
    // read.
    destroyDevice();
    EXPECT_TRUE(log.text().endsWith(QStringLiteral("closeDevice handle=7"))) << log.text().toStdString();
}

TEST_F(MIDITranslatorTest, OutgoingMessagesPassThePluginAndDisplaysComeFromIt)
{
    FixtureLog log("Full");
    useTranslator("FullTranslator.so");
    const struct
    {
        std::function<void(MIDIDevice&)> send;
        // What reaches the controller: nothing for 99, which the plug-in swallows, and two
        // messages for 98 = 0x62, on channels 0 and 1. The note passes unchanged.
        QStringList expected;
    } cases[] = {
        {[](MIDIDevice& d) { d.sendControlChange(0, 99, 1); }, {}},
        {[](MIDIDevice& d) { d.sendControlChange(0, 98, 5); }, {"B0 62 05", "B1 62 05"}},
        {[](MIDIDevice& d) { d.sendNoteOn(2, 60, 1); }, {"92 3C 01"}},
        {[](MIDIDevice& d) { d.sendText(0, 2, "Hi"); }, {"F0 7D 00 02 48 69 F7"}},
        {[](MIDIDevice& d) { d.sendNumber(1, 3, 42.0f); }, {"B1 03 2A"}},
        {[](MIDIDevice& d) { d.sendTime(0, 1, 1, 2, 3, 4); }, {"F0 7C 00 01 01 02 03 04 F7"}},
    };
    for (const auto& c : cases) {
        c.send(*device);
        pair->flush();
        EXPECT_EQ(sent(), c.expected) << c.expected.join(", ").toStdString();
    }
    // The display messages did not pass handleOutcomingMidi again.
    EXPECT_TRUE(log.text().endsWith(QStringLiteral("handleOutcomingMidi setText setNumber setTime")))
        << log.text().toStdString();
}

TEST_F(MIDITranslatorTest, DisplayOnlyPluginLeavesMessagesAsTheyAre)
{
    FixtureLog log("Text");
    useTranslator("TextTranslator.dll");
    ASSERT_TRUE(device->translator());
    EXPECT_FALSE(device->translator()->midiUsable());
    EXPECT_TRUE(device->translator()->displayUsable());

    addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume")
        ->setSoftTakeOver(false);
    // The plug-in takes no part in incoming messages, so controller 7 must move the fader
    // directly.
    inject(0xB0, 7, 127);
    sync();
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);

    device->sendControlChange(0, 7, 1);
    device->sendText(1, 0, "A");
    device->sendNumber(0, 1, 5.0f);
    pair->flush();
    // Two messages for three calls: the control change as it was and the text made by the plug-in.
    // The number leaves nothing behind.
    EXPECT_EQ(sent(), QStringList({"B0 07 01", "F0 7D 01 00 41 F7"}));
}

TEST_F(MIDITranslatorTest, PluginOfAnotherVersionGetsNoOtherCall)
{
    FixtureLog log("Old");
    useTranslator("OldTranslator.dll");
    // The library is loaded and asked for its version, but the device must go on as if it had no
    // plug-in.
    EXPECT_FALSE(device->translator());
    addAssignment(MIDIMessageKind::ControlChange, 20, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume")
        ->setSoftTakeOver(false);
    inject(0xB0, 20, 127); // would be split by a plug-in of the right version
    sync();
    // The full plug-in swallows controller 99; here it must arrive as 0x63. The text needs a
    // plug-in to become bytes, so it is lost.
    device->sendControlChange(0, 99, 1);
    device->sendText(0, 0, "x");
    pair->flush();
    EXPECT_FLOAT_EQ(value(volume[0]), 1.0f);
    EXPECT_EQ(sent(), QStringList({"B0 63 01"}));
    destroyDevice();
    // Read after the device is gone, so that a closing call would show up as well.
    EXPECT_EQ(log.text(), QStringLiteral("getVersion"));
}

TEST_F(MIDITranslatorTest, WildResultsAreClampedAndSkipped)
{
    FixtureLog log("Wild");
    useTranslator("WildTranslator.so");
    ASSERT_TRUE(device->translator());
    // A relative control adds up its steps, so the final volume tells how many results were used.
    // A fader would show only the last one.
    MIDIInputAssignment* jog = addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Relative,
                                             "/Engine/Deck1/Mixer/Volume");
    jog->setJogSensivity(0.1f);
    set(volume[0], 0.0f);
    inject(0xB0, 7, 1); // claims 1000 results: the 127 it has count
    inject(0xB0, 7, 2); // claims -5: none
    inject(0xB0, 7, 3); // a null, a backwards and a good one
    sync();
    // The first message counts 127 results of one step, the second none, and the third one good
    // result of three steps. That makes 130 * 0.1 / 63, about 0.206.
    EXPECT_NEAR(value(volume[0]), (127 * 1 + 3) * 0.1f / 63.0f, 1e-4);
}

TEST_F(MIDITranslatorTest, LibraryNamesStayInsideTheTranslatorFolder)
{
    QTemporaryDir outside;
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::copy(QDir(FixtureFolder).filePath("FullTranslator.so"), outside.filePath("Evil.so")));
    ASSERT_TRUE(QFile::copy(QDir(FixtureFolder).filePath("FullTranslator.so"), root.filePath("sub/Good.so")));
    // Two links inside the folder, one leading out of it and one staying in, so that the place a
    // name really ends at is tested and not only its spelling.
    ASSERT_TRUE(QFile::link(outside.filePath("Evil.so"), root.filePath("Out.so")));
    ASSERT_TRUE(QFile::link(root.filePath("sub/Good.so"), root.filePath("In.so")));

    const struct
    {
        const char* name;
        const char* resolved; // relative to the folder, null when refused
    } cases[] = {
        {"sub/Good.dll", "sub/Good.so"},
        {"sub\\Good.DLL", "sub/Good.so"},
        {"In.so", "sub/Good.so"},
        {"../x", nullptr},
        {"..\\x.dll", nullptr},
        {"sub/../sub/Good.so", nullptr},
        {"Out.so", nullptr},
        {"/usr/lib/x.so", nullptr},
        {"C:\\Translators\\x.dll", nullptr},
        {"Missing.dll", nullptr},
        {"sub", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        QString why;
        const QString path = MIDIDevice::MIDITranslator::resolveLibrary(root.path(), QString::fromLatin1(c.name), &why);
        if (c.resolved) {
            // Compared by canonical path because a link resolves to its target: "In.so" gives
            // "sub/Good.so".
            EXPECT_EQ(path, QFileInfo(root.filePath(c.resolved)).canonicalFilePath()) << c.name;
        } else {
            EXPECT_TRUE(path.isEmpty()) << c.name;
            // A refusal has to come with a reason and not just an empty path.
            EXPECT_FALSE(why.isEmpty()) << c.name;
        }
    }

    // Refused names load nothing: the device keeps working untranslated.
    FixtureLog log("Full");
    MIDIDeviceInfo info;
    info.outputPort = out;
    // One folder further down, so that the name would lead back to a plug-in that does exist. It
    // is refused for leaving the folder, not for being missing.
    info.translatorFolder = FixtureFolder + "/sub";
    info.translatorPath = "../FullTranslator.dll";
    device->setDeviceInfo(info);
    EXPECT_FALSE(device->translator());
    // Not even the version was asked for.
    EXPECT_TRUE(log.text().isEmpty());
}

TEST_F(MIDITranslatorTest, CallsFromSeveralThreadsAreSerialised)
{
    FixtureLog log("Full");
    useTranslator("FullTranslator.so");
    // The direct feedback makes the worker send as well, so incoming and outgoing calls of the
    // plug-in meet the two sender threads.
    addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume")
        ->setDirectFeedbackIndex(7);
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        // The number is captured by value, since the loop goes on changing it while the thread
        // runs. It serves as the channel.
        senders.emplace_back([this, t] {
            for (int i = 0; i < 2000; ++i) {
                device->sendControlChange(t, 1, i & 0x7F);
                // Every hundredth round also sends a text, 20 per thread, so that display calls
                // compete with plain messages.
                if (i % 100 == 0)
                    device->sendText(t, 0, "abc");
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        inject(0xB0, 7, i & 0x7F); // incoming calls, and direct feedback from the worker
    // Both threads use the device and must have ended before the test does. Destroying a thread
    // that was not joined would end the program.
    for (std::thread& t : senders)
        t.join();
    // The worker may still have messages waiting, and the counter is final only after they are
    // done.
    sync();
    EXPECT_EQ(log.overlaps(), 0);
}
