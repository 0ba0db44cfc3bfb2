/*
 * Checks the files compiled into the program, read through Qt's resource system, against fixed
 * expectations: presence, signatures, picture sizes, snapshot contents, scheme entries and
 * constants. The fixture registers the bundle first; the tests then fetch raw bytes through one
 * helper or let Qt's own classes open the ":/" paths. The constants take a longer road, from the
 * loader into a state map and out again through a reader. The counts and values are exact, so an
 * edit to a bundled file needs the matching numbers changed here.
 */
#include "core/EngineState.h"

#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/ConstantsReader.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>

namespace {

// A path that cannot be opened gives the same empty array as an empty file, so a missing resource
// shows up as a failed size, parse or count check in the caller.
QByteArray readResource(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class BuiltinResourcesTest : public ::testing::Test
{
protected:
    // GoogleTest calls this before each test of the fixture, so the registration must also return
    // true when the bundle is already registered.
    void SetUp() override { ASSERT_TRUE(registerBuiltinResources()); }
};

TEST_F(BuiltinResourcesTest, EveryBundleFileIsThere)
{
    for (const char* path : {":/Helvetica-LT-Condensed-Medium", ":/Helvetica-LT-Condensed-Bold",
                             ":/Helvetica-Neue-UltraLight", ":/Default.scheme", ":/ScreenBackground.png",
                             ":/Progress.png", ":/SplashScreen.qml", ":/Constants/Constants.txt"})
        EXPECT_FALSE(readResource(path).isEmpty()) << path;
}

TEST_F(BuiltinResourcesTest, FontsAreTrueTypeFiles)
{
    for (const char* path : {":/Helvetica-LT-Condensed-Medium", ":/Helvetica-LT-Condensed-Bold",
                             ":/Helvetica-Neue-UltraLight"}) {
        const QByteArray font = readResource(path);
        // The assertion ends the whole test at the first font that is too short, so the fonts
        // after it in the list are then not looked at.
        ASSERT_GT(font.size(), 4) << path;
        // The length 4 is passed because the signature begins with a zero byte: built from a plain
        // C string, the expected array would be empty.
        EXPECT_EQ(font.left(4), QByteArray("\x00\x01\x00\x00", 4)) << path;
    }
}

TEST_F(BuiltinResourcesTest, SplashImagesHaveTheirSizes)
{
    // A picture that is missing or cannot be decoded gives a null QImage of size 0 x 0, so this
    // also covers loading.
    EXPECT_EQ(QImage(":/ScreenBackground.png").size(), QSize(600, 370));
    EXPECT_EQ(QImage(":/Progress.png").size(), QSize(19, 15));
}

TEST_F(BuiltinResourcesTest, TwentyFourSnapshotsWithTheirUnitsAndEnables)
{
    const QStringList files = QDir(":/BuildInSnapShots").entryList(QDir::Files, QDir::Name);
    // The exact count, together with the lookup of snap1 to snap24 below, rules out any further
    // file in the folder.
    ASSERT_EQ(files.size(), 24);
    for (int n = 1; n <= 24; ++n) {
        const QString name = QStringLiteral("snap%1").arg(n);
        // Names are looked up by number because the listing is sorted as text, where snap10 comes
        // before snap2.
        ASSERT_TRUE(files.contains(name)) << name.toStdString();
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(readResource(":/BuildInSnapShots/" + name))) << n;
        const QDomElement root = doc.documentElement();
        EXPECT_EQ(root.tagName(), "Snapshot");
        EXPECT_EQ(root.attribute("rev"), "1.0.0");
        // The search covers descendants at any depth, so the count does not depend on how the
        // elements are nested.
        const QDomNodeList snaps = root.elementsByTagName("snap");
        EXPECT_EQ(snaps.size(), 163) << n;
        QMap<QString, QString> values;
        for (int i = 0; i < snaps.size(); ++i)
            values[snaps.at(i).toElement().attribute("name")] = snaps.at(i).toElement().attribute("value");
        // The map keeps one value for each name. A repeated path would overwrite its earlier entry
        // and leave fewer than 163, although the element count above still held.
        EXPECT_EQ(values.size(), 163) << "paths repeat in snap" << n;
        EXPECT_EQ(values.value("/Engine/Deck3/Deck/KeyTempoLock"), "1");
        EXPECT_EQ(values.value("/Engine/Deck1/Mixer/Volume"), "1");
        EXPECT_TRUE(values.contains("/Engine/Deck4/Mixer/FXRack/FX5/ParamButtonState"));
        EXPECT_TRUE(values.contains("/Engine/Master/CrossfaderStyleSelect"));
        const QDomNodeList enables = root.elementsByTagName("enable");
        ASSERT_EQ(enables.size(), 2) << n;
        EXPECT_EQ(enables.at(0).toElement().attribute("name"), "FX");
        // Odd snapshots enable DeckB and even ones DeckC: snap1 gives 1 % 2 = 1 and so DeckB,
        // snap2 gives 0 and so DeckC.
        EXPECT_EQ(enables.at(1).toElement().attribute("name"), n % 2 ? "DeckB" : "DeckC");
        if (n == 1) {
            EXPECT_EQ(values.value("/Engine/Deck2/Mixer/FXRack/FX1/Effect"), "0.230769");
        }
    }
}

TEST_F(BuiltinResourcesTest, DefaultSchemeHasItsColoursAndFonts)
{
    const QString text = QString::fromUtf8(readResource(":/Default.scheme"));
    int colours = 0, fonts = 0;
    QMap<QString, QString> entries;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        const int gap = line.indexOf('\t');
        // A line without a tab gives -1 and a line that starts with one gives 0. Both fail, since
        // an entry needs a name before the tab.
        ASSERT_GT(gap, 0) << line.toStdString();
        // Trimming also takes off a carriage return left by the split at line feeds, which would
        // keep the colour pattern from matching at its end.
        const QString value = line.mid(gap + 1).trimmed();
        entries[line.left(gap)] = value;
        // A colour has six or eight hex digits, as "#131317" does. Another value counts as a font
        // if commas split it into ten fields, and what fits neither form is left out of both
        // counts.
        if (QRegularExpression("^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$").match(value).hasMatch())
            ++colours;
        else if (value.split(',').size() == 10)
            ++fonts;
    }
    EXPECT_EQ(colours, 180);
    EXPECT_EQ(fonts, 54);
    EXPECT_EQ(entries.value("/Scheme/Background"), "#131317");
    EXPECT_EQ(entries.value("/Scheme/DeckC"), "#006FBA");
    EXPECT_TRUE(entries.contains("/Scheme/Fonts/Song_mac"));
    EXPECT_TRUE(entries.contains("/Scheme/Browser/Fonts/Browser_win"));
}

TEST_F(BuiltinResourcesTest, ConstantsFileGivesEveryTunableConstant)
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    // The new map has no ConstantsPath location, so the loader has no file to try and must report
    // the built-in copy.
    ASSERT_EQ(loadEngineConstants(map.get()), ConstantsSource::BuiltIn);
    ConstantsReader constants(map.get(), "/Constants/");

    // Values are compared as text, exactly as the file spells them: "2.0" and "2" would be
    // different here.
    const struct { const char* name; const char* text; } expected[] = {
        {"WheelRampUpTime", "60"}, {"NumFX", "5"}, {"LimiterActive", "True"}, {"SynchroRefreshTime", "200"},
        {"UseRMSMeters", "False"}, {"MidiOutputThreadPriority", "10"}, {"PeakFileVersionNumber", "11"},
        {"WaveformDisplaySampling", "256"}, {"ShowMSGraph", "0"}, {"ShowPipeMeterWindow", "0"},
        {"WriteMIDIDevicesLog", "0"}, {"WriteMIDIActionsLog", "0"}, {"ShowHiddenFeatures", "0"}, {"UseASIO", "0"},
        {"NudgeRampDuration", "0.25"}, {"PositiveNudgeRatio", "1.02"}, {"NegativeNudgeRatio", "0.98"},
        {"PowerCutDecreaseTime", "0.1"}, {"PowerCutIncreaseTime", "0.01"}, {"PowerCutSpeedThreshold", "0.05"},
        {"CdjScrubSegmentDuration", "8"}, {"LowFilterTimeCodeSpeed", "0.02"},
        {"LowFilterNudgeSpeedElastique", "0.012"}, {"DecompressionBufferSize", "2.0"},
        {"SkipProtectionTime", "0.8"}, {"VinylCutoffSharpness", "2.5"}, {"WheelAndEngineSpeedDistPercentage", "2"},
        {"WheelSpeedSmoothingLowValue", "82"}, {"WheelSpeedSmoothingHighValue", "90"},
        {"ActiveTimeCodeWheelCorrection", "0"}, {"MaxDistanceAllowed", "500"},
        {"ExternalControlSpeedSmoothing", "0.03"}, {"FreeWheelTimeout", "2000"}, {"SliceLoadingDivisor", "64"},
        {"BpmDetectionVariance", "5"}, {"ExternalControlPosTolerance", "0.04"},
        {"ExternalControlPosToleranceSmoothed", "0.005"}, {"ExternalControlMaxDrift", "120"},
        {"EnableRelativeTightenOrientationMode", "0"}, {"EnableRelativeTightenMode", "1"},
        {"ControlDriftCorrectionLimiter", "True"}, {"ExternalControlDriftCorrectionRate", "0.5"},
        {"CdjMouseSensitivity", "0.1"}, {"TimeStretchSpeedUpFadeDuration", "0.025"},
        {"TimeStretchSpeedDownFadeDuration", "0.035"}, {"TimeStretchJumpsPerSecond", "15"},
        {"LimiterAttackTime", "0.0"}, {"LimiterHoldTime", "2.0"}, {"LimiterReleaseTime", "10.0"},
        {"LimiterThresholdLevel", "-0.3"}, {"RepeatLoopStartSync", "16"}, {"RepeatMaxLoopSize", "2"},
        {"RepeatMinLoopSize", "256"}, {"BrakeMaxDuration", "10.0"}, {"DualFilterHighFrequencyLimit", "20000"},
        {"FlangerLowFeedbackLimit", "0.2"}, {"FlangerHighFeedbackLimit", "0.9"}, {"DelayQuantizeValue", "16.0"},
        {"AdditionalGainBrake", "1.0"}, {"AdditionalGainDelay", "1.0"}, {"AdditionalGainDistortion", "1.0"},
        {"AdditionalGainFilter", "2.7"}, {"AdditionalGainFlanger", "1.2"}, {"AdditionalGainPhaser", "1.6"},
        {"AdditionalGainRepeat", "1.0"}, {"AdditionalGainReverb", "1.3"}, {"AdditionalGainReverse", "1.0"},
        {"AdditionalGainStrobe", "1.0"}, {"MeterDecay", "0.025"},
    };
    // Guards the table itself, since a row lost in an edit would otherwise just mean one check
    // less.
    ASSERT_EQ(std::size(expected), 69u);
    for (const auto& c : expected)
        EXPECT_EQ(constants.readString(c.name, "<missing>"), QString::fromLatin1(c.text)) << c.name;
    // The fallback 4 differs from the file's 5, so a lookup that finds nothing cannot pass.
    EXPECT_EQ(constants.readInt("NumFX", 4), 5);

    // 71 lines with 69 names, CR LF endings.
    const QByteArray raw = readResource(":/Constants/Constants.txt");
    // The line feed in the pattern ties each match to the start of a line. A constant on the very
    // first line of the file would not be counted.
    EXPECT_EQ(raw.count("\n/Constants/"), 71);
    // Equal counts mean that each line feed has a carriage return before it.
    EXPECT_EQ(raw.count("\r\n"), raw.count('\n'));
}

} // namespace
