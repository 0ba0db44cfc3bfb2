// vesklin-devices: lists the machine's sound devices and MIDI ports as the
// program sees them, identified against a known-devices list.
//
//   vesklin-devices                          identified devices, one per line
//   vesklin-devices --known KnownDevices.xml
//   vesklin-devices --content ~/content --known vfs:/Devices/KnownDevices.xml
//   vesklin-devices --all                    also every device by type
//
// The null device that stands in for "Audio::Default" when there is no
// sound card is the program's, not the machine's: it is not listed.

#include "devices/WASAPIDevice.h"
#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHostCallback.h"
#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFileEngineHandler.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

bool s_verbose = false;

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if ((type == QtDebugMsg || type == QtWarningMsg) && !s_verbose)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

bool isFallback(const vyrDevicePtr& device)
{
    return device->getPropertyString(QStringLiteral("TYPE")) == QLatin1String("NULL");
}

QString portList(const vyrIdentifiedDevicePtr& d)
{
    QStringList parts;
    for (const auto& p : d->midiInPorts)
        parts << QStringLiteral("in \"%1\"").arg(p->name);
    for (const auto& p : d->midiOutPorts)
        parts << QStringLiteral("out \"%1\"").arg(p->name);
    return parts.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesklin-devices"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the machine's sound devices and MIDI ports, identified."));
    parser.addHelpOption();
    QCommandLineOption knownOpt(QStringLiteral("known"), QStringLiteral("The known-devices list to identify with."),
                                QStringLiteral("file"));
    QCommandLineOption contentOpt(QStringLiteral("content"),
                                  QStringLiteral("A folder of containers to serve \"vfs:\" names from."),
                                  QStringLiteral("folder"));
    QCommandLineOption allOpt(QStringLiteral("all"), QStringLiteral("Also list every device by type."));
    QCommandLineOption verboseOpt(QStringLiteral("verbose"),
                                  QStringLiteral("Show the device layer's debug and warning lines."));
    parser.addOptions({knownOpt, contentOpt, allOpt, verboseOpt});
    parser.process(app);
    s_verbose = parser.isSet(verboseOpt);
    qInstallMessageHandler(quietHandler);

    vyr::ref_ptr<vyrVfs> vfs;
    std::unique_ptr<vyrVfsFileEngineHandler> vfsHandler;
    if (parser.isSet(contentOpt)) {
        vfs = new vyrVfs;
        if (!vfs->addPath(parser.value(contentOpt).toUtf8())) {
            std::fprintf(stderr, "vesklin-devices: no folder %s\n", qPrintable(parser.value(contentOpt)));
            return 2;
        }
        vfsHandler = std::make_unique<vyrVfsFileEngineHandler>(vfs);
    }

    vyrHostCallback callback;
    vyrDeviceManagerPtr manager(new vyrDeviceManager(&callback));
    int status = 0;
    {
        // Without a list every device is still identified, under its own name.
        const QString known = parser.value(knownOpt);
        vyrDeviceIdentifier identifier(manager.get(), known);
        if (!known.isEmpty() && identifier.descriptions().empty()) {
            std::fprintf(stderr, "vesklin-devices: no known devices read from %s (--verbose tells why)\n",
                         qPrintable(known));
            status = 1;
        }

        QTextStream out(stdout);
        if (parser.isSet(allOpt)) {
            const char* kinds[] = {"Audio inputs", "Audio outputs", "MIDI inputs", "MIDI outputs"};
            for (int type = 0; type < 4; ++type) {
                out << kinds[type] << ":\n";
                for (const vyrDevicePtr& d : manager->getDevices(type)) {
                    if (isFallback(d))
                        continue;
                    out << "  " << d->getName();
                    if (auto* audio = dynamic_cast<vyrAudioDevice*>(d.get()))
                        out << "  (" << audio->getNumChannels() << " channels, " << audio->getSampleRate() << " Hz"
                            << (audio->isDefault() ? ", default" : "") << ")";
                    out << "\n";
                }
            }
            out << "Identified:\n";
        }

        for (const vyrIdentifiedDevicePtr& d : identifier.identify()) {
            const vyrIdentifiedAudioDevicePtr audio = d->audioDevice();
            if (audio && d->midiInPorts.empty() && d->midiOutPorts.empty()) {
                bool fallback = false;
                for (const vyrDevicePtr& o : manager->getDevices(vyrDevice::AudioOut))
                    if (o->getName() == d->deviceName && isFallback(o))
                        fallback = true;
                if (fallback)
                    continue;
            }
            out << d->name();
            if (d->deviceName != d->name())
                out << "  [" << d->deviceName << "]";
            if (audio)
                out << "  audio";
            const QString ports = portList(d);
            if (!ports.isEmpty())
                out << "  midi: " << ports;
            out << "\n";
        }
        out.flush();
    }
    manager.reset();
    return status;
}
