// The built program driven by "--engine-script": it starts on the null
// audio device (no sound card here), loads and plays a generated track
// through the deck's properties and quits after the script's last line.

#include "app/tools/EngineScript.h"
#include "state/StateMap.h"
#include "LibraryPlaylists.h"
#include "ProgramRunFixture.h"
#include "ToneFile.h"
#include "tests/support/RawNameFiles.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// True only when the whole text reached the file object: the sizes compared are UTF-8 bytes, so a
// letter outside ASCII counts as more than one. WriteOnly empties a file that is already there,
// and the QFile closes on return, so a program started afterwards reads the finished text.
bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// The process member keeps its result after run() returns, so a test reads the output from the
// return value and the exit code from process.
class EngineScriptRunTest : public ProgramRunFixture
{
protected:
    // Runs the program on the script to its end.
    QString run(const QString& script)
    {
        const QString path = home.filePath(QStringLiteral("script.txt"));
        // The checks in here are EXPECT_ and not ASSERT_ because ASSERT_ returns without a value,
        // which a function giving back a QString cannot do. After a failed start the run still
        // goes on and returns what output there is.
        EXPECT_TRUE(writeText(path, script));
        // The arguments go over as a list with no shell between, so a path with spaces needs no
        // quoting.
        process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0"), QStringLiteral("--engine-script"), path});
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(process.waitForFinished(90000));
        return QString::fromLocal8Bit(process.readAll());
    }

};

} // namespace

// The name may follow as the next argument or after an equals sign, where a space belongs to it
// ("b c.txt"). Without the option the result is empty; the comparison does not tell a null string
// from an empty one.
TEST(EngineScriptTest, OptionNamesTheFileEitherWay)
{
    EXPECT_EQ(EngineScript::pathFromArguments({"vesklin", "--engine-script", "a.txt"}), "a.txt");
    EXPECT_EQ(EngineScript::pathFromArguments({"vesklin", "-d0", "--engine-script=b c.txt"}), "b c.txt");
    EXPECT_EQ(EngineScript::pathFromArguments({"vesklin", "-d0"}), QString());
}

TEST_F(EngineScriptRunTest, LoadsAndPlaysATrackThenQuits)
{
    const QString track = home.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeSineWav(track, 440.0, 20.0));
    // Each line is a time in seconds, a property path and a value. The load gets a second before
    // Play, and the volume line at 3 holds off the quit, so the deck has about two seconds to
    // play.
    const QString output = run(QStringLiteral("0 /Engine/Deck1/Deck/TrackName %1\n"
                                              "1 /Engine/Deck1/Deck/Play on\n"
                                              "3 /Engine/Deck1/Mixer/Volume 0.5\n")
                                   .arg(track));
    // The exit code means something only after a normal exit, so this is checked first.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: done, 0 of 3 lines failed"))) << output.toStdString();
    // The first group takes the path and the second the frame. The trailing "playing" is part of
    // the pattern, so a deck that stands still gives no match.
    const QRegularExpressionMatch deck =
        QRegularExpression(QStringLiteral("Engine script: deck 1: (.*) at frame (\\d+), playing")).match(output);
    ASSERT_TRUE(deck.hasMatch()) << output.toStdString();
    EXPECT_EQ(deck.captured(1), track);
    // Two seconds of play on the null device's clock, give or take the load.
    EXPECT_GT(deck.captured(2).toInt(), 44100);

    // The script's quit keeps the session playlist of a run that played,
    // and its file beside it.
    const QString userData = home.filePath(QStringLiteral(".local/share/BRUSEC/Vesklin"));
    const QStringList playlists = libraryPlaylists(userData);
    // Must stop the test here, since first() on an empty list is not allowed.
    ASSERT_EQ(playlists.size(), 1) << playlists.join(QLatin1Char('\n')).toStdString();
    // An entry reads "name: track", so the text before the first colon is the name, which also
    // names the M3U file.
    const QString name = playlists.first().section(QLatin1Char(':'), 0, 0);
    EXPECT_TRUE(name.startsWith(QStringLiteral("Session Playlist "))) << name.toStdString();
    // Comparing the whole entry leaves no room for a second track in the playlist.
    EXPECT_EQ(playlists.first(), name + QStringLiteral(": ") + track);
    QFile m3u(userData + QStringLiteral("/Playlists/") + name + QStringLiteral(".M3U"));
    ASSERT_TRUE(m3u.open(QIODevice::ReadOnly)) << m3u.fileName().toStdString();
    EXPECT_TRUE(m3u.readAll().contains(QFile::encodeName(track))) << m3u.fileName().toStdString();
}

// The first line is valid and the second has a word where the time belongs. One bad line refuses
// the whole script: the good line before it does not get the program started.
TEST_F(EngineScriptRunTest, ScriptWithAMistakeStopsBeforeStartUp)
{
    const QString output = run(QStringLiteral("0 /Engine/Deck1/Deck/Play on\nsoon @deck1.play\n"));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("the engine script cannot be used"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("line 2"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Startup: 1 Complete")));
}

// Decks 1 to 3 are given a folder, a missing file and a text file named as an MP3; deck 4 gets a
// real track. Of the nine lines only the three loads count as failed, not the Play lines on those
// decks, and failed lines leave the exit code at 0.
TEST_F(EngineScriptRunTest, LoadsThatFailCountAsFailedLinesAndTheirDecksAreNotPlaying)
{
    const QString track = home.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeSineWav(track, 440.0, 20.0));
    const QString damaged = home.filePath(QStringLiteral("words.mp3"));
    ASSERT_TRUE(writeText(damaged, QStringLiteral("only words, no music\n").repeated(50)));
    // The four-argument arg() fills all places in one pass, so a path that itself held "%2" would
    // stay as it is.
    const QString output = run(QStringLiteral("0 /Engine/Deck1/Deck/TrackName %1\n"
                                              "0 /Engine/Deck2/Deck/TrackName %2\n"
                                              "0 /Engine/Deck3/Deck/TrackName %3\n"
                                              "0 /Engine/Deck4/Deck/TrackName %4\n"
                                              "1 /Engine/Deck1/Deck/Play on\n"
                                              "1 /Engine/Deck2/Deck/Play on\n"
                                              "1 /Engine/Deck3/Deck/Play on\n"
                                              "1 /Engine/Deck4/Deck/Play on\n"
                                              "3 /Engine/Deck4/Mixer/Volume 0.5\n")
                                   .arg(home.path(), home.filePath(QStringLiteral("missing.wav")), damaged, track));
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: done, 3 of 9 lines failed"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("(failed: a folder, not a music file)"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("(failed: no such file)"))) << output.toStdString();
    // The damaged file does exist, so its failure is reported for the deck and not with a reason
    // like the two above.
    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: deck 3: the track it was given did not load")))
        << output.toStdString();
    // The dot does not match a line break, so "playing" in deck 4's report cannot satisfy the
    // pattern for another deck.
    for (int deck = 1; deck <= 3; ++deck)
        EXPECT_FALSE(QRegularExpression(QStringLiteral("Engine script: deck %1: .*playing").arg(deck)).match(output).hasMatch())
            << deck << output.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Engine script: deck 4: .* playing")).match(output).hasMatch())
        << output.toStdString();
}

// A script naming a file whose name is not UTF-8 by its bytes (as a Latin-1
// terminal writes it) loads and plays that file.
TEST_F(EngineScriptRunTest, APathThatIsNotUtf8LoadsAndPlays)
{
    // Declared before the files are made, so its destructor also runs when an ASSERT_ below leaves
    // the test early.
    rawnamefiles::RemoveOnExit cleanup(home.path());
    const QString made = home.filePath(QStringLiteral("made.wav"));
    ASSERT_TRUE(writeSineWav(made, 440.0, 20.0));
    // The byte E9 alone before a dot is not valid UTF-8. The tone is therefore written under a
    // plain name and renamed by its bytes.
    const QByteArray cafe = QFile::encodeName(home.path()) + "/caf\xE9.wav";
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), cafe.constData()), 0);
    const QString scriptPath = home.filePath(QStringLiteral("latin1-script.txt"));
    // run() is not used here because it writes its script as UTF-8, which would turn the one byte
    // into two and name another file.
    ASSERT_TRUE(rawnamefiles::writeBytes(QFile::encodeName(scriptPath), "0 /Engine/Deck1/Deck/TrackName " + cafe
                                                                            + "\n1 /Engine/Deck1/Deck/Play on\n"));
    process.start(QStringLiteral(VESKLIN_BINARY), {QStringLiteral("-d0"), QStringLiteral("--engine-script"), scriptPath});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(90000));
    const QString output = QString::fromLocal8Bit(process.readAll());
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: done, 0 of 2 lines failed"))) << output.toStdString();
    // The doubled backslash stands for one: the report shows the byte as the four characters \xE9.
    EXPECT_TRUE(output.contains(QStringLiteral("Engine script: deck 1: %1/caf\\xE9.wav at frame").arg(home.path())))
        << output.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Engine script: deck 1: .* playing")).match(output).hasMatch())
        << output.toStdString();
}

// The script sleeps until its next line is due instead of polling: over a
// second and a half it wakes a handful of times, not every 10 ms, and its
// lines still come on time.
TEST(EngineScriptTest, WakesWhenALineIsDueNotEveryFewMilliseconds)
{
    std::vector<RenderScriptEvent> events;
    QString problem;
    ASSERT_TRUE(RenderScript::parse(QStringLiteral("0 /Test/EngineScript/A 1\n"
                                                   "0.5 /Test/EngineScript/B 1\n"
                                                   "1.5 /Test/EngineScript/C 1\n"),
                                    events, &problem))
        << problem.toStdString();
    vyr::ref_ptr<StateMap> map(new StateMap(nullptr, nullptr, false));
    QEventLoop loop;
    bool quit = false;
    // The script gets no engine here, only a map, and its quit call ends the loop in place of the
    // program.
    EngineScript script(events, map.get(), [] { return nullptr; }, [&] {
        quit = true;
        loop.quit();
    });
    // Started before the script, so the measured time cannot be shorter than the script's own
    // wait.
    QElapsedTimer clock;
    clock.start();
    script.start();
    // A limit for a script that hangs. It ends the loop without setting quit, so the check after
    // the loop tells the two endings apart.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(quit);
    EXPECT_EQ(script.applied(), 3);
    EXPECT_GE(clock.elapsed(), 1500) << "the last line waits for its time";
    // Polling every 10 ms would come to about 150 wake-ups in 1.5 seconds; ten leaves room for a
    // few beyond the three due times.
    EXPECT_LE(script.wakeUps(), 10);
}

// What the program counted before a line (its audio device's late periods)
// is written out before the line runs, so a report that follows a line's own
// output counts only what came after it: the lines due together are preceded
// by one report, before any of them is applied.
TEST(EngineScriptTest, TheDevicesCountsAreWrittenOutBeforeTheLinesThatFallDue)
{
    std::vector<RenderScriptEvent> events;
    QString problem;
    ASSERT_TRUE(RenderScript::parse(QStringLiteral("0 /Test/EngineScript/A 1\n"
                                                   "0 /Test/EngineScript/B 1\n"
                                                   "0.3 /Test/EngineScript/C 1\n"),
                                    events, &problem))
        << problem.toStdString();
    vyr::ref_ptr<StateMap> map(new StateMap(nullptr, nullptr, false));
    QEventLoop loop;
    EngineScript script(events, map.get(), [] { return nullptr; }, [&] { loop.quit(); });
    std::vector<int> appliedAtReport;
    // Each report notes how many lines had been applied when it came, which gives both the number
    // of reports and their order.
    script.setBeforeLines([&] { appliedAtReport.push_back(script.applied()); });
    script.start();
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(script.applied(), 3);
    EXPECT_EQ(appliedAtReport, (std::vector<int>{0, 2}));
}
