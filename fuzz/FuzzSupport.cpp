#include "FuzzSupport.h"

#include <juce_core/juce_core.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QTemporaryDir* scratch = nullptr;

class SilentLogger : public juce::Logger
{
    void logMessage(const juce::String&) override {}
};

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

namespace fuzz {

int initialise(int* argc, char*** argv, Application kind)
{
    // Like the tests: nothing a harness does may reach the real home folder.
    scratch = new QTemporaryDir(QDir::tempPath() + "/vesklin-fuzz-XXXXXX");
    if (!scratch->isValid())
        qFatal("fuzz: no scratch folder");
    const QByteArray root = scratch->path().toLocal8Bit();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_DATA_DIRS", root + "/usr/share");
    // Never destroyed: harness objects may still refer to it at exit.
    QCoreApplication* app = nullptr;
    if (kind == WithGui) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QGuiApplication(*argc, *argv);
    } else {
        app = new QCoreApplication(*argc, *argv);
    }
    app->setOrganizationName("BRUSEC");
    app->setApplicationName("Vesklin");
    // Hostile input makes every parser warn; printing it would cost more
    // than the parsing.
    if (qEnvironmentVariableIntValue("VESKLIN_FUZZ_LOG") == 0) {
        qInstallMessageHandler(dropMessage);
        static SilentLogger silent;
        juce::Logger::setCurrentLogger(&silent);
    }
    return 0;
}

QString scratchPath(const QString& name)
{
    return scratch->filePath(name);
}

bool writeFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    return writeFile(path, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

} // namespace fuzz
