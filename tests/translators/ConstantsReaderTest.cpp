/*
 * Tests reading constants that are stored as texts under a common path prefix. The fixture writes
 * a text into the state map, and the reader, given the same map and prefix, converts it on request
 * or falls back to the caller's default.
 */
#include "TranslatorTestSupport.h"

#include "state/ZorletStateMap.h"
#include "translators/ConstantsReader.h"

#include <gtest/gtest.h>

#include <limits>

using namespace translatortest;

namespace {

class ConstantsReaderTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TranslatorFactory> factory = makeTestFactory();
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};

    void constant(const char* name, const char* text)
    {
        map->property(QByteArray("/Constants/") + name)->setValue(makeText(text), true);
    }
};

} // namespace

TEST_F(ConstantsReaderTest, NumbersFromTheirTexts)
{
    struct Case
    {
        const char* text;
        int32_t asInt;
        float asFloat;
    };
    // Integers are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, and 1e20 stops at the
    // largest int32. The whole text must be a number: "12abc" yields the default, and so does
    // "nan".
    const Case cases[] = {
        {"12", 12, 12.0f},     {"2.9", 2, 2.9f},     {"-2.9", -2, -2.9f},    {"7.0", 7, 7.0f},
        {"1e3", 1000, 1000.0f}, {"garbage", -1, -1.0f}, {"", -1, -1.0f},      {"12abc", -1, -1.0f},
        {"nan", -1, -1.0f},    {"1e20", std::numeric_limits<int32_t>::max(), 1e20f},
    };
    // One reader serves all cases while the constant changes, so it must fetch the text on each
    // call.
    ConstantsReader reader(map.get(), "/Constants/");
    for (const Case& c : cases) {
        constant("X", c.text);
        EXPECT_EQ(reader.readInt("X", -1), c.asInt) << c.text;
        EXPECT_FLOAT_EQ(reader.readFloat("X", -1.0f), c.asFloat) << c.text;
        EXPECT_EQ(reader.readString("X", "d"), QString(c.text)) << c.text;
    }
}

TEST_F(ConstantsReaderTest, MissingOrForeignConstantsGiveTheDefault)
{
    ConstantsReader reader(map.get(), "/Constants/");
    EXPECT_EQ(reader.readInt("NumFX", 4), 4);
    // Asking for a missing constant creates its property, still unset.
    EXPECT_TRUE(map->hasProperty("/Constants/NumFX"));
    EXPECT_EQ(map->property("/Constants/NumFX")->type(), State::Unset);
    EXPECT_EQ(reader.readString("Missing", "\xe9t\xe9"), QString::fromLatin1("\xe9t\xe9"));

    map->property("/Constants/Typed")->setValue(makeInt(9), true);
    // The property holds the integer 9, not a text, so it is not converted.
    EXPECT_EQ(reader.readInt("Typed", 3), 3);
    EXPECT_FLOAT_EQ(reader.readFloat("Typed", 0.5f), 0.5f);
}
