// The MIDI device on a loopback pair that plays the controller.
#include "MIDIDeviceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <random>

using namespace assignmenttest;

namespace {

class MIDIDeviceTest : public MIDIDeviceFixture
{
};

} // namespace

TEST_F(MIDIDeviceTest, ControlChangeMovesTheVolumeWithSoftTakeover)
{
    set(volume[0], 0.5f);
    addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");

    // The starting value 0.5 matches controller value 64, so a jump to 0 is out of reach and must
    // leave the volume alone until the fader has met it.
    inject(0xB0, 7, 0); // far from 0.5: not caught
    sync();
    EXPECT_FLOAT_EQ(value(volume[0]), 0.5f);
    inject(0xB0, 7, 64); // at the value: caught
    sync();
    inject(0xB0, 7, 100);
    sync();
    // Position 64 is the centre and 63 steps lead to the top: (100 - 64) / 126 + 0.5 = 0.786, and
    // 127 gives exactly 1.0.
    EXPECT_FLOAT_EQ(value(volume[0]), 36.0f / 126.0f + 0.5f);
    // Status 0xB1 is channel index 1, while the assignment listens on index 0. If the channel were
    // ignored, the caught fader would follow to 20.
    inject(0xB1, 7, 20); // another channel
    sync();
    EXPECT_FLOAT_EQ(value(volume[0]), 36.0f / 126.0f + 0.5f);
}

TEST_F(MIDIDeviceTest, PositionsArrivingWhileTheWorkerIsHeldCostOneRun)
{
    MIDIInputAssignment* a =
        addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    // With soft takeover on, the jump to 127 could be ignored as not caught. No change would then
    // reach the watch, and waitHeld() would run into its time limit.
    a->setSoftTakeOver(false);
    PropertyWatch watch(volume[0]);
    // hold() only arms the next change, so it has to come before the message that causes it.
    watch.hold();
    inject(0xB0, 7, 127);
    ASSERT_TRUE(watch.waitHeld()); // the worker is inside the first run

    // Absolute positions replace each other while they wait. The last one is 199 % 128 = 71, which
    // the test later expects as (71 - 64) / 126 + 0.5 = 0.556.
    for (int i = 0; i < 200; ++i)
        inject(0xB0, 7, i % 128);
    pair->flush(); // all 200 are in the device's write buffer
    // The 200 messages share one pending entry, because only the newest position of a fader
    // matters.
    EXPECT_EQ(device->pendingInput(), 1);
    watch.release();
    sync();
    // One change comes from the held 127 and one from the 200 positions together. A run for each
    // message would give far more.
    EXPECT_EQ(watch.changes(), 2);
    EXPECT_FLOAT_EQ(value(volume[0]), float(199 % 128 - 64) / 126.0f + 0.5f);
    EXPECT_EQ(device->pendingInput(), 0);
}

// Unlike fader positions, relative steps must add up while they wait: dropping one would lose
// movement of the encoder.
TEST_F(MIDIDeviceTest, EveryRelativeStepCountsWhileTheWorkerIsHeld)
{
    // Channel setting -> channel the steps come on.
    const int cases[][2] = {{2, 2}, {-1, 5}, {0, 0}};
    // Setting -1 accepts a step on whatever channel it arrives, tried here with channel 5. The
    // settings 2 and 0 are tried on their own channel.
    for (const auto& c : cases) {
        set(volume[1], 0.0f);
        MIDIInputAssignment* a = addAssignment(MIDIMessageKind::ControlChange, 16, c[0],
                                               MIDIControllerType::Relative, "/Engine/Deck2/Mixer/Volume");
        a->setJogSensivity(0.1f);
        PropertyWatch watch(volume[1]);
        watch.hold();
        // This first step blocks the worker inside its dispatch, so the 99 that follow have to be
        // collected. Together they make the 100 steps checked below.
        inject(0xB0 | c[1], 16, 1);
        ASSERT_TRUE(watch.waitHeld());
        for (int i = 0; i < 99; ++i)
            inject(0xB0 | c[1], 16, 1);
        pair->flush();
        watch.release();
        sync();
        // Each step moves the value by sensitivity / 63, so 100 steps at 0.1 give 10 / 63 = 0.159.
        // The tolerance leaves room for float rounding.
        EXPECT_NEAR(value(volume[1]), 100 * 0.1f / 63.0f, 1e-4) << "channel setting " << c[0];
        // The assignment of the -1 case would also take the steps on channel 0 in the last case
        // and move the volume twice as far.
        device->removeInputAssignment(a);
    }
}

TEST_F(MIDIDeviceTest, DirectFeedbackAndNoteOffByVelocityZero)
{
    MIDIInputAssignment* fader =
        addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    // The feedback index replaces the controller number of the incoming message: 40 is 0x28, so B0
    // 07 05 comes back as B0 28 05.
    fader->setDirectFeedbackIndex(40);
    MIDIInputAssignment* button =
        addAssignment(MIDIMessageKind::Note, 36, 1, MIDIControllerType::Button, "/Engine/Deck1/Deck/Play");
    button->setDirectFeedbackIndex(36);

    inject(0xB0, 7, 5);
    inject(0x91, 36, 100);
    sync();
    EXPECT_FLOAT_EQ(value(play[0]), 1.0f);
    inject(0x91, 36, 0); // a note-on of velocity 0 is the release
    sync();
    EXPECT_FLOAT_EQ(value(play[0]), 0.0f);
    // Note 36 is 0x24 and velocity 100 is 0x64. The release arrived as a note-on of velocity 0 but
    // is sent back as a real note-off, status 0x81.
    EXPECT_EQ(sent(), QStringList({"B0 28 05", "91 24 64", "81 24 00"}));
}

TEST_F(MIDIDeviceTest, SendsBuildTheirMessages)
{
    struct Case
    {
        std::function<void(MIDIDevice&)> send;
        QStringList expected;
    };
    // Pitch is a 14-bit value sent low seven bits first: 0.5 becomes 8192, which is 00 40. Data
    // bytes keep only their low seven bits, so 200 goes out as 0x48, 300 as 0x2C and 0x85 as 0x05.
    // A controller number of -1 means no message at all.
    const Case cases[] = {
        {[](MIDIDevice& d) { d.sendPitchWheel(0, 1.0f); }, {"E0 7F 7F"}},
        {[](MIDIDevice& d) { d.sendPitchWheel(2, 0.5f); }, {"E2 00 40"}},
        {[](MIDIDevice& d) { d.sendControlChange(0, -1, 5); }, {}},
        {[](MIDIDevice& d) { d.sendControlChange(3, 7, 127); }, {"B3 07 7F"}},
        {[](MIDIDevice& d) { d.sendNoteOn(0, 60, 127); }, {"90 3C 7F"}},
        {[](MIDIDevice& d) { d.sendNoteOff(4, 60); }, {"84 3C 00"}},
        {[](MIDIDevice& d) { d.sendAftertouch(0, 200, 300); }, {"A0 48 2C"}},
        {[](MIDIDevice& d) { d.sendProgramChange(1, 5); }, {"C1 05"}},
        {[](MIDIDevice& d) { d.sendChannelPressure(1, 0x85); }, {"D1 05"}},
        {[](MIDIDevice& d) { d.sendClock(); d.sendStart(); d.sendStop(); }, {"F8", "FA", "FC"}},
        // Displays exist only through a translator plug-in.
        {[](MIDIDevice& d) { d.sendText(0, 1, "Deck"); d.sendNumber(0, 1, 5.0f); }, {}},
    };
    for (const Case& c : cases) {
        c.send(*device);
        pair->flush();
        // Each case is compared on its own, so whatever an earlier case sent must already have
        // been taken out of the pair by sent().
        EXPECT_EQ(sent(), c.expected) << c.expected.join(", ").toStdString();
    }
    const auto calls = handler->calls();
    EXPECT_GT(calls.outputPulses, 0);
}

TEST_F(MIDIDeviceTest, SetupTextsBecomeMessages)
{
    using K = int32_t;
    struct Case
    {
        K kind;
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // A text must be two-digit hex bytes with exactly one space between them. A system exclusive
    // text leaves out the F0 and F7, which are added around it. Whatever does not parse, an empty
    // text and an unknown kind such as 2 all give the bare frame F0 F7, not a partial message.
    const Case cases[] = {
        {MIDIMessageTextKind::ControlChange, "B0 07 7F", {0xB0, 0x07, 0x7F}},
        {MIDIMessageTextKind::ControlChange, "B0 7 7F", {0xF0, 0xF7}},
        {MIDIMessageTextKind::ControlChange, "B0 07 7G", {0xF0, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "7E 7F 06 01", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "7E ZZ 06", {0xF0, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "", {0xF0, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "7E7F", {0xF0, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "7E  7F", {0xF0, 0xF7}},
        {MIDIMessageTextKind::SystemExclusive, "00 20 29", {0xF0, 0x00, 0x20, 0x29, 0xF7}},
        {2, "B0 07 7F", {0xF0, 0xF7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MIDIDevice::messageFromText({c.kind, QString::fromLatin1(c.text)}).bytes, c.bytes) << c.text;
}

TEST_F(MIDIDeviceTest, InitMessagesGoOutWhileInputIsOffAndAnAnswerEndsTheWait)
{
    addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume")
        ->setSoftTakeOver(false);
    set(volume[0], 0.5f);
    // Input is switched off before the setup starts, so the answer has to be noticed even though
    // ordinary messages are being dropped.
    device->setInputEnabled(false);
    MIDIDeviceInfo info;
    info.outputPort = out;
    info.initMessages = {{MIDIMessageTextKind::SystemExclusive, "7E 7F 06 01"},
                         {MIDIMessageTextKind::ControlChange, "B0 10 7F"}};
    // The controller answers the last init message, and moves a fader.
    pair->setSentHandler([this](const vyr::platform::MidiLoopback::Sent& s) {
        // Only the second init message matches, so the answer can't come before both have gone
        // out. The fader move is injected first and is therefore already handled when the answer
        // ends the wait.
        if (!s.isLong && s.bytes[0] == 0xB0 && s.bytes[1] == 0x10) {
            pair->injectShort(packed(0xB0, 7, 127));
            pair->injectLong({0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7});
        }
    });
    device->setInitAnswerWait(60000);
    const auto start = std::chrono::steady_clock::now();
    // The call blocks until an answer arrives or the wait runs out, which is why the time is taken
    // around it.
    device->setDeviceInfo(info);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The handler must go before the second setDeviceInfo() below. It would answer that one's B0
    // 10 7F too, and the case without an answer would fail.
    pair->setSentHandler({});

    EXPECT_TRUE(device->initAnswerReceived());
    EXPECT_LT(waited, std::chrono::seconds(30)); // ended by the answer, not the 60 s
    EXPECT_EQ(sent(), QStringList({"F0 7E 7F 06 01 F7", "B0 10 7F"}));
    // Setting up the device must not switch input back on behind the caller's back.
    EXPECT_FALSE(device->inputEnabled());
    device->setInputEnabled(true);
    sync();
    EXPECT_FLOAT_EQ(value(volume[0]), 0.5f); // the fader moved while input was off: dropped

    // No answer: the wait runs out and the device goes on.
    device->setInitAnswerWait(10);
    device->setDeviceInfo(info);
    // The first run left this flag true, so false also shows that each run starts it afresh.
    EXPECT_FALSE(device->initAnswerReceived());
}

TEST_F(MIDIDeviceTest, StartupPeriodEndsAtTheFirstTickPastFourSeconds)
{
    MIDIDeviceInfo info;
    info.outputPort = out;
    info.synchronizeMessages = {{MIDIMessageTextKind::ControlChange, "B0 11 01"}};
    device->setDeviceInfo(info);

    // The argument true sends the synchronize messages without starting the period; false does
    // both.
    device->synchronize(true); // a resend only: no period
    EXPECT_FALSE(device->isInStartupPeriod());
    const double start = timer->currentTime();
    device->synchronize(false);
    EXPECT_TRUE(device->isInStartupPeriod());
    pair->flush();
    // One message for each synchronize() call: setDeviceInfo() only stores these and sends none
    // itself.
    EXPECT_EQ(sent(), QStringList({"B0 11 01", "B0 11 01"}));

    // Engine ticks of 40 ms: the period holds up to 4 s after the
    // synchronisation and ends at the first tick past it.
    int ended = 0;
    // 120 ticks of 0.04 s cover 4.8 s, so the loop runs through the end of the period near tick
    // 100 and well beyond it.
    for (int i = 0; i < 120; ++i) {
        timer->advanceAudioTime(0.04);
        timer->idlePass();
        // The comparison is strict: a tick that lands exactly on the limit still belongs to the
        // period.
        const bool past = timer->currentTime() > start + MIDIDevice::StartupPeriodSeconds;
        EXPECT_EQ(device->isInStartupPeriod(), !past) << "tick " << i;
        ended += past ? 1 : 0;
    }
    // About 20 ticks fall after the end. Without this check the loop could pass without ever
    // having seen the period finish.
    EXPECT_GT(ended, 10);
}

TEST_F(MIDIDeviceTest, StartupPeriodLetsAFaderTakeOverAtOnce)
{
    set(volume[0], 0.5f);
    addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    device->synchronize(false);
    // The same jump from 0.5 to 0 is ignored in the soft takeover test above; here the running
    // period lets it through.
    inject(0xB0, 7, 0);
    sync();
    // The fader formula gives (0 - 64) / 126 + 0.5 = -0.008 for position 0, so the result has to
    // be limited to 0.
    EXPECT_FLOAT_EQ(value(volume[0]), 0.0f);
}

TEST_F(MIDIDeviceTest, ReleaseMessagesGoOutWhenTheDeviceIsDeleted)
{
    MIDIDeviceInfo info;
    info.outputPort = out;
    info.releaseMessages = {{MIDIMessageTextKind::ControlChange, "B0 10 00"},
                            {MIDIMessageTextKind::SystemExclusive, "01 02"}};
    device->setDeviceInfo(info);
    // Release messages are only stored at setup; sending them now would reset the controller while
    // it is in use.
    EXPECT_TRUE(sent().isEmpty());
    // The input port is stopped first, then the device goes. The loopback pair belongs to the
    // fixture and outlives it, so what the destructor sends can still be read.
    destroyDevice();
    pair->flush();
    EXPECT_EQ(sent(), QStringList({"B0 10 00", "F0 01 02 F7"}));
}

TEST_F(MIDIDeviceTest, ClockMessagesReachTheClockInputAndNoAssignment)
{
    // An assignment on everything a clock byte could be mistaken for.
    addAssignment(MIDIMessageKind::PitchWheel, 0, -1, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    set(volume[0], 0.25f);
    vyr::ref_ptr<RecordingClock> clock(new RecordingClock);
    device->setClockInput(clock);
    for (int i = 0; i < 24; ++i)
        pair->injectShort(0xF8);
    // Start, stop and continue reach the handler as kinds 0, 1 and 2, in the order injected.
    pair->injectShort(0xFA);
    pair->injectShort(0xFC);
    pair->injectShort(0xFB);
    sync();
    {
        // The inner scope ends this lock before the clock input is replaced. The replacement calls
        // transport() on the old clock, which takes the same mutex and would deadlock if the test
        // still held it.
        std::lock_guard<std::mutex> lock(clock->mutex);
        EXPECT_EQ(clock->ticks, 24);
        EXPECT_EQ(clock->transports, (std::vector<int>{0, 1, 2}));
    }
    EXPECT_FLOAT_EQ(value(volume[0]), 0.25f);

    // Replacing the clock input resets the old one; without one, clock bytes are dropped.
    device->setClockInput(nullptr);
    pair->injectShort(0xF8);
    sync();
    std::lock_guard<std::mutex> lock(clock->mutex);
    EXPECT_EQ(clock->ticks, 24);
    // The added 3 is the reset sent to the old clock when it was replaced. The tick count stays at
    // 24 because the later F8 had no receiver.
    EXPECT_EQ(clock->transports, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(MIDIDeviceTest, PlainMessageKindsReachTheirAssignments)
{
    target("/Test/Pressure", makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.2f", 0));
    target("/Test/Program", makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.2f", 0));
    target("/Test/Touch", makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.2f", 0));
    addAssignment(MIDIMessageKind::ChannelPressure, 0, 0, MIDIControllerType::Fader, "/Test/Pressure")
        ->setSoftTakeOver(false);
    addAssignment(MIDIMessageKind::ProgramChange, 0, 0, MIDIControllerType::Fader, "/Test/Program")
        ->setSoftTakeOver(false);
    addAssignment(MIDIMessageKind::Aftertouch, 64, 0, MIDIControllerType::Fader, "/Test/Touch")
        ->setSoftTakeOver(false);
    // Channel pressure and program change have a single data byte, so the value sits where other
    // messages carry their index.
    pair->injectShort(packed(0xD0, 127, 0));
    pair->injectShort(packed(0xC0, 127, 0));
    inject(0xA0, 64, 127);
    // If the note number were ignored, this value 0 would undo the 1.0 set by note 64.
    inject(0xA0, 65, 0); // another note
    sync();
    EXPECT_FLOAT_EQ(value(map->property("/Test/Pressure")), 1.0f);
    EXPECT_FLOAT_EQ(value(map->property("/Test/Program")), 1.0f);
    EXPECT_FLOAT_EQ(value(map->property("/Test/Touch")), 1.0f);
}

TEST_F(MIDIDeviceTest, InputActivityIsPulsedAlsoWithoutAnAssignment)
{
    // Pulses are compared as a difference, so any counted before this point don't matter.
    const int before = handler->calls().inputPulses;
    inject(0xB0, 99, 1);
    sync();
    // The sentinel's pulse follows the change sync() waits for: once the
    // device is gone, its worker has finished that dispatch too.
    destroyDevice();
    // The control change and the sentinel.
    EXPECT_EQ(handler->calls().inputPulses - before, 2);
}

TEST_F(MIDIDeviceTest, DisabledInputDropsMessagesAtReceive)
{
    addAssignment(MIDIMessageKind::Note, 36, 0, MIDIControllerType::Button, "/Engine/Deck1/Deck/Play");
    // setInputEnabled() returns the previous state: true here, false at the second call.
    EXPECT_TRUE(device->setInputEnabled(false));
    inject(0x90, 36, 127);
    // The note must reach the device while input is still off. Without the flush it might arrive
    // after the switch and be applied.
    pair->flush();
    EXPECT_FALSE(device->setInputEnabled(true));
    sync();
    EXPECT_FLOAT_EQ(value(play[0]), 0.0f);
}

TEST_F(MIDIDeviceTest, AssignmentsAreCreatedListedAndRemoved)
{
    MIDIInputAssignment* a =
        addAssignment(MIDIMessageKind::Note, 36, 0, MIDIControllerType::Button, "/Engine/Deck1/Deck/Play");
    MIDIInputAssignment* b =
        addAssignment(MIDIMessageKind::Note, 37, 0, MIDIControllerType::Button, "/Engine/Deck2/Deck/Play");
    b->setTellExpression(true);
    // The test never deletes this object: the device owns it from the adoption on, and it is gone
    // after the removal by path below.
    auto* output = new CountingOutput(map, device.get(), 99);
    device->adoptOutputAssignment(output);
    ASSERT_EQ(device->inputAssignments().size(), 3); // with the sentinel
    EXPECT_EQ(device->inputAssignments()[1], a);

    // A description (with a learner) sets the message; without one it does not.
    MIDIControlDescription control;
    control.kind = MIDIControlKind::ControlChange;
    control.number = 9;
    control.channel = 3;
    // The fixture's device has no learner, so the control change described above is ignored and
    // the new assignment stays a note.
    MIDIInputAssignment* c = device->createInputAssignment(50, &control, QString());
    EXPECT_EQ(c->inputType(), MIDIMessageKind::Note);
    EXPECT_EQ(c->nodePath(), QStringLiteral("/Engine/Device1/Assignment50"));

    EXPECT_TRUE(device->removeAssignment("/Engine/Device1/Assignment50"));
    EXPECT_FALSE(device->removeAssignment("/Engine/Device1/Assignment50"));
    EXPECT_TRUE(device->removeAssignment(output->nodePath()));
    EXPECT_TRUE(device->outputAssignmentList().isEmpty());

    // This removes the sentinel as well, since it doesn't tell its expression without a learner.
    // sync() would time out from here on, so the test waits on a property of its own.
    device->clearAssignments(false); // b tells its expression: it stays
    ASSERT_EQ(device->inputAssignments().size(), 1);
    EXPECT_EQ(device->inputAssignments()[0], b);
    PropertyWatch deck2(play[1]);
    // Note 36 goes first. Messages are applied in order, so once note 37 has changed its deck,
    // note 36 has had its chance to act.
    inject(0x90, 36, 127);
    inject(0x90, 37, 127);
    ASSERT_TRUE(deck2.waitFor(1)); // after the note of the removed one
    EXPECT_FLOAT_EQ(value(play[0]), 0.0f);

    device->clearAssignments(true);
    EXPECT_TRUE(device->inputAssignments().isEmpty());
}

TEST_F(MIDIDeviceTest, SubclassIsTornDownWithInputOffAndTheWorkerStopped)
{
    // A subclass's overrides serve the worker's dispatch: by the time its
    // destructor runs, no message may reach them any more.
    class Probe : public MIDIDevice
    {
    public:
        Probe(Key key, StateMap* map, ZorletTimer* timer, bool& inputOnAtTeardown)
            : MIDIDevice(key, 5, QStringLiteral("Probe"), map, nullptr, timer, nullptr, nullptr),
              m_inputOnAtTeardown(inputOnAtTeardown)
        {
        }
        // C++ runs this destructor before that of MIDIDevice, so switching input off in the base
        // destructor would come too late for the subclass.
        ~Probe() override { m_inputOnAtTeardown = inputEnabled(); }

    private:
        // A reference to a variable of the test, because a member would be gone together with the
        // object.
        bool& m_inputOnAtTeardown;
    };
    // Starts as true so that only the destructor can turn it false.
    bool inputOnAtTeardown = true;
    {
        ZorletTimer::Receiver<Probe> probe(map, timer, inputOnAtTeardown);
        probe.synchronize(false); // on the timer's list while it goes
        ASSERT_TRUE(probe.inputEnabled());
        // Handed over directly, without a port, so that a message may still be waiting when the
        // teardown begins.
        probe.receive(nullptr, vyrMidiMessage(0xB0, 7, 64, 0.0));
    }
    EXPECT_FALSE(inputOnAtTeardown);
    // A device still on the timer's list would be called here after its end.
    timer->idlePass();
}

TEST_F(MIDIDeviceTest, ActionLogIsSharedByAllDevices)
{
    QTemporaryDir dir;
    target("/Engine/Locations/LogPath", makeStringState(dir.path().toUtf8().constData()));
    target("/Constants/WriteMIDIActionsLog", makeStringState("1"));
    ZorletTimer::Receiver<MIDIDevice> second(2, "Second", map, nullptr, timer, nullptr, nullptr);
    ZorletTimer::Receiver<MIDIDevice> third(3, "Third", map, nullptr, timer, nullptr, nullptr);
    ASSERT_TRUE(second.actionLogOpen());
    second.writeActionLog("MIDIAction: one");
    third.writeActionLog(QString::fromUtf8("MIDIAction: zwei \u00e4"));
    QFile file(dir.filePath("MIDIActions.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Both devices are still alive when the file is read, so each entry has to be written out at
    // once, with its own newline and in UTF-8.
    EXPECT_EQ(file.readAll(), QByteArray("MIDIAction: one\nMIDIAction: zwei \xc3\xa4\n"));
}

using MIDIDeviceDeathTest = MIDIDeviceFixture;

TEST_F(MIDIDeviceDeathTest, StuckWorkerEndsTheProgramWithBothTexts)
{
    // The fixture already has threads running, and a plain fork would carry only the calling one.
    // This style starts the test afresh in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child only. The watch keeps the worker blocked inside a change
    // while the device is deleted, so the stop must give up after the shortened 50 ms and end the
    // program. Both texts have to appear, in this order.
    EXPECT_DEATH(
        {
            addAssignment(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader,
                          "/Engine/Deck1/Mixer/Volume")
                ->setSoftTakeOver(false);
            PropertyWatch stuck(volume[0]);
            stuck.hold();
            inject(0xB0, 7, 127);
            stuck.waitHeld();
            in->stop();
            device->setWorkerStopTimeout(50);
            device.reset();
        },
        "Failed to stop MIDIWorkerThread.*MIDI worker thread did not terminate");
}
