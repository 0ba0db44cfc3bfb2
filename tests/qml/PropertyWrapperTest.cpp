/*
 * Checks the wrappers through which QML reads and writes properties. On reading, the property's
 * text becomes a QColor; on writing, the wrapper changes one component, turns the colour back into
 * text and stores it through the string translator, after which the property's own report comes
 * back to the wrapper. A wrapper can be asked for before its property has a value, and it
 * announces the translator once one arrives. The later tests check when that translator is
 * replaced and how long the old one lives.
 */
#include "QmlTestHarness.h"
#include "tests/support/LogCapture.h"

#include "qml/QObjColorProperty.h"
#include "qml/QObjProperty.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"

#include <QSignalSpy>

namespace {

class PropertyWrapperTest : public QmlTest
{
protected:
    // Reads from the property's own translator and not through the wrapper, so that a test sees
    // what was really stored. The property must hold a string.
    QString stored(const vyr::ref_ptr<Property>& p) const { return p->translator<StringTranslator>()->string(); }
};

TEST_F(PropertyWrapperTest, ColourTextsAreRead)
{
    // With eight digits the alpha comes last, so #FF000080 is red with alpha 0x80 = 128; Qt's own
    // reading of eight digits puts alpha first. A value that is not text gives opaque red.
    const struct
    {
        const char* name;
        State value;
        QColor expected;
    } cases[] = {
        {"eight digits: alpha last", makeStringState("#FF000080"), QColor(255, 0, 0, 128)},
        {"six digits", makeStringState("#ff0000"), QColor(255, 0, 0)},
        {"three digits", makeStringState("#F00"), QColor(255, 0, 0)},
        {"name", makeStringState("red"), QColor(255, 0, 0)},
        {"other name", makeStringState("navy"), QColor(0, 0, 128)},
        {"a number", makeIntegerState(5, 0, 10), QColor(255, 0, 0)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/Scheme/Colour" + QByteArray::number(++n);
        h.createProperty(path.constData(), c.value);
        QObjColorProperty* w = h.root()->getColorProperty(QString::fromUtf8(path));
        EXPECT_EQ(w->color(), c.expected);
        EXPECT_EQ(w->getColor(), c.expected);
        EXPECT_EQ(w->alpha(), c.expected.alpha());
    }
    // A path without a value gives the same red as a number does.
    EXPECT_EQ(h.root()->getColorProperty("/Scheme/NoValue")->color(), QColor(255, 0, 0));
    LogCapture log; // Qt names the text it cannot read
    h.createProperty("/Scheme/Garbage", makeStringState("#12"));
    // Text that is present but unreadable gives an invalid colour and not the red fallback.
    EXPECT_FALSE(h.root()->getColorProperty("/Scheme/Garbage")->color().isValid());
}

TEST_F(PropertyWrapperTest, ComponentWritesStoreTheTextAndAnnounceTwice)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Scheme/Accent", makeStringState("#FF8000"));
    QObjColorProperty* w = h.root()->getColorProperty("/Scheme/Accent");
    QSignalSpy changed(w, &QObjColorProperty::colorChanged);
    w->setRed(0);
    // Red goes from ff to 00 and the other parts stay, so #FF8000 becomes #008000.
    EXPECT_EQ(stored(p), "#008000");
    EXPECT_EQ(changed.count(), 2); // the write, then the property's report
    EXPECT_EQ(w->color(), QColor(0, 0x80, 0));
}

TEST_F(PropertyWrapperTest, WritesKeepAlphaAndClampComponents)
{
    // Alpha is written as two last digits, and left out when it is 255: alpha 64 gives #10203040,
    // and 255 brings back #102030. Components are clamped to 0..255, so red 300 is stored as ff
    // and blue -20 as 00. Saturation 0 turns red into white because the HSV value stays at 255.
    const struct
    {
        const char* name;
        const char* initial;
        std::function<void(QObjColorProperty*)> write;
        const char* stored;
    } cases[] = {
        {"green keeps alpha", "#FF000080", [](QObjColorProperty* w) { w->setGreen(128); }, "#ff800080"},
        {"alpha written", "#102030", [](QObjColorProperty* w) { w->setAlpha(64); }, "#10203040"},
        {"opaque again", "#10203040", [](QObjColorProperty* w) { w->setAlpha(255); }, "#102030"},
        {"red clamped high", "#000000", [](QObjColorProperty* w) { w->setRed(300); }, "#ff0000"},
        {"blue clamped low", "#0000ff", [](QObjColorProperty* w) { w->setBlue(-20); }, "#000000"},
        {"alpha clamped", "#ffffff", [](QObjColorProperty* w) { w->setAlpha(-1); }, "#ffffff00"},
        {"hue clamped", "#ff0000", [](QObjColorProperty* w) { w->setHue(1000); },
         nullptr /* computed below */},
        {"value", "#ff0000", [](QObjColorProperty* w) { w->setValue(0); }, "#000000"},
        {"saturation", "#ff0000", [](QObjColorProperty* w) { w->setSaturation(0); }, "#ffffff"},
        {"whole colour", "#ff0000", [](QObjColorProperty* w) { w->setColor(QColor(1, 2, 3, 4)); }, "#01020304"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/Scheme/Write" + QByteArray::number(++n);
        vyr::ref_ptr<Property> p = h.createProperty(path.constData(), makeStringState(c.initial));
        QObjColorProperty* w = h.root()->getColorProperty(QString::fromUtf8(path));
        c.write(w);
        // Hue 1000 is clamped to 359. The text for it comes out of the HSV conversion, so it is
        // computed with colorText and not written by hand.
        const QString expected =
            c.stored ? QString(c.stored) : QObjColorProperty::colorText(QColor::fromHsv(359, 255, 255));
        EXPECT_EQ(stored(p), expected);
        // The re-read gives what was written.
        EXPECT_EQ(QObjColorProperty::colorText(w->color()), expected);
    }
}

TEST_F(PropertyWrapperTest, ColourWritesThatCannotBeStoredChangeNothingStored)
{
    vyr::ref_ptr<Property> number = h.createProperty("/Scheme/Number", makeIntegerState(3, 0, 10));
    QObjColorProperty* w = h.root()->getColorProperty("/Scheme/Number");
    LogCapture log;
    // A colour is stored as text, which an integer property cannot take: the write is dropped with
    // one warning and the 3 remains.
    w->setGreen(10);
    EXPECT_EQ(number->translator<IntegerTranslator>()->value(), 3);
    EXPECT_EQ(log.of(QtWarningMsg).size(), 1);

    vyr::ref_ptr<Property> text = h.createProperty("/Scheme/Text", makeStringState("#ffffff"));
    QObjColorProperty* white = h.root()->getColorProperty("/Scheme/Text");
    // An invalid colour is not written, and the wrapper goes on showing white.
    white->setColor(QColor());
    EXPECT_EQ(stored(text), "#ffffff");
    EXPECT_EQ(white->color(), QColor(Qt::white));
}

TEST_F(PropertyWrapperTest, TranslatorChangesWhenTheValueFirstArrives)
{
    // The wrapper exists before the property has a value. Until then its type is -1 and its
    // translator null, so callers have to expect both.
    QObjProperty* w = h.root()->getProperty("/Test/Later");
    EXPECT_EQ(w->translatorType(), -1);
    EXPECT_EQ(w->translator(), nullptr);
    // translatorChanged is overloaded; qOverload<>() picks the form without arguments.
    QSignalSpy changed(w, qOverload<>(&QObjProperty::translatorChanged));
    vyr::ref_ptr<Property> p = h.createProperty("/Test/Later", makeStringState("x"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(w->translatorType(), 7);
    // The wrapper hands out the property's own translator, not a copy.
    EXPECT_EQ(w->translator(), p->translator().get());
    // A new value of the same type keeps the translator.
    p->translator<StringTranslator>()->setString("y");
    EXPECT_EQ(changed.count(), 1);
    // Another type brings another translator.
    h.map()->setPropertyValue(p.get(), makeIntegerState(1, 0, 2));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(w->translatorType(), 9);
    // The type number alone would not show that the object behind it was replaced as well, hence
    // the cast.
    EXPECT_NE(qobject_cast<IntegerTranslator*>(w->translator()), nullptr);
}

TEST_F(PropertyWrapperTest, HandedOutTranslatorLivesUntilTheChangeIsAnnounced)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Test/Kept", makeStringState("x"));
    QObjProperty* w = h.root()->getProperty("/Test/Kept");
    // QPointer does not keep the translator alive but turns null when it is destroyed, which makes
    // its lifetime visible.
    QPointer<Translator> handedOut = w->translator();
    bool aliveAtSignal = false;
    // Code reacting to the signal may still hold the old pointer, so the old translator has to be
    // alive while the slots run.
    QObject::connect(w, qOverload<>(&QObjProperty::translatorChanged), [&] { aliveAtSignal = !handedOut.isNull(); });
    h.map()->setPropertyValue(p.get(), makeIntegerState(1, 0, 2));
    EXPECT_TRUE(aliveAtSignal);
    EXPECT_TRUE(handedOut.isNull()); // and freed on this thread right after
}

TEST_F(PropertyWrapperTest, PathIsThePropertysFullPath)
{
    // No property is created here; the path is known to the wrapper anyway, with its leading
    // slash.
    EXPECT_EQ(h.root()->getProperty("/Engine/Master/Crossfader")->path(), "/Engine/Master/Crossfader");
}

} // namespace
