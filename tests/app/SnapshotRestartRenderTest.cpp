// User snapshots across a restart: vesklin-render run twice in one user
// folder. The first run adds, duplicates and deletes snapshots through its
// script and saves the engine state; the second finds the list as saved (the
// built-in ones back), a vanished file marked missing and its name not taken
// again, and recalls the added snapshot by its Active button.

#include "ProgramRunFixture.h"
#include "RenderAudio.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double Amplitude = 0.2;

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// The left channel of a rendered WAV file; empty when it cannot be read.
std::vector<float> readLeft(const QString& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(juce::File(path.toStdString()).createInputStream().release(), true));
    if (!reader)
        return {};
    const int n = int(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(2, n);
    reader->read(&buffer, 0, n, 0, true, true);
    return std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
}

double toneLevel(const std::vector<float>& x, double freq, double from, double to)
{
    return 20.0 * std::log10(std::max(renderaudio::toneAmplitude(x, freq, from, to), 1e-12) / Amplitude);
}

// The built-in snapshots in the order a fresh list holds them.
QStringList builtIns()
{
    QStringList names;
    for (int n : {1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 2, 20, 21, 22, 23, 24, 3, 4, 5, 6, 7, 8, 9})
        names << QStringLiteral("snap%1").arg(n);
    return names;
}

class SnapshotRestartRenderTest : public ProgramRunFixture
{
protected:
    // One run of the renderer in the user folder, the master into master.wav.
    void render(const QString& script, const QStringList& extra)
    {
        const QString scriptPath = home.filePath(QStringLiteral("script.txt"));
        EXPECT_TRUE(writeText(scriptPath, script));
        QStringList args{QStringLiteral("--home"), user(), QStringLiteral("--script"), scriptPath,
                         QStringLiteral("--master"), home.filePath(QStringLiteral("master.wav")),
                         QStringLiteral("--cue"), QString(), QStringLiteral("--rate"),
                         QString::number(int(renderaudio::Rate))};
        process.start(QStringLiteral(VESKLIN_RENDER_BINARY), args + extra);
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(process.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(process.readAll());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    }

    QString user() const { return home.filePath(QStringLiteral("user")); }

    // A folder of the user data, which the renderer keeps in the XDG data
    // folder it points into the user folder.
    QString folderNamed(const QString& name) const
    {
        return QDir(user()).filePath(QStringLiteral(".local/share/BRUSEC/Vesklin/") + name);
    }

    QStringList snapshotFiles() const
    {
        return QDir(folderNamed(QStringLiteral("Snapshots"))).entryList(QDir::Files, QDir::Name);
    }

    // The child names of "/Engine/Snapshots/List" in the saved engine state.
    QStringList savedList() const
    {
        QFile file(QDir(folderNamed(QStringLiteral("State"))).filePath(QStringLiteral("ZorletEngineState.xml")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromUtf8(file.readAll());
        return listIn(text);
    }

    // The names of the node elements directly inside Snapshots/List.
    static QStringList listIn(const QString& text)
    {
        QStringList names;
        QStringList path;
        QXmlStreamReader reader(text);
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                const QString name = reader.attributes().value(QStringLiteral("name")).toString();
                if (reader.name() == QLatin1String("node") && path.size() >= 2
                    && path.mid(path.size() - 2) == QStringList{"Snapshots", "List"})
                    names << name;
                path << name;
            } else if (token == QXmlStreamReader::EndElement) {
                path.removeLast();
            }
        }
        return reader.hasError() ? QStringList{QStringLiteral("unreadable")} : names;
    }
};

} // namespace

TEST_F(SnapshotRestartRenderTest, SecondRunFindsTheSavedListAndRecallsTheAddedSnapshot)
{
    // Run 1: both faders closed when snap25 is added, open again after; its
    // Volume section and deck B on; a second one added; snap25 duplicated
    // (snap27); the built-in snap1 and the added snap26 deleted.
    render(QStringLiteral("0.1 /Engine/Deck1/Mixer/Volume 0\n"
                          "0.1 /Engine/Deck2/Mixer/Volume 0\n"
                          "0.2 /Engine/Snapshots/AddSnapshot on\n"
                          "0.3 /Engine/Deck1/Mixer/Volume 1\n"
                          "0.3 /Engine/Deck2/Mixer/Volume 1\n"
                          "0.3 /Engine/Snapshots/List/snap25/Volume on\n"
                          "0.3 /Engine/Snapshots/List/snap25/DeckB on\n"
                          "0.4 /Engine/Snapshots/AddSnapshot on\n"
                          "0.5 /Engine/Snapshots/CurrentSnapshot 24\n"
                          "0.5 /Engine/Snapshots/DuplicateSnapshot on\n"
                          "0.6 /Engine/Snapshots/CurrentSnapshot 0\n"
                          "0.6 /Engine/Snapshots/DeleteSnapshot on\n"
                          "0.7 /Engine/Snapshots/CurrentSnapshot 24\n"
                          "0.7 /Engine/Snapshots/DeleteSnapshot on\n"
                          "0.8 /Engine/SaveState on\n"),
           {QStringLiteral("--length"), QStringLiteral("1")});
    QStringList afterFirst = builtIns().mid(1);
    afterFirst << "snap25" << "snap27";
    ASSERT_EQ(snapshotFiles(), QStringList({"snap25", "snap27"}));
    ASSERT_EQ(savedList(), afterFirst);

    // The duplicate's file vanishes between the runs.
    ASSERT_TRUE(QFile::remove(QDir(folderNamed(QStringLiteral("Snapshots"))).filePath(QStringLiteral("snap27"))));

    // Run 2: tones on decks 1 and 2; snap25 pressed; two more added (the
    // missing snap27's name is not taken); the state saved again.
    render(QStringLiteral("1.0 /Engine/Snapshots/List/snap25/Active on\n"
                          "2.0 /Engine/Snapshots/AddSnapshot on\n"
                          "2.1 /Engine/Snapshots/AddSnapshot on\n"
                          "2.2 /Engine/SaveState on\n"),
           {QStringLiteral("--length"), QStringLiteral("2.5"), QStringLiteral("--line"),
            QStringLiteral("1:sine:100:%1").arg(Amplitude), QStringLiteral("--line"),
            QStringLiteral("2:sine:5000:%1").arg(Amplitude)});
    // The saved order, then the built-in that was only taken off the list,
    // then the new ones.
    QStringList afterSecond = afterFirst;
    afterSecond << "snap1" << "snap26" << "snap28";
    EXPECT_EQ(savedList(), afterSecond);
    EXPECT_EQ(snapshotFiles(), QStringList({"snap25", "snap26", "snap28"}));

    // Only deck 2's fader was recalled (closed); deck 1 plays on.
    const std::vector<float> master = readLeft(home.filePath(QStringLiteral("master.wav")));
    ASSERT_GE(master.size(), size_t(2.4 * renderaudio::Rate));
    const double high = toneLevel(master, 5000, 0.3, 0.95);
    const double low = toneLevel(master, 100, 0.3, 0.95);
    EXPECT_GT(high, -20.0);
    EXPECT_GT(low, -20.0);
    EXPECT_LT(toneLevel(master, 5000, 1.1, 1.95), high - 40.0);
    EXPECT_NEAR(toneLevel(master, 100, 1.1, 1.95), low, 0.5);
}

TEST_F(SnapshotRestartRenderTest, RestoredSwapLeavesTheDeckEnablesInChargeUntilItChanges)
{
    // Run 1: snap25 takes both faders closed; only deck B enabled, Swap on
    // (with each deck its own source, Swap would recall both faders).
    render(QStringLiteral("0.1 /Engine/Deck1/Mixer/Volume 0\n"
                          "0.1 /Engine/Deck2/Mixer/Volume 0\n"
                          "0.2 /Engine/Snapshots/AddSnapshot on\n"
                          "0.3 /Engine/Deck1/Mixer/Volume 1\n"
                          "0.3 /Engine/Deck2/Mixer/Volume 1\n"
                          "0.3 /Engine/Snapshots/List/snap25/Volume on\n"
                          "0.3 /Engine/Snapshots/List/snap25/DeckB on\n"
                          "0.3 /Engine/Snapshots/List/snap25/Swap on\n"
                          "0.8 /Engine/SaveState on\n"),
           {QStringLiteral("--length"), QStringLiteral("1")});
    ASSERT_EQ(snapshotFiles(), QStringList({"snap25"}));

    // Run 2: snap25 pressed at 1 s with Swap restored on; then Swap turned
    // off and on again, and snap25 pressed once more at 3 s, the faders
    // opened between.
    render(QStringLiteral("1.0 /Engine/Snapshots/List/snap25/Active on\n"
                          "1.5 /Engine/Snapshots/List/snap25/Active off\n"
                          "2.0 /Engine/Deck1/Mixer/Volume 1\n"
                          "2.0 /Engine/Deck2/Mixer/Volume 1\n"
                          "2.2 /Engine/Snapshots/List/snap25/Swap off\n"
                          "2.3 /Engine/Snapshots/List/snap25/Swap on\n"
                          "3.0 /Engine/Snapshots/List/snap25/Active on\n"),
           {QStringLiteral("--length"), QStringLiteral("4"), QStringLiteral("--line"),
            QStringLiteral("1:sine:100:%1").arg(Amplitude), QStringLiteral("--line"),
            QStringLiteral("2:sine:5000:%1").arg(Amplitude)});
    const std::vector<float> master = readLeft(home.filePath(QStringLiteral("master.wav")));
    ASSERT_GE(master.size(), size_t(3.9 * renderaudio::Rate));
    const double high = toneLevel(master, 5000, 0.3, 0.95);
    const double low = toneLevel(master, 100, 0.3, 0.95);
    EXPECT_GT(high, -20.0);
    EXPECT_GT(low, -20.0);
    // At 1 s the deck enables decide: only deck 2 closes.
    EXPECT_LT(toneLevel(master, 5000, 1.1, 1.45), high - 40.0);
    EXPECT_NEAR(toneLevel(master, 100, 1.1, 1.45), low, 0.5);
    // Once Swap has changed, the sources decide: both close.
    EXPECT_LT(toneLevel(master, 5000, 3.1, 3.9), high - 40.0);
    EXPECT_LT(toneLevel(master, 100, 3.1, 3.9), low - 40.0);
}
