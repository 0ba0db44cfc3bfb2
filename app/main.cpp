// Placeholder entry point until the application object lands: prints what
// the build holds so that scripts/run has something to start.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Vesklin 1.0.0.0ca6d5c\n";
    return 0;
}
