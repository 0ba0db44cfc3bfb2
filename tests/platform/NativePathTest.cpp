// File names kept as bytes: names that are not UTF-8 get an escaped text
// that leads back to the same bytes; UTF-8 names keep Qt's text.

#include "platform/NativePath.h"
#include "tests/support/RawNameFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <random>

#include <fcntl.h>
#include <unistd.h>

using namespace vyr::platform;


// Escaping is decided for the name as a whole. One byte that is not UTF-8 turns it on, and then
// backslashes are written as \x5C as well, so that a real backslash cannot be taken for the start
// of an escape on the way back.
TEST(NativePathTest, NamesBecomeTextAndTheTextLeadsBackToTheBytes)
{
    const struct
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"/music/caf\xE9.wav", QStringLiteral("/music/caf\\xE9.wav")},                       // Latin-1
        {"/music/caf\xC3\xA9.wav", QString::fromUtf8("/music/caf\xC3\xA9.wav")},             // UTF-8: Qt's text
        {"/music/a\\b\xFF", QStringLiteral("/music/a\\x5Cb\\xFF")},                           // backslash escaped too
        {"/music/a\\x41.mp3", QStringLiteral("/music/a\\x41.mp3")},                           // UTF-8 with a literal "\x"
        {"/m\xE9/\xC3\xA9\xC3", QString::fromUtf8("/m\\xE9/\xC3\xA9\\xC3")},                   // cut sequence
        {"\xED\xA0\x80\xC0\xAF", QStringLiteral("\\xED\\xA0\\x80\\xC0\\xAF")},               // surrogate, overlong
        {"", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(pathFromNative(c.bytes), c.text);
        // None of these files needs to exist: the bytes have to follow from the text alone.
        EXPECT_EQ(nativePath(pathFromNative(c.bytes)), c.bytes);
    }
    // A UTF-8 name whose text holds something like an escape stays itself.
    EXPECT_EQ(nativePath(QStringLiteral("/music/My\\x41.mp3")), QByteArray("/music/My\\x41.mp3"));
    // An escape needs a capital X-digit pair as in \xE9; lower-case digits or a single digit are
    // plain text.
    EXPECT_FALSE(hasNativeEscapes(QStringLiteral("/music/a\\xe9 \\x4")));
    EXPECT_TRUE(hasNativeEscapes(QStringLiteral("/music/a\\xE9")));
}

TEST(NativePathTest, ALiteralNameThatLooksEscapedIsFoundWhenOnlyItExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Declared after the folder object, so it is destroyed first, while the folder is still there.
    rawnamefiles::RemoveOnExit cleanup(dir.path());
    const QString literal = dir.filePath(QStringLiteral("caf\\xE9.wav"));
    ASSERT_TRUE(rawnamefiles::writeBytes(QFile::encodeName(literal), "data"));
    // Both readings of the text are possible, and the file system settles it: only the literal
    // name exists so far.
    EXPECT_EQ(nativePath(literal), QFile::encodeName(literal));
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xE9.wav";
    ASSERT_TRUE(rawnamefiles::writeBytes(raw, "data"));
    EXPECT_EQ(nativePath(literal), raw) << "with both there, the escape stands for the bytes";
}

TEST(NativePathTest, ListingKeepsEveryNameAndItsKind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    rawnamefiles::RemoveOnExit cleanup(dir.path());
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_TRUE(rawnamefiles::writeBytes(folder + "/caf\xE9.wav", "data"));
    ASSERT_TRUE(rawnamefiles::writeBytes(folder + "/b.wav", "data"));
    // Made through the system call because the name has to reach the disk as these exact bytes.
    ASSERT_EQ(::mkdir(folder + "/d\xE9j\xE0", 0755), 0);
    ASSERT_TRUE(rawnamefiles::writeBytes(folder + "/d\xE9j\xE0/inner.mp3", "data"));
    ASSERT_EQ(::symlink("b.wav", folder + "/link.wav"), 0);
    // The target never exists, which gives an entry that is neither file nor folder but still has
    // to be listed.
    ASSERT_EQ(::symlink("gone.wav", folder + "/dangling.wav"), 0);

    const std::vector<NativeEntry> entries = listNativeFolder(dir.path());
    // Six things were created, but the file inside the subfolder does not belong to this level.
    ASSERT_EQ(entries.size(), 5u);
    struct Expected
    {
        QString name;
        bool file, folder, link;
    };
    // The order is that of the raw bytes, not of the text: "dangling" comes before the escaped
    // folder because 61 is below E9, although a backslash (5C) would sort before "a". File and
    // folder flags follow a link to its target, while the link flag describes the entry itself.
    const Expected expected[] = {
        {"b.wav", true, false, false},
        {"caf\\xE9.wav", true, false, false},
        {"dangling.wav", false, false, true},
        {"d\\xE9j\\xE0", false, true, false},
        {"link.wav", true, false, true},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].path, dir.path() + '/' + expected[i].name);
        EXPECT_EQ(entries[i].isFile, expected[i].file);
        EXPECT_EQ(entries[i].isDir, expected[i].folder);
        EXPECT_EQ(entries[i].isSymLink, expected[i].link);
    }
    const QString cafe = entries[1].path;
    EXPECT_TRUE(nativeIsFile(cafe));
    EXPECT_EQ(nativeFileSize(cafe), 4);
    EXPECT_FALSE(QFile::exists(cafe)) << "Qt cannot reach it by the text";
    // The escaped path of a listed folder can be listed in turn, so a walk can go down through
    // such names.
    const std::vector<NativeEntry> inner = listNativeFolder(entries[3].path);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(nativeIsDir(entries[3].path));
    EXPECT_TRUE(nativeExists(inner[0].path));
    // A missing folder gives an empty list, the same as a folder with nothing in it.
    EXPECT_TRUE(listNativeFolder(dir.filePath("missing")).empty());
}

// Any bytes of a name come back from their text unchanged.
TEST(NativePathTest, HostileBytesRoundTrip)
{
    // A fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 random(92);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        const int length = int(random() % 12) + 1;
        for (int i = 0; i < length; ++i) {
            // One byte in four comes from the characters that make up escapes and paths; purely
            // random bytes would seldom form something like \xAE.
            const int pick = int(random() % 4);
            char c = char(random() % 256);
            if (pick == 0)
                c = "\\x/AEF"[random() % 6];
            // A zero byte cannot occur in a path, so it is replaced.
            bytes += c == 0 ? 'z' : c;
        }
        // The folder is not expected to exist, so no literal file can change how the text is read.
        const QString text = pathFromNative("/nowhere-92/" + bytes);
        // A UTF-8 name whose text holds an escape of a byte that is not
        // UTF-8 is told from that byte by the file system (the test above).
        const bool utf8 = QFile::encodeName(QFile::decodeName("/nowhere-92/" + bytes)) == "/nowhere-92/" + bytes;
        if (utf8 && hasNativeEscapes(text))
            continue;
        ASSERT_EQ(nativePath(text), "/nowhere-92/" + bytes) << bytes.toHex().toStdString();
    }
}
