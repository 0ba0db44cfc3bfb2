// vesklin-midi: the machine's MIDI ports, and a controller watched through
// the program's own MIDI device road.
//
//   vesklin-midi list                         input and output ports with their ids
//   vesklin-midi monitor alsa:24:0            what a controller sends, and what it sets
//   vesklin-midi monitor "Launch" --out "Launch" --feedback
//   vesklin-midi monitor alsa:24:0 --translator /path/to/Translators/Mixer.dll
//   vesklin-midi show "Launch" --type NoteOnNoteOff --index 36 --flash
//   vesklin-midi show none --element '<ZorletMIDIOutputAssignment OutputType="ControlChange" OutputIndex="7"/>'
//   vesklin-midi learn "Launch" --defaults ~/Vesklin/Assignments --path /Engine/Deck1/Deck/Play
//   vesklin-midi run MyControllerAssignments.xml --in "Launch" --out "Launch"
//   vesklin-midi analyse --assignments ~/Vesklin/Assignments --user ~/Vesklin/UserAssignments
//   vesklin-midi fake --name "Fake Pad" --answer "F0 7E 00 06 02 33 F7"
//
// monitor opens the input port as a MIDI device with an assignment on every
// control change (a fader), note (a button) and the pitch wheel, each
// driving a property of its own. It prints every message as the port
// delivers it ("in") and every property the device's worker then changes
// ("set"): a fader moved fast shows fewer "set" lines than "in" lines,
// because the device applies only the newest position. Received beat clock
// is counted per beat. With --out (and --feedback) the controller gets its
// own positions back (LEDs, motor faders). Ctrl+C ends it.
//
// show drives one output assignment of a MIDI device, as a mapping file
// would make it (options or a whole element), from a source of its own that
// steps through values (texts and times for displays) and, with --flash,
// flashes with a deck playing at --bpm. It prints every value and every
// message the controller gets ("out"); "none" as the port only prints.
//
// learn asks the program's learner to map --path (a deck's volume fader by
// default, or its play button, cue button or tempo) with --shift-path as the
// twin on Shift, completed from "DefaultAssignments.xml" in --defaults; move a
// control and it prints the assignments made (as a mapping file writes them)
// and from then on every value they set.
//
// run loads a mapping file into a MIDI device on --in (feedback to --out) as
// the program would, and prints every property change the controller makes
// ("/Engine/Deck1/Mixer/Volume 0.5"); the properties it names are made with a
// 0..1 value.
//
// analyse runs the program's controller analysis over the machine's ports:
// every output is sent the identity requests of "KnownMIDIDevices.xml" in
// --assignments, the input that answers is paired with it (else by name),
// known models are named, and every input is opened as a device with its
// mapping file from --user (or the presets). It prints the analysis log, the
// pairing, the names and the opened devices; no file is written.
//
// fake plays a controller on the ALSA sequencer for the program (or analyse)
// to find: one port under --name that answers the identity request with
// --answer, prints what it receives ("in F0 7E ..."), and sends every line of
// hexadecimal bytes read from standard input ("B0 07 40"). It prints "ready
// <client>:<port>" once the port exists; end of input ends it.

#include "controllers/AssignmentFiles.h"
#include "controllers/AssignmentLearner.h"
#include "controllers/ControllerDeviceHandler.h"
#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIOutputAssignment.h"
#include "controllers/MIDIPortFeed.h"
#include "controllers/MIDITranslator.h"
#include "controllers/MappingRunner.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "devices/midiInDevice.h"
#include "devices/midiOutDevice.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrDeviceManagerLegacyHelper.h"
#include "devices/vyrHostCallback.h"
#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/Sequencer.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"
#include "state/RefcountedStateNode.h"
#include "platform/AlsaSeqPorts.h"
#include "platform/MidiDriver.h"
#include "platform/TerminationRequests.h"
#include "state/StateNode.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDomDocument>
#include <QFileInfo>
#include <QTimer>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vyr::platform;

namespace {

// Written once in main before the message handler is installed and only read afterwards, so the
// handler needs no lock for it.
bool s_verbose = false;
// Shared by print() and quietHandler(), because lines come from the port's thread, the device's
// worker and the main thread, and must not run into each other.
std::mutex s_printMutex;

// Drops debug and warning messages unless --verbose is given. Information, critical and fatal
// messages get through, on stderr, so that stdout carries just the tool's own lines.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if ((type == QtDebugMsg || type == QtWarningMsg) && !s_verbose)
        return;
    std::lock_guard<std::mutex> lock(s_printMutex);
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

void print(const QString& line)
{
    std::lock_guard<std::mutex> lock(s_printMutex);
    std::fprintf(stdout, "%s %s\n", qPrintable(QDateTime::currentDateTime().toString("hh:mm:ss.zzz")),
                 qPrintable(line));
    // Flushed line by line, so that a program reading through a pipe sees a message when it
    // happens and not when a buffer is full.
    std::fflush(stdout);
}

// Two digits for each byte, parted by blanks: the bytes 0xB0, 7 and 64 give "B0 07 40", the form
// that the fake command reads.
QString hexOf(const vyrMidiMessage& m)
{
    QStringList bytes;
    for (uint8_t b : m.bytes)
        bytes << QString::asprintf("%02X", b);
    return bytes.join(' ');
}

int listPorts()
{
    // One variable serves both directions, so that trouble with the sequencer is reported once,
    // below the two lists, and not between them.
    int error = 0;
    const struct
    {
        MidiDirection direction;
        const char* title;
    } sections[] = {{MidiDirection::Input, "Inputs"}, {MidiDirection::Output, "Outputs"}};
    for (const auto& section : sections) {
        std::printf("%s:\n", section.title);
        const std::vector<MidiPortInfo> ports = listMidiPorts(section.direction, &error);
        if (ports.empty())
            std::printf("  (none)\n");
        for (const MidiPortInfo& p : ports)
            std::printf("  %-14s %s (%s)\n", p.id.toString().c_str(), p.name.c_str(), p.clientName.c_str());
    }
    if (error != 0)
        std::fprintf(stderr, "ALSA sequencer: %s\n", midiErrorText(error).c_str());
    return 0;
}

// An id ("alsa:20:0", "loopback:name"), or a part of one port's name.
bool findPort(MidiDirection direction, const QString& text, MidiPortId* id, QString* name)
{
    // Text that is no id gives an invalid one, and then names alone decide.
    const MidiPortId exact = MidiPortId::fromString(text.toStdString());
    std::vector<MidiPortInfo> matches;
    for (const MidiPortInfo& p : listMidiPorts(direction)) {
        if (exact.isValid() && p.id == exact) {
            // An exact id ends the search and throws away the name matches gathered so far, so a
            // port whose name happens to contain the id cannot make the choice ambiguous.
            matches = {p};
            break;
        }
        const QString portName = QString::fromStdString(p.name);
        const QString client = QString::fromStdString(p.clientName);
        // Port and client name both count, without regard to case: "launch" finds a port called
        // "MIDI 1" if its client's name contains "Launch".
        if (portName.contains(text, Qt::CaseInsensitive) || client.contains(text, Qt::CaseInsensitive))
            matches.push_back(p);
    }
    // Exactly one port must be left. With several, all of them are listed so the user can give an
    // id instead, and id and name are left unwritten.
    if (matches.size() != 1) {
        std::fprintf(stderr, "%s \"%s\": %s\n", direction == MidiDirection::Input ? "input" : "output",
                     qPrintable(text), matches.empty() ? "no such port (see: vesklin-midi list)" : "more than one port");
        for (const MidiPortInfo& p : matches)
            std::fprintf(stderr, "  %s %s\n", p.id.toString().c_str(), p.name.c_str());
        return false;
    }
    *id = matches[0].id;
    *name = QString::fromStdString(matches[0].name);
    return true;
}

// Prints what the port delivers, then hands it to the device.
class PrintingFeed : public MIDIPortFeed
{
public:
    using MIDIPortFeed::MIDIPortFeed;
    void deviceMessage(vyrDevice* port, int count, const vyrMidiMessage* messages) override
    {
        for (int i = 0; i < count; ++i) {
            // 0xF8 is the MIDI timing clock, sent 24 times a beat: at 120 BPM it would add 48
            // lines a second. PrintingClock reports it by the beat instead.
            if (messages[i].bytes.empty() || messages[i].bytes[0] != 0xF8)
                print(QStringLiteral("in   %1").arg(hexOf(messages[i])));
        }
        // The whole batch is printed before the device gets any of it, so an "in" line comes
        // before the "set" line it causes.
        MIDIPortFeed::deviceMessage(port, count, messages);
    }
};

// Prints every change of the properties the assignments drive.
class PrintingWatch : public Property::Observer
{
public:
    void stateChanged(Property* p) override
    {
        // Adding an observer reports the current value at once. Until start() is called those
        // reports are dropped, which in monitor would otherwise be 257 lines before a control has
        // moved.
        if (!m_started)
            return;
        const auto* t = ExternalControllerTranslator::of(p->translator().get());
        print(QStringLiteral("set  %1 = %2").arg(QString::fromUtf8(p->name()), t ? QString::number(double(t->value()), 'f', 3)
                                                                                  : QStringLiteral("?")));
    }
    void start() { m_started = true; }

private:
    // Atomic, because start() runs on the main thread while changes are reported from the device's
    // worker.
    std::atomic<bool> m_started{false};
};

class PrintingClock : public MidiBeatClockHandler
{
public:
    // Prints the event and nothing more; the tick count goes on, so beats are numbered from the
    // start of the program and not from the last start message.
    void transport(int kind) override
    {
        static const char* const names[] = {"start", "stop", "continue", "reset"};
        print(QStringLiteral("clock %1").arg(QLatin1String(kind >= 0 && kind < 4 ? names[kind] : "?")));
    }
    void clockTick(double time, double) override
    {
        // Ticks 24, 48, 72 and so on complete a beat; the others are only counted.
        if (++m_ticks % 24 != 0)
            return;
        // The first beat has no earlier one to take the tempo from.
        const double beat = m_ticks > 24 ? time - m_beatStart : 0.0;
        // Kept for the next beat: if that ends 0.5 s later, 60 / 0.5 gives 120.0 BPM. The value is
        // therefore the mean over one beat, not over the whole run.
        m_beatStart = time;
        print(QStringLiteral("clock beat %1%2").arg(m_ticks / 24).arg(
            beat > 0.0 ? QStringLiteral(" (%1 BPM)").arg(60.0 / beat, 0, 'f', 1) : QString()));
    }
    // This handler only listens, so it has no use for a sender.
    void setClockSender(MidiBeatClockSender*) override {}

private:
    int m_ticks = 0;
    double m_beatStart = 0.0;
};

// Runs until Ctrl+C or the --seconds given; the exit code.
int runUntilQuit(const QCommandLineParser& parser, QCoreApplication& app)
{
    // Lives on this stack frame, so termination requests are caught exactly as long as the event
    // loop runs. Ctrl+C then ends the loop normally, and the calling command can still stop its
    // ports and print.
    TerminationRequests requests;
    QObject::connect(&requests, &TerminationRequests::requested, &app, [&app](int) { app.quit(); });
    // "--seconds 2.5" becomes 2500 ms. Text that is not a number counts as 0 and ends the run as
    // soon as the loop starts.
    if (parser.isSet("seconds"))
        QTimer::singleShot(int(parser.value("seconds").toDouble() * 1000.0), &app, &QCoreApplication::quit);
    return app.exec();
}

// The input port of the command's argument and the --out port; 0, or the exit code.
int openPorts(const QCommandLineParser& parser, const char* command, MidiPortId* inId, QString* inName,
              vyrMidiOutDevicePtr* out)
{
    const QStringList args = parser.positionalArguments();
    // args[0] is the command itself, so the port is args[1]. Wrong usage gives 2 and a port that
    // cannot be chosen gives 1.
    if (args.size() < 2) {
        std::fprintf(stderr, "%s needs an input port (see: vesklin-midi list)\n", command);
        return 2;
    }
    if (!findPort(MidiDirection::Input, args[1], inId, inName))
        return 1;
    // Without --out the pointer stays as the caller made it, null, and the device works without an
    // output.
    if (parser.isSet("out")) {
        MidiPortId outId;
        QString outName;
        if (!findPort(MidiDirection::Output, parser.value("out"), &outId, &outName))
            return 1;
        *out = vyrMidiOutDevicePtr(new midiOutDevice(outId, QStringLiteral("Midi::Out::") + outName));
    }
    return 0;
}

int monitor(const QCommandLineParser& parser, QCoreApplication& app)
{
    MidiPortId inId;
    QString inName;
    vyrMidiOutDevicePtr out;
    if (const int rc = openPorts(parser, "monitor", &inId, &inName, &out))
        return rc;

    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    ZorletTimer::Receiver<MIDIDevice> device(1, inName, map, nullptr, nullptr, nullptr, nullptr);
    // Input stays off until all assignments exist and the tables are built; it is switched on as
    // the last step of the set-up.
    device.setInputEnabled(false);
    MIDIDeviceInfo info;
    info.outputPort = out;
    if (parser.isSet("translator")) {
        const QFileInfo plugin(parser.value("translator"));
        // "/path/to/Translators/Mixer.dll" is split into the folder "/path/to/Translators" and the
        // file "Mixer.dll", because the device information keeps the two apart.
        info.translatorFolder = plugin.absolutePath();
        info.translatorPath = plugin.fileName();
    }
    device.setDeviceInfo(info);
    if (parser.isSet("translator")) {
        // Asked after setDeviceInfo(), which was given the library. The MIDI part and the display
        // part are reported separately, since one can be usable without the other.
        const auto t = device.translator();
        print(QStringLiteral("translator %1: %2").arg(parser.value("translator"),
                                                      !t ? QStringLiteral("not used (run with --verbose for why)")
                                                         : QStringLiteral("MIDI part %1, display part %2")
                                                               .arg(t->midiUsable() ? "yes" : "no",
                                                                    t->displayUsable() ? "yes" : "no")));
    }

    PrintingWatch watch;
    // Holds a reference to each property for the length of the run, independent of the map and the
    // assignments.
    std::vector<vyr::ref_ptr<Property>> targets;
    const bool feedback = parser.isSet("feedback");
    int number = 2;
    // Makes one property and one assignment that drives it. The property is created first, so the
    // destination path set at the end already leads to a value of the right kind.
    auto assign = [&](int32_t kind, int32_t index, int32_t type, const QByteArray& path, const State& initial) {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
        p->addObserver(&watch);
        targets.push_back(p);
        MIDIInputAssignment* a = device.createInputAssignment(number, nullptr, QString());
        // Goes up by two, so the 257 assignments get the numbers 2, 4, 6 and on to 514.
        number += 2;
        a->setMessage(kind, index, -1, -1);
        a->setControllerType(type);
        // With soft takeover a control would have to reach the property's value before it could
        // change it; here the very first movement has to show.
        a->setSoftTakeOver(false);
        // Control changes and notes are answered under the number they came in on. A pitch wheel
        // message carries no such number, so the wheel gets no feedback.
        if (feedback && kind != MIDIMessageKind::PitchWheel)
            a->setDirectFeedbackIndex(index);
        a->setDestinationPath(QString::fromUtf8(path));
    };
    // Covers all 128 numbers of both message kinds, so whatever control is moved has a property to
    // change and needs no mapping file.
    for (int i = 0; i < 128; ++i) {
        assign(MIDIMessageKind::ControlChange, i, MIDIControllerType::Fader, "/Monitor/CC" + QByteArray::number(i),
               makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.3f", 0));
        assign(MIDIMessageKind::Note, i, MIDIControllerType::Button, "/Monitor/Note" + QByteArray::number(i),
               makeTwoStateState(0, 0, "Off", "On"));
    }
    // Starts at 0.5, the middle of the range, where a released wheel rests.
    assign(MIDIMessageKind::PitchWheel, 0, MIDIControllerType::Fader, "/Monitor/PitchWheel",
           makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.3f", 0));
    // Once for the whole set rather than after each of the 257 assignments, and before input is
    // switched on.
    device.rebuildAssignmentTables();
    // From here on changes are printed; the initial values have been reported and dropped by now.
    watch.start();

    vyr::ref_ptr<PrintingClock> clock(new PrintingClock);
    device.setClockInput(clock);
    // Stands between port and device: the port delivers to it, and it passes everything on after
    // printing.
    PrintingFeed feed(&device);
    vyr::ref_ptr<midiInDevice> in(new midiInDevice(inId, QStringLiteral("Midi::In::") + inName));
    if (!in->start(&feed)) {
        std::fprintf(stderr, "cannot open %s (run with --verbose for why)\n", inId.toString().c_str());
        return 1;
    }
    device.setInputEnabled(true);
    print(QStringLiteral("monitoring %1 (%2)%3; Ctrl+C ends")
              .arg(inName, QString::fromStdString(inId.toString()),
                   out ? QStringLiteral(", feedback to %1").arg(out->getName()) : QString()));

    const int rc = runUntilQuit(parser, app);
    // The port stops first, so no new message arrives while the watch lets go of its properties
    // and the locals are destroyed.
    in->stop();
    watch.stopObserving();
    return rc;
}


// What goes to the controller's output port, printed first; without a port only printed.
class PrintingOut : public vyrMidiOutDevice
{
public:
    // The port may be null. The object still acts as a complete output, so the device does the
    // same work with "none" as with a real controller.
    explicit PrintingOut(vyrMidiOutDevicePtr port) : m_port(std::move(port)) {}
    QString getName() const override { return m_port ? m_port->getName() : QStringLiteral("none"); }
    QString getQualifiedName() const override { return m_port ? m_port->getQualifiedName() : QString(); }
    MidiPortId getPortId() const override { return m_port ? m_port->getPortId() : MidiPortId(); }
    // Without a port there is nothing to stop, which counts as success.
    bool stop() override { return m_port ? m_port->stop() : true; }
    bool send(const vyrMidiMessage& message) override
    {
        // Printed before it is sent, so the line appears even when the port then refuses the
        // message.
        print(QStringLiteral("out  %1").arg(hexOf(message)));
        // Answers true without a port, so the device does not see an output that fails.
        return m_port ? m_port->send(message) : true;
    }

private:
    vyrMidiOutDevicePtr m_port;
};

int indexOfName(const QStringList& names, const QString& text, const char* what)
{
    // The comparison is exact, including case: "ShowValue" is found and "showvalue" is not. The -1
    // for an unknown name comes after the list of possible names has been printed.
    const int i = names.indexOf(text);
    if (i < 0)
        std::fprintf(stderr, "unknown %s \"%s\" (%s)\n", what, qPrintable(text), qPrintable(names.join(", ")));
    return i;
}

int show(const QCommandLineParser& parser, QCoreApplication& app)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "show needs an output port, or none (see: vesklin-midi list)\n");
        return 2;
    }
    vyrMidiOutDevicePtr port;
    // With "none" the port stays null and PrintingOut only prints.
    if (args[1] != QLatin1String("none")) {
        MidiPortId outId;
        QString outName;
        if (!findPort(MidiDirection::Output, args[1], &outId, &outName))
            return 1;
        port = vyrMidiOutDevicePtr(new midiOutDevice(outId, QStringLiteral("Midi::Out::") + outName));
    }
    const QStringList types = MIDIOutputAssignment::outputTypeNames();
    const QStringList modes = MIDIOutputAssignment::modeNames();
    const int type = indexOfName(types, parser.value("type"), "type");
    const int mode = indexOfName(modes, parser.value("mode"), "mode");
    // Tested after both lookups, so a wrong type and a wrong mode are reported in the same run.
    // The defaults are looked up too, when --element makes them unnecessary.
    if (type < 0 || mode < 0)
        return 2;
    QDomDocument document;
    if (parser.isSet("element")) {
        QString error;
        // Parsed before any device is made, so malformed XML ends the command with 2 and sends
        // nothing to the controller.
        if (!document.setContent(parser.value("element"), &error)) {
            std::fprintf(stderr, "--element: %s\n", qPrintable(error));
            return 2;
        }
    }

    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    vyr::ref_ptr<ZorletTimer> timer(new ZorletTimer(nullptr));
    timer->initForEngine();
    // The sources live under deck 1, so they flash with its beat.
    vyr::ref_ptr<Property> value, text, time;
    map->createProperty(value, "/Engine/Deck1/Show/Value", makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.2f", 0),
                        true);
    map->createProperty(text, "/Engine/Deck1/Show/Text", makeStringState("Vesklin"), true);
    map->createProperty(time, "/Engine/Deck1/Show/Time", makeTimeState(), true);

    // Unlike in monitor, the device gets a timer here: the flash entries of its output assignments
    // come from it.
    ZorletTimer::Receiver<MIDIDevice> device(1, QStringLiteral("show"), map, nullptr, timer, nullptr, nullptr);
    MIDIDeviceInfo info;
    // The wrapper is installed even when the port is null, because the messages are to be printed
    // in either case.
    info.outputPort = vyrMidiOutDevicePtr(new PrintingOut(port));
    if (parser.isSet("translator")) {
        const QFileInfo plugin(parser.value("translator"));
        info.translatorFolder = plugin.absolutePath();
        info.translatorPath = plugin.fileName();
    }
    device.setDeviceInfo(info);
    if (parser.isSet("translator") && !device.translator())
        print(QStringLiteral("translator %1 not used (run with --verbose for why)").arg(parser.value("translator")));

    MIDIOutputAssignment* output = device.createOutputAssignment(2, nullptr);
    // The kind of source follows --type: a text output needs a string, a time output a time, and
    // the rest a 0..1 value. This also holds with --element, whose own OutputType is not looked at
    // here, so such a call should name a matching --type or bring a "SourcePath".
    const QString source = type == MIDIOutputKind::Text ? QStringLiteral("/Engine/Deck1/Show/Text")
        : type == MIDIOutputKind::Time                  ? QStringLiteral("/Engine/Deck1/Show/Time")
                                                        : QStringLiteral("/Engine/Deck1/Show/Value");
    if (!document.isNull()) {
        // First, so that the element's own "SourcePath" replaces it.
        output->setSourcePath(source);
        output->readXml(document.documentElement());
    } else {
        // Mode and message are set before the source path, so the output is fully described when
        // its first value arrives.
        output->setMode(mode);
        output->setOutput(type, parser.value("index").toInt(), parser.value("channel").toInt());
        output->setSourcePath(source);
    }
    output->conditionChanged(); // as the mapping loader does after reading
    // Read back from the assignment, so the line shows what an element really set and not what the
    // options say.
    const MIDIOutputSettings s = output->settings();
    print(QStringLiteral("output %1 %2 index %3 channel %4, source %5")
              .arg(types.value(s.outputType), modes.value(s.mode))
              .arg(s.outputIndex)
              .arg(s.outputChannel)
              .arg(output->sourcePath()));

    const double bpm = parser.value("bpm").toDouble();
    // Deck index 0 is deck 1, under which the three sources live. Zero, a negative number or text
    // that is no number falls back to 120 BPM.
    timer->setDeckTempo(0, bpm > 0.0 ? bpm : 120.0);
    if (parser.isSet("flash")) {
        // The flag is set on the value and the time; the text source is not made to flash.
        if (auto* c = ExternalControllerTranslator::of(value->translator().get()))
            c->setFlashing(true);
        time->translator<TimeTranslator>()->setFlashing(true);
    }

    // The engine's idle pass, with the timer's time running along.
    QTimer pass;
    QObject::connect(&pass, &QTimer::timeout, [&timer] {
        // The pass runs every 40 ms and moves the time on by 0.04 s, so the timer keeps roughly to
        // real time. At 120 BPM a beat of 0.5 s spans 12.5 passes. Change the two numbers
        // together, or the flash runs at the wrong speed.
        timer->advanceAudioTime(0.04);
        timer->idlePass();
    });
    pass.start(40);

    int step = 0;
    QTimer stepper;
    // Captures the locals by reference, which holds because the timer fires only inside
    // runUntilQuit() and is stopped before they go.
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        ++step;
        ExternalControllerTranslator* c = ExternalControllerTranslator::of(value->translator().get());
        const int32_t m = output->mode();
        // These two modes react to steps, not to values that are set. Odd steps go up and even
        // ones down, so either mode gets its event on every second step.
        if (m == MIDIOutputMode::FlashOnIncrement || m == MIDIOutputMode::FlashOnDecrement) {
            const bool up = step % 2;
            print(QStringLiteral("value %1").arg(up ? "up" : "down"));
            if (up)
                c->incValue(0.1f, 1.0f, 0.0f, true);
            else
                c->decValue(0.1f, 0.0f, 1.0f, true);
        } else if (m == MIDIOutputMode::FlashOnReset) {
            print(QStringLiteral("value reset"));
            c->resetToDefault();
        } else {
            static const float steps[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
            // An action output alternates between 1 and 0. The others walk through the table: step
            // 1 gives 0.25, step 4 gives 1.0 and step 5 is back at 0.
            const float v = m == MIDIOutputMode::FlashOnAction ? float(step % 2) : steps[step % 5];
            print(QStringLiteral("value %1").arg(double(v), 0, 'f', 2));
            c->setValue(v, ChangeSource::Internal, ChangeKind::Plain);
        }
        // Text and time move at each step whatever the mode, so an output on either of them has
        // something new to show.
        text->translator<StringTranslator>()->setString(QStringLiteral("Vesklin %1").arg(step));
        // One step counts as one second, however long --step is: step 75 gives 75 / 60 = 1 minute
        // and 75 % 60 = 15 seconds, and after 3600 steps it starts again at zero.
        time->translator<TimeTranslator>()->setTime(0, step / 60 % 60, step % 60, 0);
    });
    // At least 0.05 s, so that "--step 0" or text that is no number gives 50 ms and not a timer
    // that fires without pause.
    stepper.start(int(std::max(0.05, parser.value("step").toDouble()) * 1000.0));
    print(QStringLiteral("showing on %1; Ctrl+C ends").arg(info.outputPort->getName()));

    // Both timers work only while this call runs the event loop.
    const int rc = runUntilQuit(parser, app);
    pass.stop();
    stepper.stop();
    return rc;
}


int learn(const QCommandLineParser& parser, QCoreApplication& app)
{
    MidiPortId inId;
    QString inName;
    vyrMidiOutDevicePtr out;
    if (const int rc = openPorts(parser, "learn", &inId, &inName, &out))
        return rc;

    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    PrintingWatch watch;
    std::vector<vyr::ref_ptr<Property>> targets;
    // Creates a property to learn on and watches it, so that values set by a learned assignment
    // are printed without further work.
    auto target = [&](const char* path, const State& initial) {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
        p->addObserver(&watch);
        targets.push_back(p);
    };
    // Four decks with four targets each make 16 properties, so a path on any deck can be learned,
    // and the twin on Shift can lie on another deck.
    for (int deck = 1; deck <= 4; ++deck) {
        const QByteArray base = "/Engine/Deck" + QByteArray::number(deck);
        target(base + "/Mixer/Volume", makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.3f", 0));
        // Tempo starts at 0.5, the middle of its range, while volume starts at the bottom.
        target(base + "/Deck/Tempo", makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.3f", 0));
        target(base + "/Deck/Play", makeTwoStateState(0, 0, "Off", "On"));
        target(base + "/Deck/Cue", makeTwoStateState(0, 0, "Off", "On"));
    }
    // Stands in for the engine's node. It is declared before the learner, which gets its address,
    // and so is destroyed after it.
    StateNode engine(nullptr, "Engine", map.get(), false);
    vyr::ref_ptr<AssignmentLearner> learner(new AssignmentLearner(&engine, map.get()));
    learner->setDefaultAssignmentsPath(parser.value("defaults"));
    // Only a warning: the command goes on and opens the port, so the controller's connection can
    // still be tried.
    if (!QFileInfo::exists(learner->defaultAssignmentsFile()))
        std::fprintf(stderr, "%s does not exist: nothing can be learned\n", qPrintable(learner->defaultAssignmentsFile()));

    // The device gets the learner here, where the other commands pass null, and so can offer it
    // the messages of the port.
    ZorletTimer::Receiver<MIDIDevice> device(1, inName, map, learner.get(), nullptr, nullptr, nullptr);
    MIDIDeviceInfo info;
    info.outputPort = out;
    device.setDeviceInfo(info);
    // After the targets exist, so their initial values are not printed, and before the port
    // starts, so no change is missed.
    watch.start();
    MIDIPortFeed feed(&device);
    vyr::ref_ptr<midiInDevice> in(new midiInDevice(inId, QStringLiteral("Midi::In::") + inName));
    if (!in->start(&feed)) {
        std::fprintf(stderr, "cannot open %s (run with --verbose for why)\n", inId.toString().c_str());
        return 1;
    }

    // The learn ends when the learner empties its path: print what was made.
    class Done : public Property::Observer
    {
    public:
        explicit Done(MIDIDevice& d) : device(d) {}
        void stateChanged(Property* p) override
        {
            // Changes of the path to another text are passed over, as only an empty one means that
            // the learn has ended.
            if (!p->translator() || !p->translator()->string().isEmpty())
                return;
            QDomDocument doc;
            // Writes out whatever the device holds at this moment, inputs first and then outputs,
            // each in the element name a mapping file uses.
            for (MIDIInputAssignment* a : device.inputAssignments()) {
                QDomElement e = doc.createElement(QStringLiteral("ZorletMIDIInputAssignment"));
                a->writeXml(e);
                doc.appendChild(e);
            }
            for (Assignment* o : device.outputAssignmentList()) {
                QDomElement e = doc.createElement(QStringLiteral("ZorletMIDIOutputAssignment"));
                o->writeXml(e);
                doc.appendChild(e);
            }
            print(QStringLiteral("learned:\n%1").arg(doc.toString(2)));
        }
        MIDIDevice& device;
    } done(device);
    vyr::ref_ptr<Property> learnPath = map->property("/Engine/AssignmentLearner/LearnPath");
    // The path on Shift is set before the main one, so it is in place when the main path starts
    // the learn. Without the option it is empty.
    map->property("/Engine/AssignmentLearner/LearnPathShift")
        ->translator<StringTranslator>()
        ->setString(parser.value("shift-path"));
    learnPath->translator<StringTranslator>()->setString(parser.value("path"));
    // Added after the path has been set: adding an observer reports at once, and with the path
    // still empty Done would print a finished learn that never began.
    learnPath->addObserver(&done);
    print(QStringLiteral("learning %1 from %2: move a control; Ctrl+C ends").arg(parser.value("path"), inName));

    const int rc = runUntilQuit(parser, app);
    in->stop();
    // Done refers to the device, so it is detached while the device still exists.
    done.stopObserving();
    watch.stopObserving();
    return rc;
}

int run(const QCommandLineParser& parser, QCoreApplication& app)
{
    const QStringList args = parser.positionalArguments();
    // Here args[1] is the mapping file, so the input port has to come from --in, and openPorts()
    // with its port argument does not fit.
    if (args.size() < 2 || !parser.isSet("in")) {
        std::fprintf(stderr, "run needs a mapping file and --in <port>\n");
        return 2;
    }
    MidiPortId inId;
    QString inName;
    if (!findPort(MidiDirection::Input, parser.value("in"), &inId, &inName))
        return 1;
    vyrMidiOutDevicePtr out;
    if (parser.isSet("out")) {
        MidiPortId outId;
        QString outName;
        if (!findPort(MidiDirection::Output, parser.value("out"), &outId, &outName))
            return 1;
        out = vyrMidiOutDevicePtr(new midiOutDevice(outId, QStringLiteral("Midi::Out::") + outName));
    }

    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    ZorletTimer::Receiver<MIDIDevice> device(1, inName, map, nullptr, nullptr, nullptr, nullptr);
    MIDIDeviceInfo info;
    info.outputPort = out;
    device.setDeviceInfo(info);
    AssignmentFiles files;
    // The runner hands its lines to print(), so they carry the same time stamp and share the same
    // lock as the rest of the output.
    MappingRunner runner(map.get(), [](const QString& line) { print(line); });
    // Loaded before the port is opened, so the first message already meets the complete mapping,
    // and a mapping that does not load never touches the input.
    if (!runner.load(&device, args[1], files)) {
        std::fprintf(stderr, "%s not loaded (run with --verbose for why)\n", qPrintable(args[1]));
        return 1;
    }
    MIDIPortFeed feed(&device);
    vyr::ref_ptr<midiInDevice> in(new midiInDevice(inId, QStringLiteral("Midi::In::") + inName));
    if (!in->start(&feed)) {
        std::fprintf(stderr, "cannot open %s (run with --verbose for why)\n", inId.toString().c_str());
        return 1;
    }
    print(QStringLiteral("running %1 on %2: %3 inputs, %4 outputs; Ctrl+C ends")
              .arg(args[1], inName)
              .arg(device.inputAssignments().size())
              .arg(device.outputAssignmentList().size()));
    const int rc = runUntilQuit(parser, app);
    // Stopped here, while the feed, the runner and the device it delivers to are all still there.
    in->stop();
    return rc;
}

// Hands what the started input ports deliver to the handler, as the host does.
class HandlerFeed : public vyrMidiListener
{
public:
    // Keeps a plain pointer, so the handler must outlive the started ports; analyse() stops them
    // before it closes the devices.
    explicit HandlerFeed(ControllerDeviceHandler* handler) : m_handler(handler) {}
    void deviceMessage(vyrDevice* port, int count, const vyrMidiMessage* messages) override
    {
        // The port goes along with the messages, as one feed serves all inputs and the handler has
        // to tell which of them answered.
        m_handler->handleMidiInput(port, messages, count);
    }

private:
    ControllerDeviceHandler* const m_handler;
};

// Does its work in one pass without running an event loop: build the node tree, start the inputs,
// analyse, print, and close again in the reverse order.
int analyse(const QCommandLineParser& parser)
{
    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    vyr::ref_ptr<ZorletTimer> timer(new ZorletTimer(map.get()));
    vyr::ref_ptr<RefcountedStateNode> engine(new RefcountedStateNode(nullptr, "Engine", map.get()));
    vyr::ref_ptr<RefcountedStateNode> states(new RefcountedStateNode(engine.get(), "ControlStates", map.get()));
    vyr::ref_ptr<RefcountedStateNode> faders(
        new RefcountedStateNode(engine.get(), "ControlStatesForFaders", map.get()));
    // The two state nodes hang under the engine before the handler is made, so it finds the tree
    // complete.
    engine->addChild(states.get());
    engine->addChild(faders.get());

    // Only the MIDI ports matter here: the audio side is a null output.
    auto endpoints = std::make_shared<SnapshotAudioEndpointLister>();
    NullAudioConfig config;
    config.name = QStringLiteral("Null Output");
    endpoints->setEndpoints({std::make_shared<ListedAudioEndpoint>(std::make_shared<NullAudioEndpoint>(config),
                                                                   config.name, QStringLiteral("null-out"))});
    vyrHostCallback callback;
    vyrDeviceManager::Options options;
    options.endpoints = endpoints;
    vyrDeviceManagerPtr manager(new vyrDeviceManager(&callback, options));

    vyr::ref_ptr<ControllerDeviceHandler> handler(
        new ControllerDeviceHandler(engine.get(), map.get(), nullptr, nullptr, timer.get(), manager.get()));
    engine->addChild(handler.get());
    handler->setAssignmentPath(parser.value("assignments"));
    handler->setUserAssignmentPath(parser.value("user"));
    // Translator libraries are expected in the "Translators" folder inside the one given with
    // --assignments.
    handler->setMIDITranslatorPath(parser.value("assignments") + QStringLiteral("/Translators"));

    HandlerFeed feed(handler.get());
    std::vector<vyrMidiInDevicePtr> inputs;
    // Inputs must run before the analysis, as the answers to the identity requests come in through
    // them. A port that does not start is left out of this list and is not stopped later.
    for (const QString& name : vyrDeviceManagerLegacyHelper::getMidiInDeviceIds(manager.get()))
        if (vyrMidiInDevicePtr in = manager->getMidiInDevice(name))
            if (in->start(&feed))
                inputs.push_back(in);

    handler->analyseDevices(true);
    // Trimmed because printf adds the line end itself; a line that brings its own would leave a
    // gap.
    for (const QString& line : handler->analysisLog())
        std::printf("log: %s\n", qPrintable(line.trimmed()));
    const QStringList ids = handler->midiInputIds();
    const QStringList names = handler->portDisplayNames();
    const QStringList outputs = vyrDeviceManagerLegacyHelper::getMidiOutDeviceIds(manager.get());
    const auto paired = handler->pairedOutputs();
    const auto open = handler->openMIDIDevices();
    if (ids.isEmpty())
        std::printf("no MIDI inputs\n");
    // The input's index ties the results together: ids and names are read by position, and the
    // pairing and the opened devices are looked up under the same number. An index without an
    // entry prints "(no output)" or "not opened".
    for (int i = 0; i < ids.size(); ++i) {
        const auto p = paired.find(i);
        const QString out = p == paired.end() ? QStringLiteral("(no output)") : outputs.value(p->second);
        const auto d = open.find(i);
        // The temporary strings behind qPrintable() live until the end of the whole printf
        // statement, so the pointers hold while it prints.
        std::printf("input %d: %s -> %s, name \"%s\", %s\n", i, qPrintable(ids[i]), qPrintable(out),
                    qPrintable(names.value(i)),
                    d == open.end() ? "not opened"
                                    : qPrintable(QStringLiteral("opened as device %1 with %2 input assignments")
                                                     .arg(d->second->deviceNumber())
                                                     .arg(d->second->inputAssignments().size())));
    }
    // Ports first, then devices, so no message is on its way to a device that is being closed.
    for (const vyrMidiInDevicePtr& in : inputs)
        in->stop();
    handler->closeAllDevices();
    return 0;
}

// ---- fake

std::vector<uint8_t> hexBytes(const QString& text)
{
    // Reads bytes parted by blanks, with one or two digits: "B0 7 40" gives the same three bytes
    // as "B0 07 40".
    std::vector<uint8_t> bytes;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        // One bad part empties the whole result, as half a message must not be sent. "1FF" is a
        // valid number but larger than a byte, so it fails too.
        if (!ok || value > 0xFF)
            return {};
        bytes.push_back(uint8_t(value));
    }
    return bytes;
}

// Needs neither the lock nor the time stamp of print(): fake runs on one thread, and a script can
// compare the plain lines directly.
void printBytes(const char* prefix, const uint8_t* bytes, size_t n)
{
    std::printf("%s", prefix);
    for (size_t i = 0; i < n; ++i)
        std::printf(" %02X", bytes[i]);
    std::printf("\n");
    std::fflush(stdout);
}

int fake(const QCommandLineParser& parser)
{
    const QByteArray name = parser.value(QStringLiteral("name")).toUtf8();
    // Bytes that cannot be read leave the answer empty, and then the port stays silent to identity
    // requests.
    const std::vector<uint8_t> answer = hexBytes(parser.value(QStringLiteral("answer")));
    // Compared as a whole: a message that differs from it in a single byte is printed but not
    // answered.
    const std::vector<uint8_t> request = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        std::fprintf(stderr, "no ALSA sequencer here\n");
        return 1;
    }
    snd_seq_set_client_name(seq, name.constData());
    // The read flags let others subscribe to what the port sends and the write flags let them send
    // to it, so it shows up both as an input and as an output.
    const int port = snd_seq_create_simple_port(
        seq, name.constData(),
        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_t* encoder = nullptr;
    if (port < 0 || snd_midi_event_new(4096, &decoder) < 0 || snd_midi_event_new(4096, &encoder) < 0) {
        std::fprintf(stderr, "cannot make the port\n");
        snd_seq_close(seq);
        return 1;
    }
    // Turns running status off, so each decoded message starts with its own status byte and the
    // printed lines are complete.
    snd_midi_event_no_status(decoder, 1);

    const auto send = [&](const std::vector<uint8_t>& bytes) {
        // Forgets an unfinished message of an earlier line, whose bytes would otherwise become the
        // start of this one.
        snd_midi_event_reset_encode(encoder);
        for (uint8_t b : bytes) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            // The encoder answers 1 when a byte completes an event. For "B0 07 40" that is the
            // third byte; a line holding two messages sends two events.
            if (snd_midi_event_encode_byte(encoder, b, &ev) == 1) {
                snd_seq_ev_set_source(&ev, port);
                // Addressed to whoever is subscribed to the port and sent at once, without a
                // queue. Sending before the next byte is encoded matters for system exclusive
                // data, which the event only points to.
                snd_seq_ev_set_subs(&ev);
                snd_seq_ev_set_direct(&ev);
                snd_seq_event_output_direct(seq, &ev);
            }
        }
    };

    // Printed when the port can be found and flushed at once, so a script can wait for this line
    // before it starts the program under test.
    std::printf("ready %d:%d\n", snd_seq_client_id(seq), port);
    std::fflush(stdout);
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    // Slot 0 is standard input and the sequencer's descriptors follow, so a single poll() waits
    // for both without a second thread.
    std::vector<pollfd> fds(size_t(count) + 1);
    fds[0] = {STDIN_FILENO, POLLIN, 0};
    snd_seq_poll_descriptors(seq, fds.data() + 1, unsigned(count), POLLIN);
    std::string line;
    bool open = true;
    while (open) {
        // Waits without a time limit. A signal that interrupts the wait is no reason to end; other
        // errors are.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        // Empties the sequencer completely: one read can bring several events into the library's
        // buffer, and poll() would not report those again.
        while (snd_seq_event_input_pending(seq, 1) > 0) {
            snd_seq_event_t* ev = nullptr;
            if (snd_seq_event_input(seq, &ev) < 0 || !ev)
                break;
            std::vector<uint8_t> bytes;
            // System exclusive data is copied straight from the event, as it can be longer than
            // the 64 bytes of the decoder's buffer; the other MIDI messages have three bytes at
            // most.
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                const auto* data = static_cast<const uint8_t*>(ev->data.ext.ptr);
                bytes.assign(data, data + ev->data.ext.len);
            } else {
                uint8_t buffer[64];
                const long n = snd_midi_event_decode(decoder, buffer, sizeof buffer, ev);
                if (n > 0)
                    bytes.assign(buffer, buffer + n);
            }
            // Events that are no MIDI message, such as a new subscription, decode to nothing and
            // are skipped.
            if (bytes.empty())
                continue;
            printBytes("in", bytes.data(), bytes.size());
            if (bytes == request && !answer.empty())
                send(answer);
        }
        // A closed pipe may report only the hang-up and no readable data; without that flag the
        // end of input would go unnoticed.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char c = 0;
            // Read byte by byte and without stdio, whose buffer could swallow further lines that
            // poll() then no longer sees.
            const ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got <= 0) {
                open = false;
            } else if (c == '\n') {
                const std::vector<uint8_t> bytes = hexBytes(QString::fromStdString(line));
                // An empty line also gives no bytes, but it is not an error, so nothing is said
                // about it.
                if (bytes.empty() && !line.empty())
                    std::fprintf(stderr, "not hexadecimal bytes: %s\n", line.c_str());
                send(bytes);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
    }
    snd_midi_event_free(decoder);
    snd_midi_event_free(encoder);
    snd_seq_close(seq);
    return 0;
}

} // namespace

// ---- clock send / clock follow: the program's beat clock on a port, with a
// stand-in audio thread moving it every 5 ms.

class ClockBlocks
{
public:
    // Keeps using the clock from its thread until the destructor has joined it, so the clock must
    // outlive this object.
    explicit ClockBlocks(Sequencer* clock)
        : m_thread([this, clock] {
              while (!m_stop.load()) {
                  // Called about 200 times a second; the sleep comes on top of the call's own
                  // time, so the spacing is not exact.
                  clock->advance();
                  threadSleepMs(5);
              }
          })
    {
    }
    ~ClockBlocks()
    {
        // The flag is set first and then the thread is joined, so the destructor returns after at
        // most one more pass.
        m_stop = true;
        m_thread.join();
    }

private:
    // Declared before the thread: members are initialised in order, and the thread reads the flag
    // as soon as it starts.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class PrintingStop : public EngineObserver
{
public:
    // May run on a thread other than the main one, which print() allows for with its lock.
    void midiClockStopped() override { print(QStringLiteral("clock stop received")); }
};

int clockSend(const QStringList& args, const QCommandLineParser& parser, QCoreApplication& app)
{
    // The words are "clock", "send", the port and perhaps a tempo, so the port is args[2] and the
    // tempo args[3].
    if (args.size() < 3) {
        std::fprintf(stderr, "clock send needs an output port (see: vesklin-midi list)\n");
        return 2;
    }
    MidiPortId outId;
    QString outName;
    if (!findPort(MidiDirection::Output, args[2], &outId, &outName))
        return 1;
    const double bpm = args.size() > 3 ? args[3].toDouble() : 120.0;
    // Written as a negation so that NaN, which fails any comparison, is refused as well. Text that
    // is no number counts as 0 and is refused too. The message may use args[3], since the default
    // of 120 always passes.
    if (!(bpm > 0.0 && bpm < 1000.0)) {
        std::fprintf(stderr, "clock send: \"%s\" is no tempo\n", qPrintable(args[3]));
        return 2;
    }
    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    // The device has no input port and no assignments here; it serves as the clock's way to the
    // output.
    ZorletTimer::Receiver<MIDIDevice> device(1, outName, map, nullptr, nullptr, nullptr, nullptr);
    MIDIDeviceInfo info;
    info.outputPort = vyrMidiOutDevicePtr(new midiOutDevice(outId, QStringLiteral("Midi::Out::") + outName));
    device.setDeviceInfo(info);

    vyr::ref_ptr<EngineListener> listener(new EngineListener(nullptr));
    vyr::ref_ptr<Sequencer> clock(new Sequencer(listener.get(), nullptr));
    // Tempo, sender and start request are all set before the thread exists, so the first advance()
    // finds the clock ready.
    clock->setTempo(bpm);
    clock->setClockSender(&device);
    clock->setStartRequest(1);
    int rc = 0;
    {
        ClockBlocks blocks(clock.get());
        print(QStringLiteral("clock to %1 (%2) at %3 BPM, start on the next bar; Ctrl+C stops")
                  .arg(outName, QString::fromStdString(outId.toString()))
                  .arg(bpm, 0, 'f', 2));
        rc = runUntilQuit(parser, app);
        // The stop goes out while the sender is still attached. The thread is joined at the end of
        // this block, so the sender is taken away afterwards with no advance() running.
        clock->sendStop();
    }
    clock->setClockSender(nullptr);
    print(QStringLiteral("stop sent"));
    return rc;
}

int clockFollow(const QStringList& args, const QCommandLineParser& parser, QCoreApplication& app)
{
    if (args.size() < 3) {
        std::fprintf(stderr, "clock follow needs an input port (see: vesklin-midi list)\n");
        return 2;
    }
    MidiPortId inId;
    QString inName;
    if (!findPort(MidiDirection::Input, args[2], &inId, &inName))
        return 1;
    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    ZorletTimer::Receiver<MIDIDevice> device(1, inName, map, nullptr, nullptr, nullptr, nullptr);
    // Off until the clock is connected and the port is open, so that following starts from a
    // finished set-up.
    device.setInputEnabled(false);
    // The empty information leaves the device without an output port: this command only receives.
    device.setDeviceInfo(MIDIDeviceInfo());

    PrintingStop stops;
    vyr::ref_ptr<EngineListener> listener(new EngineListener(nullptr));
    listener->addObserver(&stops);
    vyr::ref_ptr<Sequencer> clock(new Sequencer(listener.get(), nullptr));
    // Has to be decided before the clock is connected to the device, so that the first stop
    // received is already treated as asked.
    clock->setStopBehaviour(parser.isSet("keep-stop"));
    device.setClockInput(clock.get());
    MIDIPortFeed feed(&device);
    vyr::ref_ptr<midiInDevice> in(new midiInDevice(inId, QStringLiteral("Midi::In::") + inName));
    if (!in->start(&feed)) {
        std::fprintf(stderr, "cannot open %s (run with --verbose for why)\n", inId.toString().c_str());
        return 1;
    }
    device.setInputEnabled(true);
    print(QStringLiteral("following the clock of %1 (%2); Ctrl+C ends")
              .arg(inName, QString::fromStdString(inId.toString())));

    int rc = 0;
    {
        ClockBlocks blocks(clock.get());
        // Tempo and the beat within the bar, twice a second.
        QTimer report;
        // Runs on the main thread while ClockBlocks moves the clock on its own, so the position is
        // read once and used for both numbers.
        QObject::connect(&report, &QTimer::timeout, [&clock] {
            const double position = clock->clockPosition();
            print(QStringLiteral("tempo %1 BPM, beat %2 of the bar (%3)")
                      .arg(clock->tempo(), 0, 'f', 2)
                      .arg(int(position * 4.0) + 1)
                      .arg(position, 0, 'f', 3));
        });
        report.start(500);
        rc = runUntilQuit(parser, app);
        // The port is stopped while the thread still runs; the thread is joined at the end of the
        // block, and only then is the clock taken from the device.
        in->stop();
    }
    device.setClockInput(nullptr);
    // The observer is a local object that the listener knows by address, so it is removed before
    // both are destroyed.
    listener->removeObserver(&stops);
    return rc;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesklin-midi"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("MIDI ports, and a controller watched through the program's MIDI device.\n"
                       "  list               the input and output ports\n"
                       "  monitor <port>     messages from an input port and the values they set\n"
                       "  show <port|none>   one output assignment driven by a stepping source\n"
                       "  learn <port>       learns a control for --path from the default assignments\n"
                       "  run <mapping>      a mapping file on --in (feedback to --out), printing each change\n"
                       "  analyse            pairs, names and opens the machine's controllers as the program does\n"
                       "  fake               an ALSA sequencer port playing a controller (bytes from standard input)\n"
                       "  clock send <port> [bpm]   MIDI beat clock to an output, started on the next bar\n"
                       "  clock follow <port>       follows the MIDI beat clock of an input, printing tempo and beat"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("list, monitor, show, learn, run, analyse, fake or clock"));
    // All commands share one parser, so an option meant for another command is accepted and simply
    // not looked at.
    parser.addOption({QStringLiteral("name"), QStringLiteral("fake: the port's name."), QStringLiteral("name"),
                      QStringLiteral("Vesklin Fake Controller")});
    parser.addOption({QStringLiteral("answer"), QStringLiteral("fake: the identity answer, hexadecimal bytes."),
                      QStringLiteral("bytes"), QStringLiteral("F0 7E 00 06 02 33 F7")});
    // The folder options fall back to ".", the directory the tool is started in.
    parser.addOption({QStringLiteral("assignments"),
                      QStringLiteral("analyse: the folder of KnownMIDIDevices.xml, DeviceInfoFiles and the presets."),
                      QStringLiteral("folder"), QStringLiteral(".")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("analyse: the folder of the user's mapping files."),
                      QStringLiteral("folder"), QStringLiteral(".")});
    parser.addOption({QStringLiteral("in"), QStringLiteral("run: the input port of the controller."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output port the controller listens on."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("feedback"), QStringLiteral("Send every control its own value back (needs --out).")});
    parser.addOption({QStringLiteral("translator"), QStringLiteral("Translator plug-in library of the controller."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Stop after this many seconds."),
                      QStringLiteral("seconds")});
    parser.addOption({QStringLiteral("type"), QStringLiteral("show: the output type (NoteOnNoteOff, ControlChange, Text, ...)."),
                      QStringLiteral("name"), QStringLiteral("NoteOnNoteOff")});
    parser.addOption({QStringLiteral("index"), QStringLiteral("show: the note or controller number."),
                      QStringLiteral("number"), QStringLiteral("36")});
    parser.addOption({QStringLiteral("channel"), QStringLiteral("show: the MIDI channel, 0 to 15."),
                      QStringLiteral("number"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("mode"), QStringLiteral("show: ShowValue, ShowActionTriggered, ..."),
                      QStringLiteral("name"), QStringLiteral("ShowValue")});
    parser.addOption({QStringLiteral("element"), QStringLiteral("show: a whole ZorletMIDIOutputAssignment element."),
                      QStringLiteral("xml")});
    parser.addOption({QStringLiteral("flash"), QStringLiteral("show: the source flashes with the beat.")});
    parser.addOption({QStringLiteral("bpm"), QStringLiteral("show: the tempo of the flash."), QStringLiteral("bpm"),
                      QStringLiteral("120")});
    // Numbers arrive as text and are converted, and where needed limited, by the command that uses
    // them.
    parser.addOption({QStringLiteral("step"), QStringLiteral("show: seconds between two values."),
                      QStringLiteral("seconds"), QStringLiteral("0.5")});
    parser.addOption({QStringLiteral("defaults"), QStringLiteral("learn: the folder of DefaultAssignments.xml."),
                      QStringLiteral("folder"), QStringLiteral(".")});
    parser.addOption({QStringLiteral("path"),
                      QStringLiteral("learn: the target (DeckN/Mixer/Volume, DeckN/Deck/Play, Cue, Tempo)."),
                      QStringLiteral("path"), QStringLiteral("/Engine/Deck1/Mixer/Volume")});
    parser.addOption({QStringLiteral("shift-path"), QStringLiteral("learn: the target of the twin on Shift."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("keep-stop"),
                      QStringLiteral("clock follow: a received stop is not passed on (only printed here).")});
    parser.addOption({QStringLiteral("verbose"), QStringLiteral("Show the program's log lines.")});
    // Handles --help and unknown options itself and ends the program for them, so the code below
    // deals with valid options only.
    parser.process(app);
    // Stored before the handler goes in, so the first message it sees is already filtered as
    // asked. Messages before this point take Qt's usual way.
    s_verbose = parser.isSet("verbose");
    qInstallMessageHandler(quietHandler);

    const QStringList args = parser.positionalArguments();
    // Calling the tool without a command lists the ports, which is what the other commands need
    // first.
    if (args.isEmpty() || args[0] == QLatin1String("list"))
        return listPorts();
    if (args[0] == QLatin1String("monitor"))
        return monitor(parser, app);
    if (args[0] == QLatin1String("show"))
        return show(parser, app);
    if (args[0] == QLatin1String("learn"))
        return learn(parser, app);
    if (args[0] == QLatin1String("run"))
        return run(parser, app);
    if (args[0] == QLatin1String("analyse"))
        return analyse(parser);
    if (args[0] == QLatin1String("fake"))
        return fake(parser);
    // value(1) gives an empty string when the second word is missing, so "clock" alone falls
    // through to the error below.
    if (args[0] == QLatin1String("clock") && args.value(1) == QLatin1String("send"))
        return clockSend(args, parser, app);
    if (args[0] == QLatin1String("clock") && args.value(1) == QLatin1String("follow"))
        return clockFollow(args, parser, app);
    std::fprintf(stderr, "unknown command \"%s\" (list, monitor, show, learn, run, analyse, fake, clock send, clock follow)\n",
                 qPrintable(args.join(' ')));
    // The same code the commands use for wrong usage; 1 stands for a port or file that could not
    // be used.
    return 2;
}
