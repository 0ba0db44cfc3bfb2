// Shared main of every test executable: isolates the tests from the user's
// home folder and creates the Qt application object the tests need.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#ifdef VESKLIN_TEST_GUI
#include <QApplication>
#endif

#include <cstdlib>
#include <cstring>
#include <memory>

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
    // ctest counts a suite as skipped by an exit code of its own, asked for
    // where a suite may skip for what it saw: a case that failed, or a leak
    // report or crash at exit, still ends the program with another code.
    const int skippedCode = qEnvironmentVariableIntValue("VESKLIN_SKIPPED_EXIT_CODE");
    if (failed == 0 && skippedCode > 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return skippedCode;
    return failed;
}
