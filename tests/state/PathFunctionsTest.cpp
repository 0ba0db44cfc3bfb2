/*
 * Checks the path helpers against real files and folders: splitting slash paths, building the user
 * and common data folders, falling back when the platform names no folder or one cannot be made,
 * and reading little-endian numbers and image headers. Small builders at the top produce the bytes
 * of executables, and a scoped guard replaces the platform's folder lookup. The data path tests
 * take their expected values from HOME, XDG_DATA_HOME and XDG_DATA_DIRS, which must point into a
 * temporary home before the tests run. Environment, lookup, settings and current folder belong to
 * the whole process, so changes to them can reach other tests.
 */
#include "state/PathFunctions.h"

#include "platform/UserFolders.h"
#include "tests/support/LogCapture.h"

#include "tests/support/DropPrivileges.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

QString home()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

// An empty name tells the caller that the folder is unknown, whichever folder was asked for.
QString noFolder(vyr::platform::UserFolder)
{
    return QString();
}

// Makes the platform report no folders while it lives.
struct PlatformWithoutFolders
{
    // The setter hands back the lookup it replaces. Keeping it and restoring it in the destructor
    // ends the replacement with the scope, even when an ASSERT leaves the test early.
    PlatformWithoutFolders() : previous(vyr::platform::setUserFolderLookup(&noFolder)) {}
    ~PlatformWithoutFolders() { vyr::platform::setUserFolderLookup(previous); }
    vyr::platform::UserFolderLookup previous;
};

// Low byte first, whatever the host's byte order: 0x8664 becomes 64 86.
QByteArray le16(uint16_t v)
{
    return QByteArray() + char(v & 0xFF) + char(v >> 8);
}

// The low half goes first, so 128 becomes 80 00 00 00.
QByteArray le32(uint32_t v)
{
    return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16));
}

// The 64-byte stub whose last field gives the offset of the image header.
QByteArray stub(uint32_t headerOffset)
{
    QByteArray bytes(64, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset fills bytes 60 to 63. Exactly four bytes replace four, so the stub stays 64 bytes
    // long.
    bytes.replace(60, 4, le32(headerOffset));
    return bytes;
}

// An image with its header at offset, holding the signature and machine.
QByteArray image(uint32_t offset, const QByteArray& signature, uint16_t machine)
{
    QByteArray bytes = stub(offset);
    // Zeros fill the gap between stub and header: 64 of them for offset 128, none for offset 64.
    // The offset must be at least 64 and fit an int, or the signature would not land where the
    // stub says.
    if (bytes.size() < int(offset))
        bytes.append(QByteArray(int(offset) - bytes.size(), '\0'));
    bytes.append(signature);
    bytes.append(le16(machine));
    bytes.append(QByteArray(32, '\0'));
    return bytes;
}

} // namespace

TEST(PathFunctionsTest, LastPathElement)
{
    // One trailing slash is ignored, not several: "/Engine/Deck1/" gives "Deck1", but "/Engine//"
    // ends in an empty element.
    const struct { const char* path; const char* last; } cases[] = {
        {"/Engine/Deck1/", "Deck1"}, {"/Engine/Deck1", "Deck1"}, {"Deck1", "Deck1"},
        {"/", ""}, {"", ""}, {"/Engine//", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vyr::lastPathElement(c.path), QString(c.last)) << c.path;
}

TEST(PathFunctionsTest, TakeFirstPathElementWalksAPathDown)
{
    // What remains keeps its leading slash and loses the trailing one, so it can be passed
    // straight back in. An empty path stays empty, which lets a loop stop there.
    QString path = "/Engine/Deck1/Deck/";
    EXPECT_EQ(vyr::takeFirstPathElement(path), "Engine");
    EXPECT_EQ(path, "/Deck1/Deck");
    EXPECT_EQ(vyr::takeFirstPathElement(path), "Deck1");
    EXPECT_EQ(path, "/Deck");
    EXPECT_EQ(vyr::takeFirstPathElement(path), "Deck");
    EXPECT_EQ(path, "");
    EXPECT_EQ(vyr::takeFirstPathElement(path), "");
    EXPECT_EQ(path, "");

    // Just one leading slash is skipped. In "//Engine" the second slash therefore becomes part of
    // the element, and nothing remains.
    const struct { const char* in; const char* first; const char* rest; } cases[] = {
        {"Deck1", "Deck1", ""}, {"/", "", ""}, {"Engine/Deck1", "Engine", "/Deck1"},
        {"//Engine", "/Engine", ""},
    };
    for (const auto& c : cases) {
        // The call shortens its argument, so every case works on its own string.
        QString p = c.in;
        EXPECT_EQ(vyr::takeFirstPathElement(p), QString(c.first)) << c.in;
        EXPECT_EQ(p, QString(c.rest)) << c.in;
    }
}

TEST(PathFunctionsTest, UserDataPathsAgreeAndOnlyTheApplicationOneLogs)
{
    const QString expected = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/BRUSEC/Vesklin";
    // An ASSERT, because the calls below create folders: outside the temporary home the test must
    // stop before it touches anything.
    ASSERT_TRUE(expected.startsWith(home()));
    QString appPath;
    QString libPath;
    QStringList appLines;
    {
        LogCapture log;
        appPath = userDataPath("Vesklin");
        appLines = log.of(QtDebugMsg);
    }
    {
        LogCapture log;
        libPath = vyr::userDataPath("Vesklin", "BRUSEC");
        EXPECT_TRUE(log.of(QtDebugMsg).isEmpty());
    }
    EXPECT_EQ(appPath, expected);
    EXPECT_EQ(libPath, expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    // Two lines for each of the two folders.
    ASSERT_EQ(appLines.size(), 4);
    EXPECT_TRUE(appLines[0].contains("\"BRUSEC\""));
    EXPECT_TRUE(appLines[2].contains("\"Vesklin\""));
}

TEST(PathFunctionsTest, CreatePathCreatesOnceAndReturnsTheSameFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = vyr::createPath(dir.path(), "State");
    EXPECT_EQ(made, dir.path() + "/State");
    EXPECT_TRUE(QFileInfo(made).isDir());
    // A folder that already exists is no failure: the same path comes back, from the unqualified
    // function too.
    EXPECT_EQ(vyr::createPath(dir.path(), "State"), made);
    EXPECT_EQ(createPath(dir.path(), "State"), made);
}

TEST(PathFunctionsTest, UnreportedFoldersFallBackToHome)
{
    PlatformWithoutFolders platform;
    LogCapture log;
    // The fallback base is HOME itself, with no .local/share in between.
    EXPECT_EQ(userDataPath("Vesklin"), home() + "/BRUSEC/Vesklin");
    EXPECT_EQ(vyr::commonDataPath("Vesklin", "BRUSEC"), home() + "/BRUSEC/Vesklin");
    EXPECT_EQ(log.of(QtCriticalMsg),
              (QStringList{"Could not locate User Application Data directory!",
                           "Could not locate User Application Data directory!"}));
}

TEST(PathFunctionsTest, CommonDataPathUsesAWritableSystemDataFolder)
{
    // The test main points the system data dirs at one folder in the
    // temporary home; it exists only once something creates it.
    const QString shared = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    ASSERT_TRUE(shared.startsWith(home()));
    // A missing folder cannot be written to, so it has to exist before the lookup can choose it.
    ASSERT_TRUE(QDir().mkpath(shared));
    EXPECT_EQ(commonDataPath("Vesklin"), shared + "/BRUSEC/Vesklin");
    EXPECT_EQ(vyr::commonDataPath("Vesklin", "BRUSEC"), shared + "/BRUSEC/Vesklin");
}

TEST(PathFunctionsTest, FolderThatCannotBeCreatedIsReportedOnceAndTheProgramGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file in the parent's place makes creation fail for every user, root included, which
    // permission bits would not do.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    EXPECT_EQ(vyr::createPath(blocker.fileName(), "State"), blocker.fileName() + "/State");
    EXPECT_EQ(createPath(blocker.fileName(), "State"), blocker.fileName() + "/State");
    const QStringList warnings = log.of(QtWarningMsg);
    // Two failing calls for one path give one warning, although they go through different
    // functions. Both still return the path they could not create.
    ASSERT_EQ(warnings.size(), 1) << warnings.join('|').toStdString();
    EXPECT_EQ(warnings[0], "Could not create path " + blocker.fileName()
                               + "/State - Not a directory - nothing is saved there in this run");
}

TEST(PathFunctionsTest, ReadOnlyHomeWithoutUserDataFolderStartsAndSaysWhichFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("home"));
    const QString home = dir.filePath("home");
    // Readable and searchable but not writable, so nothing can be created inside. Root ignores
    // these bits, hence the unprivileged run below.
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The body collects its failures as text, and the test compares that text once the permissions
    // are restored.
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        // Both variables must be set before the first path call, so that the normal folder and the
        // fallback both lie under the read-only home.
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
        LogCapture log;
        const QString user = vyr::userDataPath("Vesklin", "BRUSEC");
        const QString state = vyr::createPath(user, "State");
        std::string out;
        if (state != home + "/BRUSEC/Vesklin/State")
            out += "state folder " + state.toStdString() + "; ";
        const QStringList warnings = log.of(QtWarningMsg);
        if (!warnings.join('|').contains("the user data goes to " + home + "/BRUSEC/Vesklin instead"))
            out += "where the data goes was not said: " + warnings.join('|').toStdString() + "; ";
        // One warning says where the data goes, the other names BRUSEC, the topmost folder that
        // failed. Vesklin and State below it fail as well but must not add lines.
        if (warnings.size() != 2 || !warnings.join('|').contains("Could not create path " + home + "/BRUSEC - Permission denied"))
            out += "the folder that cannot be written was not named once: " + warnings.join('|').toStdString();
        return out;
    });
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(failed, "");
}

TEST(PathFunctionsTest, ApplicationSubPathPrefersTheApplicationFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The depth matters: the fallback lies four levels above bin (d, c, b, a), then under
    // Apps/Zorlet.
    const QString app = dir.path() + "/a/b/c/d/bin";
    ASSERT_TRUE(QDir().mkpath(app));
    QSettings settings;

    settings.setValue("ApplicationPath", app);
    EXPECT_EQ(applicationSubPath("translations"), dir.path() + "/a/Apps/Zorlet/translations");

    // Once the folder exists beside the application it wins over the fallback, with the setting
    // unchanged.
    ASSERT_TRUE(QDir(app).mkdir("translations"));
    EXPECT_EQ(applicationSubPath("translations"), app + "/translations");

    // Without the setting the current folder is looked at first.
    settings.remove("ApplicationPath");
    // The current folder is shared by the whole process, so it is remembered here and put back at
    // the end.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(app));
    EXPECT_EQ(applicationSubPath("translations"), app + "/translations");
    QDir::setCurrent(before);
}

TEST(PathFunctionsTest, ApplicationDirPathEndsWithSeparator)
{
    EXPECT_EQ(vyr::applicationDirPath(), QCoreApplication::applicationDirPath() + "/");
}

TEST(PathFunctionsTest, ReadsLittleEndianAndRefusesShortInput)
{
    const QByteArray bytes("\x4C\x01\x64\x86\xFF\xFF\xFF\xFF", 8);
    EXPECT_EQ(readUInt16LE(bytes), 0x14C);
    EXPECT_EQ(readUInt16LE(bytes, 2), 0x8664);
    // 4C 01 64 86 reads as 0x8664014C, which does not fit a positive int32_t; the cast gives the
    // expected value the same negative sign.
    EXPECT_EQ(readUInt32LE(bytes), int32_t(0x8664014C));
    EXPECT_EQ(readUInt32LE(bytes, 4), -1);
    // The whole number must lie inside the bytes: index 7 of 8 leaves one byte of two, index 5
    // leaves three of four. The answer 0 looks the same as a stored zero.
    EXPECT_EQ(readUInt16LE(bytes, 7), 0);
    EXPECT_EQ(readUInt32LE(bytes, 5), 0);
    EXPECT_EQ(readUInt32LE(bytes, -1), 0);
    EXPECT_EQ(readUInt16LE(QByteArray()), 0);
}

TEST(PathFunctionsTest, ImageMachineKindReadsOnlyInsideTheFile)
{
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    const QByteArray pe("PE\0\0", 4);
    QByteArray shortHeader = image(128, pe, 0x8664);
    // 133 bytes remain: the signature at 128 to 131 and one of the two machine bytes.
    shortHeader.truncate(128 + 5); // signature, but the machine field is cut
    // Kind 0 covers both an unlisted machine and a file that is no complete image. The offset
    // 0xFFFFFFF0 would be -16 as a signed 32-bit number, so a bounds check must not let it pass as
    // small.
    const struct { const char* what; QByteArray bytes; int32_t kind; } cases[] = {
        {"x64", image(128, pe, 0x8664), 3},
        {"i386", image(128, pe, 0x14C), 1},
        {"itanium", image(64, pe, 0x200), 2},
        {"arm", image(128, pe, 0x1C0), 0},
        {"no signature", image(128, QByteArray("NE\0\0", 4), 0x8664), 0},
        {"text", QByteArray("just some words, nothing executable about them at all, not one bit\n"), 0},
        {"shorter than the offset field", QByteArray(62, 'M'), 0},
        {"empty", QByteArray(), 0},
        {"offset past the end", stub(128), 0},
        {"offset far out", stub(0xFFFFFFF0u) + pe + le16(0x8664), 0},
        {"machine field cut", shortHeader, 0},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        const QString name = dir.filePath(c.what);
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closing flushes the bytes, so the function reads the complete file through its own
        // handle.
        f.close();
        EXPECT_EQ(imageMachineKind(name), c.kind) << c.what;
    }
    EXPECT_EQ(imageMachineKind(dir.filePath("missing.exe")), 0);
}
