// The built program meeting what a user's machine may hold: no display, a
// request for its options, damaged settings, library and keyboard mapping,
// a home folder it may not write into. It says what happened and starts.

#include "tests/support/FileBytes.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FullFilesystem.h"
#include "ProgramRunFixture.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct SpawnedRun
{
    bool ready = false;
    int status = 0;
    std::string output;
};

// The program started from a forked child (where QProcess cannot work) with
// a home of its own and no display, ended as the session ends it once it is
// up; everything it wrote.
SpawnedRun spawnToReady(const std::string& homeFolder)
{
    SpawnedRun run;
    const std::string binary = VESKLIN_BINARY;
    std::vector<std::string> env = {"HOME=" + homeFolder, "XDG_DATA_HOME=" + homeFolder + "/.local/share",
                                    "XDG_CONFIG_HOME=" + homeFolder + "/.config",
                                    "XDG_CACHE_HOME=" + homeFolder + "/.cache", "QT_QPA_PLATFORM=offscreen",
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = binary, arg1 = "-d0";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    int out[2];
    if (pipe(out) != 0) {
        run.output = "no pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        run.output = std::string("cannot start the program: ") + std::strerror(spawned);
        return run;
    }
    for (int waited = 0; waited < 1200; ++waited) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            run.output.append(buffer, size_t(n));
        }
        if (!run.ready && run.output.find("Startup: 1 Complete") != std::string::npos) {
            kill(pid, SIGTERM);
            run.ready = true;
        }
    }
    if (!run.ready)
        kill(pid, SIGKILL);
    close(out[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

class StartupProblemsTest : public ProgramRunFixture
{
protected:
    // Starts the program, waits for its skin (or its end), then ends it as
    // the session does and collects everything it wrote.
    QString runToReady(const QStringList& arguments = {QStringLiteral("-d0")})
    {
        process.start(QStringLiteral(VESKLIN_BINARY), arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        QString output = readUntil(QStringLiteral("Startup: 1 Complete"));
        // The idle passes that show the skin's messages follow the start.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            output += QString::fromLocal8Bit(process.readAll());
        }
        process.terminate();
        EXPECT_TRUE(process.waitForFinished(60000));
        return output + QString::fromLocal8Bit(process.readAll());
    }

    // What the started program writes until it has written text (or ended,
    // or a minute went by).
    QString readUntil(const QString& text)
    {
        QString output;
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(text) && timer.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            output += QString::fromLocal8Bit(process.readAll());
        }
        return output;
    }

    QString userData(const QString& name) const
    {
        return home.filePath(QStringLiteral(".local/share/BRUSEC/Vesklin/") + name);
    }
    QString damagedCopy(const QString& path) const
    {
        return path + QStringLiteral(".damaged-") + QDate::currentDate().toString(Qt::ISODate);
    }
};

} // namespace

TEST_F(StartupProblemsTest, HelpPrintsEveryOptionAndStartsNothing)
{
    for (const char* option : {"--help", "-h"}) {
        process.start(QStringLiteral(VESKLIN_BINARY), {QString::fromLatin1(option)});
        ASSERT_TRUE(process.waitForFinished(20000));
        const QString output = QString::fromLocal8Bit(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << option;
        for (const char* text : {"Usage: vesklin", "-d0", "-d HOST[:PORT]", "--engine-script FILE", "--help",
                                 "QT_QPA_PLATFORM=offscreen"})
            EXPECT_TRUE(output.contains(QString::fromLatin1(text))) << option << " lacks " << text << "\n"
                                                                    << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("Starting Zorlet"))) << output.toStdString();
    }
}

TEST_F(StartupProblemsTest, WithoutADisplayItSaysWhyAndHowToRunHeadless)
{
    QProcessEnvironment env = process.processEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(process.readAll());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("no display"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen"))) << output.toStdString();
}

TEST_F(StartupProblemsTest, ACleanStartReadsTheShippedDeviceListAndJoinsTheStatePath)
{
    const QString output = runToReady();
    ASSERT_TRUE(output.contains(QStringLiteral("Startup: 1 Complete"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("KnownDevices.xml"))
                 && output.contains(QStringLiteral("Failed to load")))
        << output.toStdString();
    const QRegularExpressionMatch state =
        QRegularExpression(QStringLiteral("Processing StateFile from (.*)\n")).match(output);
    ASSERT_TRUE(state.hasMatch()) << output.toStdString();
    EXPECT_EQ(QFileInfo(state.captured(1)).fileName(), QStringLiteral("ZorletEngineState.xml"));
    EXPECT_EQ(QFileInfo(state.captured(1)).absolutePath(), QFileInfo(QStringLiteral(VESKLIN_BINARY)).absolutePath());
}

// The warnings a clean start may log: its own announcements, and reports of
// what this machine lacks or does (no MIDI device, a late audio period on a
// busy machine, no runtime folder in the environment). Anything else is a
// fault of the start: a debug line logged too loud, or a Qt warning that a
// call of ours provokes.
TEST_F(StartupProblemsTest, ACleanStartWarnsOnlyOfItself)
{
    QProcessEnvironment env = process.processEnvironment();
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type}|%{message}"));
    process.setProcessEnvironment(env);
    const QString output = runToReady();
    ASSERT_TRUE(output.contains(QStringLiteral("Startup: 1 Complete"))) << output.toStdString();
    ASSERT_TRUE(output.contains(QStringLiteral("debug|Starting Zorlet..."))) << "the log lines carry their kind";

    const QRegularExpression allowed(QStringLiteral(
        "^(Zorlet is starting \\.\\.\\.$"
        "|MIDI Device Identifier: No known devices were found!$"
        "|GUI: ZorletGUI::_loadQml\\(.*\\) ZorletGUI:_loadQml\\(\\) FileName: \"main\\.qml\"$"
        "|WASAPI (Out|In) : \\S+ recovered from \\d+ (underruns|overruns)$"
        "|QStandardPaths: XDG_RUNTIME_DIR not set)"));
    QStringList unexpected;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const int bar = line.indexOf(QLatin1Char('|'));
        const QString kind = line.left(bar);
        if (bar < 0 || (kind != QLatin1String("warning") && kind != QLatin1String("critical")
                        && kind != QLatin1String("fatal")))
            continue;
        if (!allowed.match(line.mid(bar + 1)).hasMatch())
            unexpected << line;
    }
    EXPECT_TRUE(unexpected.isEmpty()) << "unexpected warnings:\n"
                                      << unexpected.join(QLatin1Char('\n')).toStdString() << "\n\nthe whole log:\n"
                                      << output.toStdString();
}

TEST_F(StartupProblemsTest, DamagedUserFilesAreCopiedAsideToldAndNeverLost)
{
    const QByteArray settings = QByteArray("\x01\x02garbled [settings\nno equals sign here\n\xff\xfe", 40);
    const QString settingsFile = home.filePath(QStringLiteral(".config/BRUSEC/Vesklin.conf"));
    ASSERT_TRUE(writeFile(settingsFile, settings));
    const QByteArray library = QByteArray("this is not a database, only text that took its name\n").repeated(40);
    const QString libraryFile = userData(QStringLiteral("Zorlet.db"));
    ASSERT_TRUE(writeFile(libraryFile, library));
    const QByteArray mapping = "<ZorletKeyboardAssignments><Key name='Q' action=";
    const QString mappingFile = userData(QStringLiteral("UserAssignmentFiles/KeyboardAssignments.xml"));
    ASSERT_TRUE(writeFile(mappingFile, mapping));
    // The host saves its configuration at exit, the engine its state when asked.
    const QByteArray devices = "<StateXML rev=\"1.0.0.0ca6d5c\"><subset name=\"Host\" type=\"\"><state name=\"Audio";
    const QString devicesFile = userData(QStringLiteral("DeviceConfiguration.xml"));
    ASSERT_TRUE(writeFile(devicesFile, devices));
    const QByteArray engineState = QByteArray("\x00\x01 not XML at all", 18);
    const QString engineStateFile = userData(QStringLiteral("State/ZorletEngineState.xml"));
    ASSERT_TRUE(writeFile(engineStateFile, engineState));

    const QString output = runToReady();
    ASSERT_TRUE(output.contains(QStringLiteral("Startup: 1 Complete"))) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();

    EXPECT_EQ(testsupport::readBytes(damagedCopy(settingsFile)), settings);
    EXPECT_TRUE(output.contains(QStringLiteral("The settings file (%1) cannot be read").arg(settingsFile)))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Your settings file %1 cannot be read: it is damaged").arg(settingsFile)))
        << output.toStdString();

    EXPECT_EQ(testsupport::readBytes(damagedCopy(libraryFile)), library);
    EXPECT_TRUE(testsupport::readBytes(libraryFile).startsWith("SQLite format 3")) << "a fresh library takes the old one's place";
    EXPECT_TRUE(output.contains(QStringLiteral("Your library %1 cannot be read").arg(libraryFile)))
        << output.toStdString();

    EXPECT_EQ(testsupport::readBytes(damagedCopy(mappingFile)), mapping);
    EXPECT_TRUE(output.contains(QStringLiteral("Your keyboard mapping %1 cannot be read").arg(mappingFile)))
        << output.toStdString();

    EXPECT_EQ(testsupport::readBytes(damagedCopy(devicesFile)), devices);
    EXPECT_TRUE(testsupport::readBytes(devicesFile).contains("<StateXML")) << "the defaults were saved at exit";
    EXPECT_TRUE(output.contains(QStringLiteral("The device configuration %1 cannot be read").arg(devicesFile)))
        << output.toStdString();
    EXPECT_EQ(testsupport::readBytes(damagedCopy(engineStateFile)), engineState);
    EXPECT_TRUE(output.contains(QStringLiteral("The engine state %1 cannot be read").arg(engineStateFile)))
        << output.toStdString();
    // They reach the skin's message box once it is up.
    EXPECT_TRUE(output.contains(QStringLiteral("Creating new MessageBox"))) << output.toStdString();
}

// How often a message for the user was posted (its log line) and shown (in
// the skin's message box, which joins the messages of one idle pass).
namespace {
std::pair<int, int> postedAndShown(const QString& output, const QString& text)
{
    std::pair<int, int> n{0, 0};
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        n.first += line.startsWith(text) ? 1 : 0;
        n.second += line.startsWith(QLatin1String("MessageBox ")) ? int(line.count(text)) : 0;
    }
    return n;
}
} // namespace

// A damaged file is moved aside, so the next start meets the fresh file the
// program saved in its place (or none, for the engine state, which is saved
// only when asked); a settings file that is used without its damaged value
// is copied aside and saved without it: over three starts each is set aside
// once and told once.
TEST_F(StartupProblemsTest, ADamagedFileIsSetAsideAndToldOnceOverThreeStarts)
{
    const struct
    {
        QString file;
        QByteArray bytes;
        QString told;
    } cases[] = {
        {userData(QStringLiteral("State/ZorletEngineState.xml")), QByteArray("\x00\x01 not XML at all", 18),
         QStringLiteral("The engine state %1 cannot be read")},
        {userData(QStringLiteral("DeviceConfiguration.xml")),
         "<StateXML rev=\"1.0.0.0ca6d5c\"><subset name=\"Host\" type=\"\"><state name=\"Audio",
         QStringLiteral("The device configuration %1 cannot be read")},
        {userData(QStringLiteral("UserAssignmentFiles/KeyboardAssignments.xml")),
         "<ZorletKeyboardAssignments><KeyAssignment Key=\"81\" KeyInteraction=",
         QStringLiteral("Your keyboard mapping %1 cannot be read")},
        // A date whose bytes the settings reader cannot decode (it once
        // crashed every start): the file, copied aside, is used without it,
        // and saved so at once.
        {home.filePath(QStringLiteral(".config/BRUSEC/Vesklin.conf")),
         "[General]\nLanguage=en_US\nwhen=@DateTime(\\0\\0\\0\\x10\\0\\0\\0xxxx???????" ")\n",
         QStringLiteral("Your settings file %1 cannot be read whole")},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(writeFile(c.file, c.bytes));

    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const QString output = runToReady();
        ASSERT_TRUE(output.contains(QStringLiteral("Startup: 1 Complete"))) << output.toStdString();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file.toStdString());
            const QFileInfo info(c.file);
            const QStringList aside =
                info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
            EXPECT_EQ(aside, QStringList{QFileInfo(damagedCopy(c.file)).fileName()});
            EXPECT_EQ(testsupport::readBytes(damagedCopy(c.file)), c.bytes);
            const int times = start == 1 ? 1 : 0;
            EXPECT_EQ(postedAndShown(output, c.told.arg(c.file)), std::make_pair(times, times)) << output.toStdString();
        }
    }
}

// A run killed once it has kept the copy of a settings file with a value it
// cannot decode and saved the file without it, before its skin told the
// user, leaves the telling to the next start: over three starts the user is
// told once. (The kill comes after the save: a run killed within it leaves
// QSettings' lock file empty, which holds the next start for half a minute.)
TEST_F(StartupProblemsTest, ARunKilledBeforeItToldOfADroppedSettingLeavesItToTheNextStart)
{
    const QString settingsFile = home.filePath(QStringLiteral(".config/BRUSEC/Vesklin.conf"));
    const QByteArray settings = "[General]\nLanguage=en_US\nwhen=@DateTime(\\0\\0\\0\\x10\\0\\0\\0xxxx???????" ")\n";
    ASSERT_TRUE(writeFile(settingsFile, settings));
    const QString told = QStringLiteral("Your settings file %1 cannot be read whole").arg(settingsFile);

    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0")});
    ASSERT_TRUE(process.waitForStarted(10000));
    QString killed = readUntil(QStringLiteral("Zorlet is starting"));
    process.kill();
    ASSERT_TRUE(process.waitForFinished(10000));
    killed += QString::fromLocal8Bit(process.readAll());
    ASSERT_TRUE(killed.contains(QStringLiteral("A copy of it as it was is kept as"))) << killed.toStdString();
    ASSERT_TRUE(killed.contains(QStringLiteral("Zorlet is starting"))) << killed.toStdString();
    EXPECT_EQ(testsupport::readBytes(damagedCopy(settingsFile)), settings);
    EXPECT_FALSE(testsupport::readBytes(settingsFile).contains("when=")) << "saved without the value";

    const QString second = runToReady();
    ASSERT_TRUE(second.contains(QStringLiteral("Startup: 1 Complete"))) << second.toStdString();
    const QString third = runToReady();
    ASSERT_TRUE(third.contains(QStringLiteral("Startup: 1 Complete"))) << third.toStdString();
    EXPECT_EQ(postedAndShown(killed, told).second + postedAndShown(second, told).second, 1)
        << killed.toStdString() << "\n--- the next start:\n" << second.toStdString();
    EXPECT_EQ(postedAndShown(third, told), std::make_pair(0, 0)) << third.toStdString();
    EXPECT_EQ(testsupport::readBytes(damagedCopy(settingsFile)), settings);
}

// A file that parses but holds nothing its reader takes (a keyboard mapping
// whose entries name their keys by another attribute, another document in
// the device configuration's or engine state's place) is set aside and told
// like a damaged one; the program's save at exit never replaces the user's
// bytes without them being kept.
TEST_F(StartupProblemsTest, FilesOfAnotherKindAreSetAsideBeforeTheExitSavesOverThem)
{
    QByteArray keyCodes = testsupport::readBytes(QFileInfo(QStringLiteral(VESKLIN_BINARY)).absolutePath()
                                                 + QStringLiteral("/AssignmentFiles/PresetAssignmentFiles/"
                                                                  "KeyboardAssignments.xml"));
    ASSERT_EQ(keyCodes.count(" Key=\""), 50);
    keyCodes.replace(" Key=\"", " KeyCode=\"");
    const struct
    {
        QString file;
        QByteArray bytes;
        QString told;
    } cases[] = {
        {userData(QStringLiteral("UserAssignmentFiles/KeyboardAssignments.xml")), keyCodes,
         QStringLiteral("Your keyboard mapping %1 cannot be read: no entry names its key.")},
        {userData(QStringLiteral("DeviceConfiguration.xml")), "<Something/>\n",
         QStringLiteral("The device configuration %1 cannot be read: the root element is <Something>, not "
                        "<StateXML>.")},
        {userData(QStringLiteral("State/ZorletEngineState.xml")), "<Something/>\n",
         QStringLiteral("The engine state %1 cannot be read: the root element is <Something>, not <StateXML>.")},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(writeFile(c.file, c.bytes));

    const QString output = runToReady();
    ASSERT_TRUE(output.contains(QStringLiteral("Startup: 1 Complete"))) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(testsupport::readBytes(damagedCopy(c.file)), c.bytes);
        EXPECT_EQ(postedAndShown(output, c.told.arg(c.file)), std::make_pair(1, 1)) << output.toStdString();
    }
    // What the program saved in their places at exit is its own.
    const QByteArray keys = testsupport::readBytes(cases[0].file);
    EXPECT_EQ(keys.count(" Key=\""), 50) << keys.constData();
    EXPECT_FALSE(keys.contains(" Key=\"0\"")) << keys.constData();
    EXPECT_TRUE(testsupport::readBytes(cases[1].file).contains("<subset name=\"Host\""));
}

TEST_F(StartupProblemsTest, AReadOnlyHomeWithoutUserDataStartsAndSaysWhichFoldersItCannotWrite)
{
    const QString homeFolder = home.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(homeFolder));
    ASSERT_TRUE(QFile::setPermissions(homeFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const std::string failed = testsupport::runUnprivileged({home.path().toStdString()}, [&]() -> std::string {
        const std::string h = homeFolder.toStdString();
        const SpawnedRun run = spawnToReady(h);
        std::string problems;
        if (!run.ready)
            problems += "never ready; ";
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
            problems += "ended with status " + std::to_string(run.status) + "; ";
        if (run.output.find("the user data goes to " + h + "/BRUSEC/Vesklin instead") == std::string::npos)
            problems += "did not say where the user data goes; ";
        if (run.output.find("Could not create path " + h + "/BRUSEC - Permission denied") == std::string::npos)
            problems += "did not name the folder it cannot write; ";
        return problems.empty() ? "" : problems + "\n" + run.output;
    });
    QFile::setPermissions(homeFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(failed, "");
    EXPECT_TRUE(QDir(homeFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A start on a disk that has no room, or one page, for the settings (the
// lock file takes that page): the settings file stays as it was, byte for
// byte, and the program says why it could not save it.
TEST_F(StartupProblemsTest, AStartOnAFullDiskKeepsTheSettingsAndSaysWhy)
{
    const QString settingsFolder = home.filePath(QStringLiteral(".config/BRUSEC"));
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    const QString settingsFile = settingsFolder + QStringLiteral("/Vesklin.conf");
    QByteArray settings = "[General]\nApplicationPath=/an/older/place/\nLanguage=en_US\n"
                          "Geometry=@Rect(10 20 1280 800)\nSkin=Default\n";
    // More than the free page holds: in a chroot, where a file size limit
    // stands in for the full disk, a smaller file would simply fit.
    for (int i = 0; i < 160; ++i)
        settings += "Custom" + QByteArray::number(i) + "=a setting of the user's own\n";
    ASSERT_GT(settings.size(), 4096);
    for (const long freeBytes : {0L, 4096L}) {
        SCOPED_TRACE(freeBytes);
        const std::string failed = testsupport::runOnFullFilesystem(
            settingsFolder.toStdString(), [&] { writeFile(settingsFile, settings); },
            [&]() -> std::string {
                const SpawnedRun run = spawnToReady(home.path().toStdString());
                std::string problems;
                if (!run.ready)
                    problems += "never ready; ";
                if (testsupport::readBytes(settingsFile) != settings)
                    problems += "the settings changed to " + std::to_string(testsupport::readBytes(settingsFile).size())
                        + " bytes; ";
                const std::string told = QStringLiteral("The settings could not be saved to %1: %2")
                                             .arg(settingsFile, QString::fromStdString(testsupport::fullDiskError()))
                                             .toStdString();
                if (run.output.find(told) == std::string::npos)
                    problems += "did not say why; ";
                return problems.empty() ? "" : problems + "\n" + run.output;
            },
            freeBytes);
        EXPECT_EQ(failed, "");
    }
}

// A settings file that is no settings file, met in a full folder: it is set
// aside, but no mark can leave its telling to a later start, so the run
// tells the user itself; the save at the end says that there is no previous
// file, never that one is kept.
TEST_F(StartupProblemsTest, AGarbledSettingsFileInAFullFolderIsToldInThatRun)
{
    const QString settingsFolder = home.filePath(QStringLiteral(".config/BRUSEC"));
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    const QString settingsFile = settingsFolder + QStringLiteral("/Vesklin.conf");
    const QByteArray garbled("\x01\x02garbled [settings\nno equals sign here\n\xff\xfe", 40);
    const std::string failed = testsupport::runOnFullFilesystem(
        settingsFolder.toStdString(), [&] { writeFile(settingsFile, garbled); },
        [&]() -> std::string {
            const SpawnedRun run = spawnToReady(home.path().toStdString());
            const QString output = QString::fromStdString(run.output);
            std::string problems;
            if (!run.ready)
                problems += "never ready; ";
            if (testsupport::readBytes(damagedCopy(settingsFile)) != garbled)
                problems += "not set aside whole; ";
            const QString told = QStringLiteral("Your settings file %1 cannot be read: it is damaged. It is set aside "
                                                "as %2, and the defaults are used.")
                                     .arg(settingsFile, damagedCopy(settingsFile));
            if (postedAndShown(output, told).first != 1)
                problems += "not told once; ";
            if (output.contains(QStringLiteral("previous file is kept"))
                || !output.contains(QStringLiteral("The settings could not be saved to %1: %2. There is no previous "
                                                   "file")
                                        .arg(settingsFile, QString::fromStdString(testsupport::fullDiskError()))))
                problems += "the save's words are wrong; ";
            return problems.empty() ? "" : problems + "\n" + run.output;
        });
    EXPECT_EQ(failed, "");
}
