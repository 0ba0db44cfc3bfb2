// Packs a folder into a container file (".vfsb") that the program reads
// under "vfs:" names; the build packs resources/skins/ with it.
#include "vfs/tools/VfsPacker.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

const char* const usage =
    "usage: vesklin-vfspack [--plain] [--name NAME] FOLDER OUTPUT.vfsb\n"
    "\n"
    "Packs FOLDER as the top-level folder NAME (default: the folder's own name)\n"
    "into the container OUTPUT. The contents are scrambled (\"vfsx\") unless\n"
    "--plain is given (\"vfsb\"). The same folder always gives the same bytes.\n"
    "Names that are not UTF-8, names that differ only in letter case, links that\n"
    "lead out of FOLDER and special files are refused.\n";

} // namespace

// Returns 0 on success or after help, 2 for a bad command line and 1 when packing or writing
// fails. Options may stand before, between or after the two paths.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    VfsbWriter::Mode mode = VfsbWriter::Scrambled;
    QString name;
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == QLatin1String("--plain")) {
            mode = VfsbWriter::Plain;
        } else if (a == QLatin1String("--name") && i + 1 < args.size()) {
            // Steps past the value so that it is not read as a path; even one starting with "--"
            // is taken as the name. A "--name" with nothing after it fails the test above and ends
            // as an unknown option.
            name = args.at(++i);
        } else if (a.startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "vesklin-vfspack: unknown option %s\n%s", qUtf8Printable(a), usage);
            return 2;
        } else {
            // Only "--" marks an option here, so apart from "-h" an argument with a single dash
            // counts as a path.
            paths << a;
        }
    }
    if (paths.size() != 2) {
        std::fputs(usage, stderr);
        return 2;
    }

    QByteArray bytes;
    QString error;
    // write runs only after pack has succeeded, so a refused folder leaves the output file as it
    // was, and error comes from the step that failed.
    if (!VfsPacker::pack(paths.at(0), name, mode, bytes, &error) || !VfsPacker::write(paths.at(1), bytes, &error)) {
        std::fprintf(stderr, "vesklin-vfspack: %s\n", qUtf8Printable(error));
        return 1;
    }
    return 0;
}
