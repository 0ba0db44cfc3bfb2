/*
 * Checks how font descriptions stored in properties become QFont values, and how a font object
 * meant for QML takes, refuses and scales writes. Texts reach the parser either directly through
 * parseFont or by a property change, which the wrapper obtained from the root announces with
 * fontChanged. The VyrDeclarativeFont tests write through its setters and read the result back
 * from the getters and from the QFont it yields. The desktop dpi override is static state, so a
 * test that sets it puts it back to 0 before it ends.
 */
#include "QmlTestHarness.h"
#include "tests/support/LogCapture.h"

#include "qml/VyrDeclarativeFont.h"
#include "qml/ZorletFontProperty.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

using FontPropertyTest = QmlTest;

// The result of fromString is ignored, so pass a description that Qt accepts; otherwise the
// expected font would silently be the default one.
QFont qtFont(const QString& description)
{
    QFont f;
    f.fromString(description);
    return f;
}

TEST_F(FontPropertyTest, SchemeFontTextsAreRead)
{
    // Ten fields are a full description without a stretch; here the point size is 11 and the
    // weight 75. The cases append an eleventh field, which is read as the stretch.
    const QString ten = QStringLiteral("DejaVu Sans,11,-1,5,75,0,0,0,0,0");
    QFont stretched = qtFont(ten);
    stretched.setStretch(150);
    QFont widest = qtFont(ten);
    widest.setStretch(1000);
    QFont none = qtFont(ten);
    none.setStretch(0);
    // A stretch of 150 is taken as it is, 5000 is cut to 1000, and both a negative number and a
    // word become 0. Fields after the eleventh are ignored.
    const struct
    {
        QString text;
        QFont expected;
    } cases[] = {
        {ten, qtFont(ten)},
        {ten + ",150", stretched},
        {ten + ",5000", widest},
        {ten + ",-7", none},
        {ten + ",wide", none},
        {ten + ",150,more,fields", stretched},
        {QStringLiteral("DejaVu Sans,14"), qtFont("DejaVu Sans,14")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ZorletFontProperty::parseFont(c.text), c.expected);
    }
    LogCapture log; // Qt's reader names the description it refuses
    // Five fields are neither the short nor the full form, so the result is the default font and
    // not one with family "a".
    EXPECT_EQ(ZorletFontProperty::parseFont("a,b,c,d,e"), QFont());
}

// A scheme font property exists, empty, before the scheme's text reaches it.
TEST_F(FontPropertyTest, AnEmptyTextIsTheDefaultFontWithoutAWarning)
{
    for (const QString& text : {QString(), QStringLiteral(""), QStringLiteral("  ")}) {
        // A fresh capture for each text ties a warning to the text that caused it.
        LogCapture log;
        EXPECT_EQ(ZorletFontProperty::parseFont(text), QFont());
        EXPECT_EQ(log.warnings(), QStringList()) << '"' << text.toStdString() << '"';
    }
}

TEST_F(FontPropertyTest, FontFollowsItsProperty)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Scheme/Fonts/Title_win", makeStringState("DejaVu Sans,11,-1,5,75,0,0,0,0,0"));
    ZorletFontProperty* f = h.root()->getFontProperty("/Scheme/Fonts/Title_win");
    EXPECT_EQ(f->font().pointSize(), 11);
    QSignalSpy changed(f, &ZorletFontProperty::fontChanged);
    p->translator<StringTranslator>()->setString("DejaVu Sans,20,-1,5,50,0,0,0,0,0");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f->font().pointSize(), 20);
    // An integer value holds no font text, so the wrapper falls back to the default font instead
    // of keeping size 20.
    h.map()->setPropertyValue(p.get(), makeIntegerState(1, 0, 2));
    EXPECT_EQ(f->font(), QFont());

    // The binding is made while the property still holds the integer, so size 17 can appear only
    // if the later write reaches the Text item through fontChanged.
    QObject* item = h.load("import QtQuick 2.0\nText { font: Zorlet.getFontProperty('/Scheme/Fonts/Title_win').font }\n");
    ASSERT_NE(item, nullptr);
    h.map()->setPropertyValue(p.get(), makeStringState("DejaVu Sans,17,-1,5,50,0,0,0,0,0"));
    EXPECT_EQ(item->property("font").value<QFont>().pointSize(), 17);
}

TEST_F(FontPropertyTest, PointSizeIsScaledForTheDesktopResolution)
{
    VyrDeclarativeFont::setDesktopDpiOverride(120);
    VyrDeclarativeFont font;
    // The override is gone before the size is written, yet the size is still scaled: the font
    // takes the resolution when it is constructed. At 120 dpi, 12 becomes 12 * 96 / 120 = 9.6.
    VyrDeclarativeFont::setDesktopDpiOverride(0);
    font.setPointSizeF(12);
    EXPECT_NEAR(font.pointSizeF(), 9.6, 1e-5);
    EXPECT_NEAR(font.font().pointSizeF(), 9.6, 1e-5);

    // 96 dpi is the reference resolution, so the factor is 1 and 12 stays 12.
    VyrDeclarativeFont::setDesktopDpiOverride(96);
    VyrDeclarativeFont plain;
    VyrDeclarativeFont::setDesktopDpiOverride(0);
    plain.setPointSizeF(12);
    EXPECT_NEAR(plain.pointSizeF(), 12.0, 1e-5);
}

TEST_F(FontPropertyTest, EveryAcceptedFontWriteAnnouncesEvenTheSameValue)
{
    VyrDeclarativeFont font;
    QSignalSpy changed(&font, &VyrDeclarativeFont::fontChanged);
    // Writing back the current values must still give one signal per setter, four in all; a setter
    // that returned early on an equal value would break this.
    font.setWeight(font.weight());
    font.setFamily(font.family());
    font.setLetterSpacing(font.letterSpacing());
    font.setCapitalization(font.capitalization());
    EXPECT_EQ(changed.count(), 4);
    font.setWeight(75);
    font.setFamily("DejaVu Sans");
    font.setLetterSpacing(2.5);
    font.setCapitalization(QFont::SmallCaps);
    EXPECT_EQ(font.font().weight(), 75);
    EXPECT_EQ(font.family(), "DejaVu Sans");
    // Spacing is stored as an absolute distance, not as a percentage of the glyph width.
    EXPECT_EQ(font.font().letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), 2.5);
    EXPECT_EQ(font.capitalization(), int(QFont::SmallCaps));
}

TEST_F(FontPropertyTest, FontWritesNoFontCanTakeAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The limits are tested just outside the range: weights run from 0 to 99, so 100 and -1 fail,
    // and 5 is one past the last QFont capitalization value.
    const struct
    {
        const char* name;
        std::function<void(VyrDeclarativeFont&)> write;
    } cases[] = {
        {"size NaN", [=](VyrDeclarativeFont& f) { f.setPointSizeF(nan); }},
        {"size infinite", [=](VyrDeclarativeFont& f) { f.setPointSizeF(inf); }},
        {"size zero", [](VyrDeclarativeFont& f) { f.setPointSizeF(0); }},
        {"size negative", [](VyrDeclarativeFont& f) { f.setPointSizeF(-3); }},
        {"size huge", [](VyrDeclarativeFont& f) { f.setPointSizeF(1e9f); }},
        {"weight high", [](VyrDeclarativeFont& f) { f.setWeight(100); }},
        {"weight negative", [](VyrDeclarativeFont& f) { f.setWeight(-1); }},
        {"capitalization", [](VyrDeclarativeFont& f) { f.setCapitalization(5); }},
        {"spacing NaN", [](VyrDeclarativeFont& f) { f.setLetterSpacing(std::nan("")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VyrDeclarativeFont font;
        const QFont before = font.font();
        QSignalSpy changed(&font, &VyrDeclarativeFont::fontChanged);
        LogCapture log;
        c.write(font);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(font.font(), before);
        // A refused write warns exactly once, besides leaving the font and the signal count
        // untouched.
        EXPECT_EQ(log.of(QtWarningMsg).size(), 1);
    }
}

TEST_F(FontPropertyTest, SkinsBuildFontsFromQml)
{
    // The override has to be active during the load, because that is when the VYRFont object is
    // constructed.
    VyrDeclarativeFont::setDesktopDpiOverride(96);
    QObject* item = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Item {
    VYRFont { id: big; weight: Font.Bold; pointSizeF: 12; family: "DejaVu Sans" }
    Text { id: label; font: big.font; text: "Deck" }
    property font shown: label.font
}
)");
    // Reset before the assertion, since a failed ASSERT leaves the test at once and would carry
    // the override into later tests.
    VyrDeclarativeFont::setDesktopDpiOverride(0);
    ASSERT_NE(item, nullptr);
    const QFont shown = item->property("shown").value<QFont>();
    EXPECT_EQ(shown.weight(), int(QFont::Bold));
    EXPECT_NEAR(shown.pointSizeF(), 12.0, 1e-5);
}

} // namespace
