/*
 * Runs the node that holds the program's file locations through a start-up and checks the paths it
 * publishes, the folders it creates and the flags that say whether the music and iTunes folders
 * were found. Each test builds an Engine, calls start and then reads and writes locations by their
 * property path, as other parts of a program would. The looks at the folders may end after the
 * setter has returned, so the flags are polled with flagBecomes, and looksEnded waits until no
 * look is left. All engines use the same user data folder, which is why it is emptied before each
 * test.
 */
#include "controls/global/LocationControl.h"

#include "tests/support/LogCapture.h"
#include "tests/support/StallingFileSystem.h"

#include "engine/TrackFolderWork.h"
#include "state/RefcountedStateNode.h"
#include "state/StateDeSerializer.h"
#include "state/StateSerializer.h"
#include "state/ZorletStateMap.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The temporary folder and the log capture belong to the fixture, so both outlive any Engine a
// test creates in its body.
class LocationControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts with an empty user data folder.
        QDir(userData()).removeRecursively();
    }

    static QString userData()
    {
        // SetUp deletes this whole folder. It also has to be the folder LocationControl works out
        // for itself, as the expected paths are built from it.
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/BRUSEC/Vesklin";
    }

    // A small engine with nothing but the locations node. A test can create two in turn to play an
    // earlier and a later run of the program.
    struct Engine
    {
        vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
        vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
        vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
        vyr::ref_ptr<LocationControl> locations;
        vyr::ref_ptr<StateDeSerializer> reader;

        // The engine's start-up order, with an optional saved state file.
        void start(const QString& applicationFolder, const QString& stateFile = QString())
        {
            locations = new LocationControl(root.get(), nullptr, map.get());
            root->addChild(locations.get());
            // The order matters: the state paths come first, then the reader of the saved state,
            // and initPaths last, so that it can weigh saved values against the defaults.
            locations->initStatePaths();
            if (!stateFile.isEmpty())
                reader = new StateDeSerializer(stateFile, map.get(), "1.0.0", QString(), false);
            locations->initPaths(applicationFolder);
            // The reader is detached before the notification, so observers are told the final
            // values with no saved state in play.
            map->setDeSerializer(nullptr);
            map->notifyAllObservers();
        }
        QString text(const char* leaf)
        {
            vyr::ref_ptr<Property> p = map->property(QByteArray("/Engine/Locations/") + leaf);
            // A missing property or translator gives a text that no path equals, so a wrong leaf
            // name fails a comparison instead of ending the test program.
            vyr::ref_ptr<Translator> t = p ? p->translator() : vyr::ref_ptr<Translator>();
            return t ? t->string() : QStringLiteral("<no translator>");
        }
        void setText(const char* leaf, const QString& text)
        {
            // Unlike text(), this has no check for a missing leaf, so the name has to exist.
            map->property(QByteArray("/Engine/Locations/") + leaf)->translator<StringTranslator>()->setString(text);
        }
        ~Engine()
        {
            // An Engine that was never started has no node to remove.
            if (locations)
                root->removeChild(locations.get());
        }
    };

    QTemporaryDir dir;
    LogCapture m_log;
};

TEST_F(LocationControlTest, StartUpCreatesTheUserFolders)
{
    Engine engine;
    engine.start(dir.path());
    const struct { const char* leaf; const char* folder; } cases[] = {
        {"StatePath", "State"}, {"LogPath", "Logs"}, {"SkinPath", "Skins"},
        {"UserAssignmentPath", "UserAssignmentFiles"}, {"SnapshotPath", "Snapshots"}, {"PlaylistPath", "Playlists"},
        {"DeletedPlaylistPath", "DeletedPlaylists"}, {"EffectsPath", "Effects"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine.text(c.leaf), userData() + "/" + c.folder) << c.leaf;
        EXPECT_TRUE(QFileInfo(userData() + "/" + c.folder).isDir()) << c.folder;
    }
    // The database lies directly in the user data folder and has no folder of its own.
    EXPECT_EQ(engine.text("DatabasePath"), userData());
    EXPECT_EQ(engine.locations->userDataFolder(), userData());
    EXPECT_EQ(engine.locations->globalUserDataFolder(), userData());
    // The path is named beside the application even though no such file exists in the temporary
    // folder.
    EXPECT_EQ(engine.text("VstHost64Executable"), dir.path() + "/ZorletVstHost64.exe");
    EXPECT_TRUE(m_log.lines().contains("Userdata Folder: " + userData()));
}

TEST_F(LocationControlTest, SavedLocationIsReplacedOrKeptByItsRule)
{
    const QString stateFile = dir.filePath("ZorletEngineState.xml");
    {
        Engine first;
        first.start(dir.path());
        first.setText("SkinPath", "/somewhere/else/Skins");
        first.setText("PlaylistPath", "/my/playlists");
        first.setText("EffectsPath", "/my/effects");
        first.setText("VstHost32Executable", "/opt/host32");
        // An empty saved path counts as no choice, so the second run has to fill in the default.
        first.setText("DeletedPlaylistPath", "");
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(first.map.get()));
        ASSERT_TRUE(writer->write(stateFile, {"/Engine/"}, "1.0.0", nullptr));
    }
    Engine second;
    second.start(dir.path(), stateFile);
    // There are three outcomes. The skin folder is always set anew, whatever was saved. Playlists,
    // effects and the 32-bit host keep the saved path, although none of these paths was created by
    // the test. The 64-bit host wasn't changed and comes out as the path beside the application.
    EXPECT_EQ(second.text("SkinPath"), userData() + "/Skins");
    EXPECT_EQ(second.text("PlaylistPath"), "/my/playlists");
    EXPECT_EQ(second.text("EffectsPath"), "/my/effects");
    EXPECT_EQ(second.text("VstHost32Executable"), "/opt/host32");
    EXPECT_EQ(second.text("VstHost64Executable"), dir.path() + "/ZorletVstHost64.exe");
    EXPECT_EQ(second.text("DeletedPlaylistPath"), userData() + "/DeletedPlaylists");
}

TEST_F(LocationControlTest, ApplicationFilesBesideTheExecutableWin)
{
    QDir(dir.path()).mkpath("app/Constants");
    QDir(dir.path()).mkpath("app/MIDITranslators");
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. Only the file's existence matters here.
    QFile(dir.filePath("app/Constants/Constants.txt")).open(QIODevice::WriteOnly);
    Engine engine;
    engine.start(dir.filePath("app"));
    // ConstantsPath names the file itself, while MIDITranslatorPath names a folder.
    EXPECT_EQ(engine.text("ConstantsPath"), dir.filePath("app/Constants/Constants.txt"));
    EXPECT_EQ(engine.text("MIDITranslatorPath"), dir.filePath("app/MIDITranslators"));
    // Missing everywhere: the path beside the application, which does not exist.
    EXPECT_EQ(engine.text("AssignmentPath"), dir.filePath("app/AssignmentFiles"));
    EXPECT_EQ(engine.text("MetronomeSamplePath"), dir.filePath("app/MetronomeSamples/Tiny.wav"));
}

TEST_F(LocationControlTest, MissingApplicationFileIsRemappedToTheDevelopmentFolder)
{
    // a/b/c/d/bin is the application folder; four levels up holds the
    // installed development layout.
    QDir(dir.path()).mkpath("a/b/c/d/bin");
    // Four levels up from the application folder: bin to d, c, b and then a. The layout is
    // therefore built under a.
    QDir(dir.path()).mkpath("a/Apps/Zorlet/AdditionalFiles/Vesklin/Constants");
    const QString dev = dir.filePath("a/Apps/Zorlet/AdditionalFiles/Vesklin/Constants/Constants.txt");
    QFile(dev).open(QIODevice::WriteOnly);
    Engine engine;
    engine.start(dir.filePath("a/b/c/d/bin"));
    // Both sides are cleaned, since a path found by going up may still hold ".." parts and would
    // differ as text only.
    EXPECT_EQ(QDir::cleanPath(engine.text("ConstantsPath")), QDir::cleanPath(dev));
    // The change of place is logged exactly once for this file.
    EXPECT_EQ(m_log.lines().filter("Remapped:").filter("Constants.txt").size(), 1);
    // The missing translator folder falls back to the application folder.
    EXPECT_EQ(engine.text("MIDITranslatorPath"), dir.filePath("a/b/c/d/bin"));
}

TEST_F(LocationControlTest, SourceTreeResourcesAreFoundFromTheBuildTree)
{
    // <repo>/build/app is where the executable sits in the build tree.
    QDir(dir.path()).mkpath("repo/build/app");
    QDir(dir.path()).mkpath("repo/resources/Constants");
    QFile(dir.filePath("repo/resources/Constants/Constants.txt")).open(QIODevice::WriteOnly);
    // The marker file is what identifies a resources folder as the program's own; the next test
    // leaves it out and the folder is passed over.
    QFile(dir.filePath("repo/resources/") + LocationControl::DevelopmentMarker).open(QIODevice::WriteOnly);
    Engine engine;
    engine.start(dir.filePath("repo/build/app"));
    EXPECT_EQ(QDir::cleanPath(engine.text("ConstantsPath")),
              QDir::cleanPath(dir.filePath("repo/resources/Constants/Constants.txt")));
}

TEST_F(LocationControlTest, UnrelatedFoldersAboveTheApplicationAreNeverTaken)
{
    // Four levels up holds a "Constants" folder that is not ours, and a
    // "resources" folder without the marker.
    QDir(dir.path()).mkpath("top/b/c/d/bin");
    // The two decoys sit where a search upward would pass: top is four levels above bin, and top/b
    // is three.
    QDir(dir.path()).mkpath("top/Constants");
    QFile(dir.filePath("top/Constants/Constants.txt")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkpath("top/b/resources/Constants");
    QFile(dir.filePath("top/b/resources/Constants/Constants.txt")).open(QIODevice::WriteOnly);
    Engine engine;
    engine.start(dir.filePath("top/b/c/d/bin"));
    // With no folder accepted, the path beside the application stands, though nothing exists
    // there.
    EXPECT_EQ(engine.text("ConstantsPath"), dir.filePath("top/b/c/d/bin/Constants/Constants.txt"));
    EXPECT_TRUE(LocationControl::developmentFolder(dir.filePath("top/b/c/d/bin")).isEmpty());
    EXPECT_TRUE(m_log.lines().filter("Remapped:").filter("Constants.txt").isEmpty());
}

// Whether a flag reaches value within a generous bound; a folder looked at
// after a busy machine kept its look waiting sets the flag a little late.
bool flagBecomes(const vyr::ref_ptr<StateMap>& map, const char* leaf, bool value, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The flag is read before the time is checked, so even a bound of 0 reads it at least
        // once. Tests use 0 to ask what the flag says now, and the default to wait for a look to
        // end.
        if (map->property(QByteArray("/Engine/Locations/") + leaf)->translator<TwoStateTranslator>()->isOn() == value)
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
}

// Whether every look at a folder has returned, within a generous bound.
bool looksEnded()
{
    QElapsedTimer clock;
    clock.start();
    // busyTracks is asked without an engine, so the wait isn't tied to the looks of one Engine.
    while (!TrackFolderWork::busyTracks().isEmpty()) {
        if (clock.elapsed() > 10000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

TEST_F(LocationControlTest, FoundFlagsFollowMusicAndITunesPaths)
{
    Engine engine;
    engine.start(dir.path());
    auto found = [&](const char* leaf) {
        // Reads the flag at once, without waiting, for the places where no change is expected.
        return engine.map->property(QByteArray("/Engine/Locations/") + leaf)->translator<TwoStateTranslator>()->isOn();
    };
    QDir(dir.path()).mkpath("music");
    QFile(dir.filePath("plain")).open(QIODevice::WriteOnly);
    // A plain file isn't accepted as a music folder, and a trailing slash doesn't matter. The last
    // row also shows that the flag comes back after two paths that weren't found.
    const struct { QString path; bool found; } music[] = {
        {dir.filePath("music"), true}, {dir.filePath("plain"), false}, {dir.filePath("missing"), false},
        {dir.filePath("music") + "/", true},
    };
    for (const auto& c : music) {
        engine.setText("MusicPath", c.path);
        EXPECT_TRUE(flagBecomes(engine.map, "MusicFolderFound", c.found)) << c.path.toStdString();
    }

    QDir(dir.path()).mkpath("itunes");
    // The iTunes flag depends on this library file inside the folder, not on the folder alone.
    // Below, the existing music folder has no such file and clears the flag.
    QFile(dir.filePath("itunes/iTunes Music Library.xml")).open(QIODevice::WriteOnly);
    engine.setText("ITunesPath", dir.filePath("itunes"));
    EXPECT_TRUE(flagBecomes(engine.map, "ITunesFound", true));
    // The number of log lines is kept so that setting the same path again can be seen to log
    // nothing more.
    const int lines = m_log.lines().filter("ITunesPath").size();
    engine.setText("ITunesPath", dir.filePath("itunes"));
    EXPECT_EQ(m_log.lines().filter("ITunesPath").size(), lines);
    EXPECT_TRUE(found("ITunesFound"));
    engine.setText("ITunesPath", dir.filePath("music"));
    EXPECT_TRUE(flagBecomes(engine.map, "ITunesFound", false));
}

// The music folder and the iTunes folder on a share that stopped answering
// (the start sets both): setting either holds the thread a short while only,
// the flag follows once the share answers, and an answer for a path that a
// newer one replaced meanwhile is dropped.
TEST_F(LocationControlTest, AFolderOnAShareThatDoesNotAnswerHoldsNotTheThreadThatSetsItAndItsFlagFollowsLater)
{
    testsupport::StallingFileSystem share(dir.filePath("backing"), dir.filePath("share"), 120);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    // The folders and the library are made while the share still answers; once stalled, these
    // calls would hang as well.
    QDir(share.path()).mkpath("music/iTunes");
    QFile(share.path() + "/music/iTunes/iTunes Music Library.xml").open(QIODevice::WriteOnly);
    QDir(dir.path()).mkpath("local");

    Engine engine;
    engine.start(dir.path());
    struct Case
    {
        const char* what;
        const char* pathLeaf;
        const char* flagLeaf;
        QString onShare;
    };
    const Case cases[] = {
        {"the music folder", "MusicPath", "MusicFolderFound", share.path() + "/music"},
        {"the iTunes folder", "ITunesPath", "ITunesFound", share.path() + "/music/iTunes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a path that doesn't exist, so the flag is known to be false and a later true
        // can only come from the share.
        engine.setText(c.pathLeaf, dir.filePath("missing"));
        ASSERT_TRUE(flagBecomes(engine.map, c.flagLeaf, false));

        share.stall();
        QElapsedTimer held;
        held.start();
        engine.setText(c.pathLeaf, c.onShare);
        // 500 ms is the upper bound for the setter while the share gives no answer at all.
        EXPECT_LT(held.elapsed(), 500) << "setting the path held its thread";
        EXPECT_FALSE(flagBecomes(engine.map, c.flagLeaf, true, 0));
        // Makes sure a request really waits at the share. Otherwise the quick return above could
        // simply mean that nobody had looked.
        EXPECT_TRUE(share.waitForHeld(1)) << "the share was never asked";
        share.answer();
        EXPECT_TRUE(flagBecomes(engine.map, c.flagLeaf, true)) << "the late answer was not taken";

        // A newer path set while the share is silent wins over the share's late answer.
        engine.setText(c.pathLeaf, dir.filePath("missing"));
        ASSERT_TRUE(flagBecomes(engine.map, c.flagLeaf, false));
        share.stall();
        // The trailing slash makes this text differ from the path that was looked at before.
        engine.setText(c.pathLeaf, c.onShare + "/");
        engine.setText(c.pathLeaf, dir.filePath("missing"));
        share.answer();
        // The flag was false before the stall already, so this passes at once. The proof that the
        // late answer was dropped is the check after looksEnded.
        EXPECT_TRUE(flagBecomes(engine.map, c.flagLeaf, false));
        // Once the share's late look has returned, the flag still says what the newer path says.
        EXPECT_TRUE(looksEnded());
        EXPECT_FALSE(flagBecomes(engine.map, c.flagLeaf, true, 0));
    }
}

// The music folder and its iTunes library as a saved state names them, at
// the start: each flag says what this run's look at the folder found, also
// when the folder lies on a share that answers only after the start, and
// whatever the saved state said.
TEST_F(LocationControlTest, TheFoundFlagsFollowTheStartsLookAtTheFoldersNotTheSavedState)
{
    testsupport::StallingFileSystem share(dir.filePath("backing"), dir.filePath("share"), 120);
    if (!share.mounted())
        GTEST_SKIP() << "no stalling file system here: " << share.why();
    // The library is created on the share and on the local disk, but not under "missing", which
    // the last case relies on.
    for (const QString& music : {share.path() + "/music", dir.filePath("local")}) {
        QDir(music).mkpath("iTunes");
        QFile(music + "/iTunes/iTunes Music Library.xml").open(QIODevice::WriteOnly);
    }
    struct Case
    {
        const char* what;
        QString music;
        // What the state file claims. In each case it is the opposite of the expected result, so a
        // flag merely restored from the file would be noticed.
        bool saved;
        bool stalled;
        bool found;
    };
    const Case cases[] = {
        {"on a share that answers after the start, saved as not found", share.path() + "/music", false, true, true},
        {"on the machine, saved as not found", dir.filePath("local"), false, false, true},
        {"missing, saved as found", dir.filePath("missing"), true, false, false},
    };
    const QString stateFile = dir.filePath("ZorletEngineState.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Engine earlier;
            earlier.start(dir.path());
            earlier.setText("MusicPath", c.music);
            earlier.setText("ITunesPath", c.music + "/iTunes");
            // The looks started by the two paths must be over before the flags are forced, or a
            // late one would overwrite the value meant for the file.
            ASSERT_TRUE(looksEnded());
            for (const char* flag : {"MusicFolderFound", "ITunesFound"})
                earlier.map->property(QByteArray("/Engine/Locations/") + flag)->translator<TwoStateTranslator>()->setOn(c.saved);
            vyr::ref_ptr<StateSerializer> writer(new StateSerializer(earlier.map.get()));
            ASSERT_TRUE(writer->write(stateFile, {"/Engine/"}, "1.0.0", nullptr));
        }
        // Stalled only now, because the earlier engine looked at the same folder and had to
        // finish. The new engine then meets a silent share from its first look.
        if (c.stalled)
            share.stall();
        Engine engine;
        QElapsedTimer start;
        start.start();
        engine.start(dir.path(), stateFile);
        const qint64 startMs = start.elapsed();
        // The saved path is kept even if the folder is missing; only the flag tells that it wasn't
        // found.
        EXPECT_EQ(engine.text("MusicPath"), c.music);
        if (c.stalled) {
            // A generous bound for a whole start on a busy machine; the share answers only after
            // this check, so a start that waited for it would not get here in time.
            EXPECT_LT(startMs, 5000) << "the start waited for the share";
            EXPECT_TRUE(share.waitForHeld(1)) << "the share was never asked";
            share.answer();
        }
        EXPECT_TRUE(flagBecomes(engine.map, "MusicFolderFound", c.found));
        EXPECT_TRUE(flagBecomes(engine.map, "ITunesFound", c.found));
        // What the looks answered stands once every look has returned.
        EXPECT_TRUE(looksEnded());
        // A bound of 0 reads the flags as they are, so a value that was right for a moment and
        // then replaced by a late look would fail here.
        EXPECT_TRUE(flagBecomes(engine.map, "MusicFolderFound", c.found, 0));
        EXPECT_TRUE(flagBecomes(engine.map, "ITunesFound", c.found, 0));
    }
}

TEST_F(LocationControlTest, UserFolderThatCannotBeCreatedIsReportedAndStillNamed)
{
    // SetUp has removed the user data folder, so it is made again to hold the file that blocks
    // "Skins".
    QDir().mkpath(userData());
    // A file where the folder should be: the folder cannot be made.
    QFile(userData() + "/Skins").open(QIODevice::WriteOnly);
    Engine engine;
    engine.start(dir.path());
    // The location keeps its usual path although the folder couldn't be made, and the failure is
    // logged once.
    EXPECT_EQ(engine.text("SkinPath"), userData() + "/Skins");
    EXPECT_EQ(m_log.lines().filter("Could not create " + userData() + "/Skins!").size(), 1);
}

} // namespace
