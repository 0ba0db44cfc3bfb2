// The browser's tools asked for their options: the usage on standard output
// and a clean exit, as every tool of the project answers; a wrong option
// still ends with the usage on the error output and status 2.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct BrowserTool
{
    const char* binary;
    const char* usage;
};

const BrowserTool browserTools[] = {
    {VESKLIN_BROWSER_TOOL, "usage: vesklin-browser "},
    {VESKLIN_LOCATIONS_TOOL, "usage: vesklin-locations "},
    {VESKLIN_SONGS_TOOL, "usage: vesklin-songs "},
};

struct ToolRun
{
    int exitCode = -1;
    QString out, err;
};

ToolRun runTool(const char* binary, const QStringList& arguments)
{
    // A home of its own: a tool that ignored the option would open the user's library.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QString::fromLocal8Bit(binary), arguments);
    ToolRun result;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace

TEST(BrowserToolsOptionsTest, HelpPrintsTheUsageAndExitsCleanly)
{
    for (const BrowserTool& tool : browserTools) {
        SCOPED_TRACE(tool.binary);
        const ToolRun help = runTool(tool.binary, {QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith(QString::fromLatin1(tool.usage))) << help.out.toStdString();

        const ToolRun wrong = runTool(tool.binary, {QStringLiteral("--no-such-option")});
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_TRUE(wrong.err.contains(QString::fromLatin1(tool.usage))) << wrong.err.toStdString();
    }
}
