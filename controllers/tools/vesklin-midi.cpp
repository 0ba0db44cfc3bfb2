// vesklin-midi: the machine's MIDI ports, and a controller watched through
// the program's own MIDI device road.
//
//   vesklin-midi list                         input and output ports with their ids
//   vesklin-midi monitor alsa:24:0            what a controller sends, and what it sets
//   vesklin-midi monitor "Launch" --out "Launch" --feedback
//   vesklin-midi monitor alsa:24:0 --translator /path/to/Translators/Mixer.dll
//
// monitor opens the input port as a MIDI device with an assignment on every
// control change (a fader), note (a button) and the pitch wheel, each
// driving a property of its own. It prints every message as the port
// delivers it ("in") and every property the device's worker then changes
// ("set"): a fader moved fast shows fewer "set" lines than "in" lines,
// because the device applies only the newest position. Received beat clock
// is counted per beat. With --out (and --feedback) the controller gets its
// own positions back (LEDs, motor faders). Ctrl+C ends it.

#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIPortFeed.h"
#include "controllers/MIDITranslator.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "devices/midiInDevice.h"
#include "devices/midiOutDevice.h"
#include "platform/AlsaSeqPorts.h"
#include "platform/MidiDriver.h"
#include "platform/TerminationRequests.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using namespace vyr::platform;

namespace {

bool s_verbose = false;
std::mutex s_printMutex;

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
    std::fflush(stdout);
}

QString hexOf(const vyrMidiMessage& m)
{
    QStringList bytes;
    for (uint8_t b : m.bytes)
        bytes << QString::asprintf("%02X", b);
    return bytes.join(' ');
}

int listPorts()
{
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
    const MidiPortId exact = MidiPortId::fromString(text.toStdString());
    std::vector<MidiPortInfo> matches;
    for (const MidiPortInfo& p : listMidiPorts(direction)) {
        if (exact.isValid() && p.id == exact) {
            matches = {p};
            break;
        }
        const QString portName = QString::fromStdString(p.name);
        const QString client = QString::fromStdString(p.clientName);
        if (portName.contains(text, Qt::CaseInsensitive) || client.contains(text, Qt::CaseInsensitive))
            matches.push_back(p);
    }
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
            if (messages[i].bytes.empty() || messages[i].bytes[0] != 0xF8)
                print(QStringLiteral("in   %1").arg(hexOf(messages[i])));
        }
        MIDIPortFeed::deviceMessage(port, count, messages);
    }
};

// Prints every change of the properties the assignments drive.
class PrintingWatch : public Property::Observer
{
public:
    void stateChanged(Property* p) override
    {
        if (!m_started)
            return;
        const auto* t = ExternalControllerTranslator::of(p->translator().get());
        print(QStringLiteral("set  %1 = %2").arg(QString::fromUtf8(p->name()), t ? QString::number(double(t->value()), 'f', 3)
                                                                                  : QStringLiteral("?")));
    }
    void start() { m_started = true; }

private:
    std::atomic<bool> m_started{false};
};

class PrintingClock : public MidiBeatClockHandler
{
public:
    void transport(int kind) override
    {
        static const char* const names[] = {"start", "stop", "continue", "reset"};
        print(QStringLiteral("clock %1").arg(QLatin1String(kind >= 0 && kind < 4 ? names[kind] : "?")));
    }
    void clockTick(double time, double) override
    {
        if (++m_ticks % 24 != 0)
            return;
        // The first beat has no earlier one to take the tempo from.
        const double beat = m_ticks > 24 ? time - m_beatStart : 0.0;
        m_beatStart = time;
        print(QStringLiteral("clock beat %1%2").arg(m_ticks / 24).arg(
            beat > 0.0 ? QStringLiteral(" (%1 BPM)").arg(60.0 / beat, 0, 'f', 1) : QString()));
    }
    void setClockSender(MidiBeatClockSender*) override {}

private:
    int m_ticks = 0;
    double m_beatStart = 0.0;
};

int monitor(const QCommandLineParser& parser, QCoreApplication& app)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "monitor needs an input port (see: vesklin-midi list)\n");
        return 2;
    }
    MidiPortId inId;
    QString inName;
    if (!findPort(MidiDirection::Input, args[1], &inId, &inName))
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
    device.setInputEnabled(false);
    MIDIDeviceInfo info;
    info.outputPort = out;
    if (parser.isSet("translator")) {
        const QFileInfo plugin(parser.value("translator"));
        info.translatorFolder = plugin.absolutePath();
        info.translatorPath = plugin.fileName();
    }
    device.setDeviceInfo(info);
    if (parser.isSet("translator")) {
        const auto t = device.translator();
        print(QStringLiteral("translator %1: %2").arg(parser.value("translator"),
                                                      !t ? QStringLiteral("not used (run with --verbose for why)")
                                                         : QStringLiteral("MIDI part %1, display part %2")
                                                               .arg(t->midiUsable() ? "yes" : "no",
                                                                    t->displayUsable() ? "yes" : "no")));
    }

    PrintingWatch watch;
    std::vector<vyr::ref_ptr<Property>> targets;
    const bool feedback = parser.isSet("feedback");
    int number = 2;
    auto assign = [&](int32_t kind, int32_t index, int32_t type, const QByteArray& path, const State& initial) {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
        p->addObserver(&watch);
        targets.push_back(p);
        MIDIInputAssignment* a = device.createInputAssignment(number, nullptr, QString());
        number += 2;
        a->setMessage(kind, index, -1, -1);
        a->setControllerType(type);
        a->setSoftTakeOver(false);
        if (feedback && kind != MIDIMessageKind::PitchWheel)
            a->setDirectFeedbackIndex(index);
        a->setDestinationPath(QString::fromUtf8(path));
    };
    for (int i = 0; i < 128; ++i) {
        assign(MIDIMessageKind::ControlChange, i, MIDIControllerType::Fader, "/Monitor/CC" + QByteArray::number(i),
               makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.3f", 0));
        assign(MIDIMessageKind::Note, i, MIDIControllerType::Button, "/Monitor/Note" + QByteArray::number(i),
               makeTwoStateState(0, 0, "Off", "On"));
    }
    assign(MIDIMessageKind::PitchWheel, 0, MIDIControllerType::Fader, "/Monitor/PitchWheel",
           makeNormalizedFloatState(0.5f, 0.5f, 0.0f, 1.0f, 0.0f, "%.3f", 0));
    device.rebuildAssignmentTables();
    watch.start();

    vyr::ref_ptr<PrintingClock> clock(new PrintingClock);
    device.setClockInput(clock);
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

    TerminationRequests requests;
    QObject::connect(&requests, &TerminationRequests::requested, &app, [&app](int) { app.quit(); });
    if (parser.isSet("seconds"))
        QTimer::singleShot(int(parser.value("seconds").toDouble() * 1000.0), &app, &QCoreApplication::quit);
    const int rc = app.exec();
    in->stop();
    watch.stopObserving();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesklin-midi"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("MIDI ports, and a controller watched through the program's MIDI device.\n"
                       "  list               the input and output ports\n"
                       "  monitor <port>     messages from an input port and the values they set"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list or monitor"));
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output port the controller listens on."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("feedback"), QStringLiteral("Send every control its own value back (needs --out).")});
    parser.addOption({QStringLiteral("translator"), QStringLiteral("Translator plug-in library of the controller."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Stop after this many seconds."),
                      QStringLiteral("seconds")});
    parser.addOption({QStringLiteral("verbose"), QStringLiteral("Show the program's log lines.")});
    parser.process(app);
    s_verbose = parser.isSet("verbose");
    qInstallMessageHandler(quietHandler);

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args[0] == QLatin1String("list"))
        return listPorts();
    if (args[0] == QLatin1String("monitor"))
        return monitor(parser, app);
    std::fprintf(stderr, "unknown command \"%s\" (list, monitor)\n", qPrintable(args[0]));
    return 2;
}
