// vesklin-devices: lists the machine's sound devices and MIDI ports as the
// program sees them, identified against a known-devices list.
//
//   vesklin-devices                          identified devices, one per line
//   vesklin-devices --known KnownDevices.xml
//   vesklin-devices --content ~/content --known vfs:/Devices/KnownDevices.xml
//   vesklin-devices --all                    also every device by type
//
// Without a sound card the null device that "Audio::Default" plays into is
// listed, with a line saying so; likewise when no MIDI port is found, and
// how to get the ALSA sequencer when it is missing.

#include "devices/tools/DeviceListing.h"
#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrHostCallback.h"
#include "platform/AlsaSeqPorts.h"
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

        DeviceListingOptions listing;
        listing.all = parser.isSet(allOpt);
        std::string why;
        if (!vyr::platform::alsaSeqAvailable(&why))
            listing.sequencerProblem = QString::fromStdString(why);
        QTextStream out(stdout);
        writeDeviceListing(out, *manager, identifier, listing);
    }
    manager.reset();
    return status;
}
