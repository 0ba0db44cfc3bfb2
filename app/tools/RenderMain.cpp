// vesklin-render: renders the engine offline into WAV files, with generated
// line inputs on the decks and a script of timed changes.
//
//   vesklin-render --length 5 --line 3:sine:440 --master master.wav --cue cue.wav
//   vesklin-render --rate 48000 --block 512 --line 1:click:120 --line 2:noise:0.1 --script mix.txt
//   vesklin-render --length 20 --deck 1 track.wav --deck 2 other.flac --script play.txt
//
// It runs in a fresh, temporary user folder, so neither the saved engine
// state nor the user's settings change a render, and prints at the end what
// the audio thread allocated and how often it waited on a lock (both must be 0).
// With --home DIR it runs in DIR instead and leaves it there: a later run with
// the same DIR starts from the engine state and the snapshots the first saved.
//
//   vesklin-render --home /tmp/h --length 1 --script add-and-save.txt
//   vesklin-render --home /tmp/h --length 4 --line 2:sine:440 --script recall.txt

#include "app/tools/OfflineRenderer.h"
#include "app/tools/RenderScript.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Written once in main, after parsing and before the renderer exists, so a plain bool is enough
// for the threads that log later. Debug and info messages that reach the handler before that point
// are dropped even with --verbose.
bool g_verbose = false;

// Qt calls this on whichever thread logs. Warnings and worse get through whatever g_verbose says,
// and everything goes to stderr so that stdout holds only the report or the list of calls.
void logToStderr(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // The engine talks a lot while it starts; only its complaints matter here.
    if (type == QtDebugMsg || type == QtInfoMsg) {
        if (!g_verbose)
            return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The folder given after "--home" (or as "--home=DIR"), empty without one.
// Read before the application exists: HOME must be set before Qt looks at it.
QString homeArgument(int argc, char** argv)
{
    // The first --home wins. One that stands last without a value yields an empty string here, and
    // main's parser then reports the missing value.
    const QByteArray option("--home");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // What follows a bare "--" is a file name, even if it reads "--home".
        if (arg == "--")
            break;
        if (arg == option && i + 1 < argc)
            return QFile::decodeName(argv[i + 1]);
        // For "--home=/tmp/h" the option has 6 characters, so mid(7) skips the equals sign as well
        // and leaves "/tmp/h".
        if (arg.startsWith(option + '='))
            return QFile::decodeName(arg.mid(option.size() + 1));
    }
    return QString();
}

} // namespace

// The order matters: the user folder and its environment variables come first, then the Qt
// application, the parser, and last the renderer, which builds the engine. The exit status is 0
// after a complete render or a listing, 2 when the arguments, the --home folder, the script file
// or prepare fail, and 1 when there is no temporary folder or the run itself fails.
int main(int argc, char** argv)
{
    // Declared before the application and the renderer so that it is destroyed after them: the
    // folder is removed only once nothing here uses it any more. Stays null with --home, which is
    // why that folder survives.
    std::unique_ptr<QTemporaryDir> temporary;
    QString home = homeArgument(argc, argv);
    if (home.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vesklin-render-XXXXXX"));
        if (!temporary->isValid()) {
            std::fprintf(stderr, "vesklin-render: no temporary folder\n");
            return 1;
        }
        home = temporary->path();
    } else {
        if (!QDir().mkpath(home)) {
            std::fprintf(stderr, "vesklin-render: the folder %s cannot be created\n", qPrintable(home));
            return 2;
        }
        // The path goes into the XDG variables below, and the XDG rules have relative paths
        // ignored.
        home = QDir(home).absolutePath();
    }
    const QByteArray root = QFile::encodeName(home);
    // The XDG variables are overridden too, because a value inherited from the caller would take
    // precedence over HOME and lead Qt's data, settings and cache paths back to the user's real
    // folders.
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_CACHE_HOME", root + "/.cache");

    QCoreApplication app(argc, argv);
    // QStandardPaths puts both names into its application folders and a default QSettings uses
    // them as well, so they are set before the engine is built.
    QCoreApplication::setOrganizationName(QStringLiteral("BRUSEC"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesklin"));
    qInstallMessageHandler(logToStderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Renders the engine offline: the master and the cue (headphone) output to WAV files.\n\n"
        "A line input (--line DECK:KIND[:VALUE[:AMPLITUDE]], DECK 1 to 4) is sine:FREQ, square:FREQ,\n"
        "click:BPM, noise[:AMPLITUDE] or dc[:LEVEL].\n"
        "A script has one change per line, \"seconds target value\": a property path set from text\n"
        "(\"2 /Engine/MixerMode 0\") or a facade call (\"0.5 @master.setCueMix 0.5\");\n"
        "--operations lists the calls."));
    parser.addHelpOption();
    const QCommandLineOption rateOpt(QStringLiteral("rate"), QStringLiteral("Sample rate in Hz (48000, as the program's null device)."),
                                     QStringLiteral("hz"), QStringLiteral("48000"));
    const QCommandLineOption blockOpt(QStringLiteral("block"), QStringLiteral("Frames per buffer (256)."),
                                      QStringLiteral("frames"), QStringLiteral("256"));
    const QCommandLineOption lengthOpt(QStringLiteral("length"), QStringLiteral("Seconds to render (10)."),
                                       QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption lineOpt(QStringLiteral("line"),
                                     QStringLiteral("A generated line input, DECK:KIND[:VALUE[:AMPLITUDE]]."),
                                     QStringLiteral("spec"));
    // An option carries one value per occurrence, so N is the value and the file travels as a
    // positional argument; the two lists are paired up after parsing.
    const QCommandLineOption deckOpt(QStringLiteral("deck"),
                                     QStringLiteral("Loads the next FILE argument into deck N (1 to 4)."),
                                     QStringLiteral("N"));
    const QCommandLineOption scriptOpt(QStringLiteral("script"), QStringLiteral("A script of timed changes."),
                                       QStringLiteral("file"));
    // With these defaults both WAV files are written to the current folder unless told otherwise.
    // An empty value, as in "--master=", turns that output off.
    const QCommandLineOption masterOpt(QStringLiteral("master"), QStringLiteral("WAV file of the master output."),
                                       QStringLiteral("file"), QStringLiteral("master.wav"));
    const QCommandLineOption cueOpt(QStringLiteral("cue"), QStringLiteral("WAV file of the cue output."),
                                    QStringLiteral("file"), QStringLiteral("cue.wav"));
    const QCommandLineOption operationsOpt(QStringLiteral("operations"),
                                           QStringLiteral("List the facade calls a script may make."));
    const QCommandLineOption clockInOpt(
        QStringLiteral("clock-in"),
        QStringLiteral("MIDI beat clock into the engine's clock input, BPM[:START[:STOP]] (seconds): 0xFA and the "
                       "first tick at START, 0xFC at STOP."),
        QStringLiteral("spec"));
    const QCommandLineOption verboseOpt(QStringLiteral("verbose"), QStringLiteral("Show the engine's log."));
    // Registered so that the parser accepts the option and lists it in the help; the value in use
    // is the one homeArgument read earlier.
    const QCommandLineOption homeOpt(
        QStringLiteral("home"),
        QStringLiteral("Runs in DIR as the user folder, kept after the run (a fresh temporary one otherwise)."),
        QStringLiteral("dir"));
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The files of the --deck options, in order."),
                                 QStringLiteral("[FILE...]"));
    parser.addOptions({rateOpt, blockOpt, lengthOpt, lineOpt, deckOpt, scriptOpt, masterOpt, cueOpt, operationsOpt,
                       clockInOpt, verboseOpt, homeOpt});
    // Does not return for --help or for a malformed command line: it prints its text and ends the
    // process itself.
    parser.process(app);
    g_verbose = parser.isSet(verboseOpt);

    if (parser.isSet(operationsOpt)) {
        for (const QString& op : RenderScript::operations())
            std::printf("%s\n", qPrintable(op));
        return 0;
    }

    RenderOptions options;
    bool ok = false;
    // The parser's defaults always overwrite those of RenderOptions, so without --rate the render
    // runs at 48000 Hz, not 44100. Only the number format is checked here; the ranges are left to
    // prepare.
    options.sampleRate = parser.value(rateOpt).toUInt(&ok);
    // Each conversion overwrites ok, so the first two results are saved before the next call; the
    // third is tested directly.
    const bool rateOk = ok;
    options.blockSize = parser.value(blockOpt).toInt(&ok);
    const bool blockOk = ok;
    options.seconds = parser.value(lengthOpt).toDouble(&ok);
    if (!rateOk || !blockOk || !ok) {
        std::fprintf(stderr, "vesklin-render: --rate, --block and --length take numbers\n");
        return 2;
    }
    for (const QString& spec : parser.values(lineOpt)) {
        // "3:sine:440" gives colon 1, deck 3 and "sine:440" for index 2. Without a colon, left(-1)
        // returns the whole text, so a bare "3" would pass as a deck number; the test for colon <
        // 0 catches that.
        const int colon = spec.indexOf(QLatin1Char(':'));
        const int deck = spec.left(colon).toInt(&ok);
        if (colon < 0 || !ok || deck < 1 || deck > 4) {
            std::fprintf(stderr, "vesklin-render: --line %s does not start with a deck 1 to 4 and \":\"\n",
                         qPrintable(spec));
            return 2;
        }
        // A second --line for the same deck replaces the first.
        options.lineInputs[deck - 1] = spec.mid(colon + 1);
    }
    // Each --deck N takes the next file argument, in order.
    const QStringList decks = parser.values(deckOpt);
    const QStringList files = parser.positionalArguments();
    // The parser collects positional arguments from between the options, so "--deck 1 a.wav --deck
    // 2 b.wav" yields the lists 1, 2 and a.wav, b.wav. Equal sizes make files[i] valid in the loop
    // below, and a stray file without a --deck is refused too.
    if (decks.size() != files.size()) {
        std::fprintf(stderr, "vesklin-render: every --deck N takes one FILE (%d decks, %d files)\n",
                     int(decks.size()), int(files.size()));
        return 2;
    }
    for (int i = 0; i < decks.size(); ++i) {
        const int deck = decks[i].toInt(&ok);
        if (!ok || deck < 1 || deck > 4) {
            std::fprintf(stderr, "vesklin-render: --deck %s is not a deck 1 to 4\n", qPrintable(decks[i]));
            return 2;
        }
        options.deckFiles[deck - 1] = files[i];
    }
    if (parser.isSet(scriptOpt)) {
        QFile file(parser.value(scriptOpt));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "vesklin-render: the script %s cannot be read: %s\n",
                         qPrintable(file.fileName()), qPrintable(file.errorString()));
            return 2;
        }
        options.script = QString::fromUtf8(file.readAll());
    }
    options.clockIn = parser.value(clockInOpt);
    options.masterPath = parser.value(masterOpt);
    options.cuePath = parser.value(cueOpt);

    // The renderer takes its options by value, so this copy remains usable for the report below.
    OfflineRenderer renderer(options);
    QString error;
    if (!renderer.prepare(&error)) {
        std::fprintf(stderr, "vesklin-render: %s\n", qPrintable(error));
        return 2;
    }
    // The result is kept rather than acted on at once, so that a failed run still prints how far
    // it came before the error and status 1.
    const bool rendered = renderer.run(&error);
    const RenderReport& r = renderer.report();
    // The length comes from the frames actually rendered: 240000 frames at 48000 Hz print as 5.000
    // s. The casts match %llu on platforms where uint64_t is an unsigned long.
    std::printf("Rendered %.3f s (%llu frames at %u Hz) in %llu buffers of up to %d frames, %llu idle passes, "
                "%llu script changes\n",
                double(r.frames) / double(options.sampleRate), static_cast<unsigned long long>(r.frames),
                options.sampleRate, static_cast<unsigned long long>(r.buffers), options.blockSize,
                static_cast<unsigned long long>(r.idlePasses), static_cast<unsigned long long>(r.scriptEvents));
    // Without the guard the counters would just read zero and look like a good result, so the
    // report says that nothing was counted.
    if (r.guardAvailable)
        std::printf("Audio thread: %llu allocations, %llu blocking waits\n",
                    static_cast<unsigned long long>(r.guard.allocations),
                    static_cast<unsigned long long>(r.guard.blockingWaits));
    else
        std::printf("Audio thread: not counted in this build\n");
    if (!options.masterPath.isEmpty())
        std::printf("Master: %s\n", qPrintable(options.masterPath));
    if (!options.cuePath.isEmpty())
        std::printf("Cue: %s\n", qPrintable(options.cuePath));
    if (!rendered) {
        std::fprintf(stderr, "vesklin-render: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
