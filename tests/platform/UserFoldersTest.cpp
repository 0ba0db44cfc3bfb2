/*
 * Checks userFolder() against the environment of the test process, so HOME and XDG_DATA_HOME must
 * be set, with the data directory below HOME. ScopedEnv swaps XDG_DATA_DIRS for one block at a
 * time, and the last test puts a fixed lookup in place of the real one and then restores it.
 */
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

using vyr::platform::UserFolder;
using vyr::platform::userFolder;

namespace {

QString env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// Sets an environment variable for the scope of a test.
struct ScopedEnv
{
    ScopedEnv(const char* name, const QByteArray& value) : name(name), old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv() { qputenv(name, old); }
    const char* name;
    QByteArray old;
};

QString always(UserFolder)
{
    return "/srv/dj";
}

} // namespace

TEST(UserFoldersTest, LocalAppDataIsXdgDataHomeCreatedWhenMissing)
{
    const QString dataHome = env("XDG_DATA_HOME");
    // Guards the recursive delete below: with XDG_DATA_HOME unset or outside HOME the test stops
    // before anything is removed.
    ASSERT_TRUE(dataHome.startsWith(env("HOME") + "/"));
    QDir(dataHome).removeRecursively();

    EXPECT_EQ(userFolder(UserFolder::LocalAppData), dataHome);
    EXPECT_TRUE(QFileInfo(dataHome).isDir());
}

TEST(UserFoldersTest, DocumentsLiveInHome)
{
    EXPECT_TRUE(userFolder(UserFolder::Documents).startsWith(env("HOME") + "/"));
}

TEST(UserFoldersTest, CommonAppDataIsFirstExistingWritableSystemDataDir)
{
    const QString home = env("HOME");
    ASSERT_TRUE(QDir().mkpath(home + "/shared/second"));
    ASSERT_TRUE(QDir().mkpath(home + "/shared/third"));
    {
        // Both second and third exist, so the answer second shows that a missing entry is skipped
        // and that the order of the list decides.
        ScopedEnv dirs("XDG_DATA_DIRS", (home + "/shared/missing:" + home + "/shared/second:"
                                         + home + "/shared/third").toLocal8Bit());
        EXPECT_EQ(userFolder(UserFolder::CommonAppData), home + "/shared/second");
    }
    {
        ScopedEnv dirs("XDG_DATA_DIRS", (home + "/shared/missing").toLocal8Bit());
        EXPECT_EQ(userFolder(UserFolder::CommonAppData), QString());
    }
}

TEST(UserFoldersTest, ReplacedLookupAnswersUntilRestored)
{
    const auto previous = vyr::platform::setUserFolderLookup(&always);
    EXPECT_EQ(userFolder(UserFolder::LocalAppData), "/srv/dj");
    // The replacement affects later userFolder() calls too; left in place, it would answer the
    // next tests with /srv/dj.
    vyr::platform::setUserFolderLookup(previous);
    EXPECT_EQ(userFolder(UserFolder::LocalAppData), env("XDG_DATA_HOME"));
}
