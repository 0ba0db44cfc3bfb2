// The recap at the end of a test program's output, for a case that runs a
// child test program and fails with the child's output: the recap tells
// what the child said failed, not the start of the child's log. Three runs
// of this program: the test, a reporter case that runs a child the way the
// skin suites run theirs, and the child, which logs as a program starting up
// does and then fails an assertion.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kEndingVariable = "VESKLIN_RECAP_CHILD_ENDING";

// Runs one disabled case of this program with that environment; its output,
// standard error included.
QByteArray runCase(const char* test, const QString& ending, int* exitCode)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kEndingVariable), ending);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=FailureRecapChild.DISABLED_%1").arg(QLatin1String(test)),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    const bool finished = child.waitForFinished(60000);
    *exitCode = finished && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return child.readAll();
}

struct ChildEnding
{
    const char* ending;
    const char* how;
};

class FailureRecapTest : public ::testing::TestWithParam<ChildEnding>
{
};

TEST_P(FailureRecapTest, ACaseWhoseChildFailedAfterLoggingRecapsTheChildsFailure)
{
    int exitCode = 0;
    const QByteArray output = runCase("ReportsAChild", QLatin1String(GetParam().ending), &exitCode);
    ASSERT_EQ(exitCode, 1) << "the reporter did not fail as its child did:\n" << output.toStdString();
    std::string said;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("[  RECAP   ] FailureRecapChild.DISABLED_ReportsAChild"))
            said += line.toStdString() + "\n";
    ASSERT_NE(said, "") << output.toStdString();
    EXPECT_NE(said.find("the deck never loaded its track"), std::string::npos) << said;
    EXPECT_NE(said.find("Which is: 4"), std::string::npos) << said;
    EXPECT_EQ(said.find("start-up:"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(ChildEndings, FailureRecapTest,
                         ::testing::Values(ChildEnding{"returns", "EndsWithItsOwnRecap"},
                                           ChildEnding{"exits", "EndsBeforeItsRecap"}),
                         [](const ::testing::TestParamInfo<ChildEnding>& info) { return info.param.how; });

// ---- The reporter and its child, run only by the case above.

TEST(FailureRecapChild, DISABLED_ReportsAChild)
{
    int exitCode = 0;
    const std::string output = runCase("LogsThenFails", qEnvironmentVariable(kEndingVariable), &exitCode).toStdString();
    // As the skin suites report a child: its exit code and its whole output.
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(FailureRecapChild, DISABLED_LogsThenFails)
{
    // More than a recap line holds.
    for (int part = 1; part <= 60; ++part)
        qInfo("start-up: loading part %d of the program, its skin, its fonts and its decks", part);
    const int answer = 4;
    EXPECT_EQ(answer, 5) << "the deck never loaded its track";
    if (qEnvironmentVariable(kEndingVariable) == QLatin1String("exits")) {
        // As a crash or a kill ends it: no recap of its own.
        std::fflush(nullptr);
        std::_Exit(3);
    }
}

} // namespace
