/*
 * Pins down how abbreviateStep shortens a text one step per call, and that text survives
 * conversion between QString and juce::String. The caller keeps the stage between calls: each call
 * reads it to choose the kind of shortening and may advance it. Feeding each result back in with
 * the same stage variable therefore walks a text down to nothing.
 */
#include "state/TextUtilities.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

TEST(TextUtilitiesTest, AbbreviationCollapsesThenJoinsThenDropsVowelsFromTheEnd)
{
    int stage = 0;
    QString t = abbreviateStep("  deck   volume ", stage);
    EXPECT_EQ(t, QString("deck volume"));
    EXPECT_EQ(stage, 1);
    t = abbreviateStep(t, stage);
    EXPECT_EQ(t, QString("deckVolume"));
    EXPECT_EQ(stage, 2);
    // Stage stays at 2 while vowels remain to drop: the last "e" goes first, then the "u".
    t = abbreviateStep(t, stage);
    EXPECT_EQ(t, QString("deckVolum"));
    EXPECT_EQ(stage, 2);
    t = abbreviateStep(t, stage);
    EXPECT_EQ(t, QString("deckVolm"));
}

TEST(TextUtilitiesTest, AbbreviationStepsFromEachStage)
{
    struct Case
    {
        const char* in;
        int stage;
        const char* out;
        int stageAfter;
    };
    // With no vowel left, "xyz" loses an inner character and moves to stage 3, where characters go
    // from the end until the text is empty.
    const Case cases[] = {
        {"a b c", 1, "aBC", 2},
        {"xyz", 2, "xz", 3},
        {"xz", 3, "x", 3},
        {"x", 3, "", 3},
        {"", 3, "", 3},
        {"abc", 4, "abc", 4},
        {"clean", 0, "clen", 2},    // nothing to collapse or join: straight to the vowels
        {"UPPER", 2, "UPPR", 2},    // vowels compared in lower case
        {"a  b", 1, "a b", 2},      // a blank after a blank takes the blank's place
    };
    for (const Case& c : cases) {
        int stage = c.stage;
        EXPECT_EQ(abbreviateStep(QString(c.in), stage), QString(c.out)) << c.in << " from " << c.stage;
        EXPECT_EQ(stage, c.stageAfter) << c.in;
    }
}

TEST(TextUtilitiesTest, RepeatedStepsAlwaysShortenUntilEmpty)
{
    int stage = 0;
    QString t = QStringLiteral("  The   quick brown fox ");
    int steps = 0;
    // The text has 24 characters, so steps that each remove at least one finish well below 100;
    // the cap only ends a loop that stops shrinking.
    while (!t.isEmpty() && steps < 100) {
        const int before = t.size();
        t = abbreviateStep(t, stage);
        EXPECT_LT(t.size(), before);
        ++steps;
    }
    EXPECT_TRUE(t.isEmpty());
}

TEST(TextUtilitiesTest, Utf16ConversionsKeepEveryUnit)
{
    // The four-byte sequence becomes a surrogate pair in UTF-16, so one character here takes two
    // units.
    const QString text = QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa7 Deck");
    const juce::String j = toJuceStringUtf16(text);
    EXPECT_EQ(QString::fromUtf8(j.toRawUTF8()), text);
    EXPECT_EQ(toQStringUtf16(j), text);
    EXPECT_EQ(toQStringUtf16(juce::String()), QString());
    EXPECT_TRUE(toJuceStringUtf16(QString()).isEmpty());
}
