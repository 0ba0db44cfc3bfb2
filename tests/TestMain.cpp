// Shared main of every test executable: isolates the tests from the user's
// home folder and creates the Qt application object the tests need.
#include "tests/support/FailureRecap.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#ifdef VESKLIN_TEST_GUI
#include <QApplication>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What each failed case said, a line per failure, at the very end of the
// output: a suite whose program logs much at start and at teardown buries
// the failure's own words in the middle, where a shortened log leaves them
// out.
void recapFailures()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.failed_test_count() == 0)
        return;
    std::printf("%s%s\n", testsupport::recapMark().c_str(), testsupport::recapHeading().c_str());
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            const ::testing::TestResult& result = *info.result();
            if (!result.Failed())
                continue;
            // A child's failure is often reported twice (its exit code, its
            // missing PASSED line): each of its words once.
            std::vector<std::string> told;
            for (int p = 0; p < result.total_part_count() && told.size() <= 4; ++p) {
                const ::testing::TestPartResult& part = result.GetTestPartResult(p);
                if (!part.failed())
                    continue;
                for (const std::string& words : testsupport::failureRecap(part.message())) {
                    if (std::find(told.begin(), told.end(), words) != told.end())
                        continue;
                    told.push_back(words);
                    if (told.size() > 4) {
                        std::printf("%s  ... and more\n", testsupport::recapMark().c_str());
                        break;
                    }
                    std::printf("%s%s.%s at %s:%d: %s\n", testsupport::recapMark().c_str(), suite.name(),
                                info.name(), part.file_name() ? part.file_name() : "?", part.line_number(),
                                words.c_str());
                }
            }
        }
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // No test may touch the real home folder: point HOME and the XDG folders
    // at a temporary folder that lives as long as the test run. A death
    // test's child (run again from the start) dies without removing what it
    // made, so its home, and every temporary folder it makes, lies inside
    // the home of the test run that started it, which that run removes.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        deathTestChild = deathTestChild || std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
    const QString parentHome = qEnvironmentVariable("HOME");
    const QString base = deathTestChild && !parentHome.isEmpty() ? parentHome : QDir::tempPath();
    QTemporaryDir home(base + "/vesklin-test-home-XXXXXX");
    if (!home.isValid())
        return 2;
    const QByteArray root = home.path().toLocal8Bit();
    if (deathTestChild)
        qputenv("TMPDIR", root);
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_DATA_DIRS", root + "/usr/share");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");

    ::testing::InitGoogleTest(&argc, argv);
#ifdef VESKLIN_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    app.setOrganizationName("BRUSEC");
    app.setApplicationName("Vesklin");
    const int failed = RUN_ALL_TESTS();
    recapFailures();
    // ctest counts a suite as skipped by an exit code of its own, asked for
    // where a suite may skip for what it saw: a case that failed, or a leak
    // report or crash at exit, still ends the program with another code.
    const int skippedCode = qEnvironmentVariableIntValue("VESKLIN_SKIPPED_EXIT_CODE");
    if (failed == 0 && skippedCode > 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return skippedCode;
    return failed;
}
