// The private X server the window tests start, driven with a stand-in
// "Xvfb" first on the PATH: a shell script that behaves as a server slow to
// start, or as one that gives up, would.

#include "tests/support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <string>

namespace {

// Puts a script named Xvfb with that body first on the PATH while it lives.
class StandInXvfb
{
public:
    explicit StandInXvfb(const QByteArray& body) : previousPath(qgetenv("PATH"))
    {
        QFile script(folder.filePath(QStringLiteral("Xvfb")));
        ok = folder.isValid() && script.open(QIODevice::WriteOnly) && script.write("#!/bin/sh\n" + body) > 0;
        script.close();
        ok = ok && script.setPermissions(script.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        qputenv("PATH", QFile::encodeName(folder.path()) + ':' + previousPath);
    }
    StandInXvfb(const StandInXvfb&) = delete;
    StandInXvfb& operator=(const StandInXvfb&) = delete;
    ~StandInXvfb() { qputenv("PATH", previousPath); }

    bool ok = false;

private:
    QTemporaryDir folder;
    QByteArray previousPath;
};

// A real server compiles its keymap before it says its number: on two busy
// cores that has taken more than a second.
TEST(PrivateXServerTest, WaitsForTheNumberOfAServerSlowToStart)
{
    StandInXvfb xvfb("sleep 2\necho 57\nexec sleep 600\n");
    ASSERT_TRUE(xvfb.ok);
    PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(640, 480))) << server.printed(QStringLiteral("Xvfb"));
    EXPECT_EQ(server.display().toStdString(), ":57");
}

// A server that ends before it says its number has not started, and what it
// printed is there for the failure message.
TEST(PrivateXServerTest, AServerThatEndsAtOnceIsNotStartedAndSaysWhy)
{
    StandInXvfb xvfb("echo 'no screens found' >&2\nexit 1\n");
    ASSERT_TRUE(xvfb.ok);
    PrivateXServer server;
    EXPECT_FALSE(server.start(QSize(640, 480)));
    EXPECT_EQ(server.display().toStdString(), "");
    EXPECT_NE(server.printed(QStringLiteral("Xvfb")).find("no screens found"), std::string::npos)
        << server.printed(QStringLiteral("Xvfb"));
}

} // namespace
