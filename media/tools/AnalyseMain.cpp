// vesklin-analyse: runs the library's track analysis on the files and folders
// it is given and prints each track's tempo and tags. Like the library, it
// writes the ".zad" and beat-analysis files beside each track; with
// --tags-only it only reads.
//
//   vesklin-analyse [--tags-only] [--no-cache] <file or folder>...

#include "media/AudioHelpers.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

// The position in this table is the index printTags passes to TagReader::getField, so a name may
// not move or be added without matching that numbering and the loop bound of 16.
const char* const kFieldNames[16] = {"Artist", "Title", "Album", "Track", "BPM", "Key", "Genre", "Length (ms)",
                                     "Custom 1", "Custom 2", "Custom 3", "Type", "Bit rate", "Year", "Label",
                                     "File name"};

// Drops JUCE's log text so that it does not mix with the printed results. The object lives on
// main's stack, so main must unset it before returning.
class SilentLogger : public juce::Logger
{
    void logMessage(const juce::String&) override {}
};

// The analysis's debug lines are for developers; warnings still reach the user.
void warningsOnly(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Warnings and worse go to stderr, which keeps stdout to the track listing alone.
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Folders are searched recursively and filtered by isSupportedAudioPath. A path named directly
// skips that filter and is left for TagReader::open to accept or refuse. Duplicates stay, so a
// track given twice is processed twice.
void collect(const QString& argument, QStringList& files)
{
    const QFileInfo info(argument);
    if (info.isDir()) {
        QStringList found;
        QDirIterator it(info.absoluteFilePath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (isSupportedAudioPath(path.toStdString()))
                found << path;
        }
        // QDirIterator promises no order. Sorting per folder makes runs comparable while keeping
        // the order of the arguments.
        found.sort();
        files << found;
    } else {
        files << info.absoluteFilePath();
    }
}

void printTags(QTextStream& out, TagReader& reader)
{
    for (int i = 0; i < 16; ++i) {
        const QString text = reader.getField(i);
        if (!text.isEmpty())
            out << "  " << kFieldNames[i] << ": " << text << '\n';
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    // removeAll returns how many it removed, so the switches work at any position and what remains
    // is taken as paths.
    const bool tagsOnly = arguments.removeAll(QStringLiteral("--tags-only")) > 0;
    const bool noCache = arguments.removeAll(QStringLiteral("--no-cache")) > 0;
    QTextStream out(stdout);
    if (arguments.isEmpty() || arguments.contains(QStringLiteral("--help"))) {
        out << "usage: vesklin-analyse [--tags-only] [--no-cache] <file or folder>...\n"
               "Analyses each audio file (tempo, beat grid, overview), writes its .zad and\n"
               ".xml analysis files beside it, and prints its tempo and tags.\n"
               "  --tags-only  read and print the tags only; nothing is written\n"
               "  --no-cache   ignore the tags stored in existing .zad files\n";
        // Asking for help is a success; giving no paths, even with switches present, exits with 2.
        return arguments.isEmpty() ? 2 : 0;
    }

    qInstallMessageHandler(warningsOnly);
    SilentLogger quiet;
    juce::Logger::setCurrentLogger(&quiet);
    FModSystem decoders;
    PeakFileStore& store = PeakFileStore::makeInstance();
    // Set before the first track is opened, so --tags-only holds for the whole run.
    store.setWriteEnabled(!tagsOnly);

    QStringList files;
    for (const QString& argument : arguments)
        collect(argument, files);

    int failures = 0;
    {
        // The inner block destroys the reader before deleteInstance() removes the store below.
        TagReader reader(vyr::ref_ptr<StateMap>(nullptr));
        for (const QString& path : files) {
            out << path << '\n';
            if (!reader.open(path, !tagsOnly, noCache)) {
                out << "  cannot be opened\n";
                ++failures;
                continue;
            }
            if (!tagsOnly) {
                QElapsedTimer timer;
                timer.start();
                // A failed analysis counts as a failure, yet the track's tags are still printed.
                if (reader.buildZad(nullptr))
                    out << "  Tempo: "
                        << (reader.bpm() > 0.0 ? QString::number(reader.bpm(), 'f', 2) + " BPM"
                                               : QStringLiteral("none, no beat found"))
                        << " (analysed in " << timer.elapsed() << " ms)\n";
                else {
                    out << "  analysis failed\n";
                    ++failures;
                }
            }
            printTags(out, reader);
            reader.close();
            // Shows each track's result as soon as it is done, since an analysis can take a while.
            out.flush();
        }
    }
    PeakFileStore::deleteInstance();
    juce::Logger::setCurrentLogger(nullptr);
    // The exit code tells only whether something failed: one failure and fifty both give 1.
    return failures == 0 ? 0 : 1;
}
