/*
 * Loads labels, fields and a tempo editor from QML snippets and checks what a skin relies on:
 * enumeration values, the implicit width taken from a sample string, the bounds of outlined text,
 * clipping and change signals. scene() puts the imports before a snippet and h.load() builds it; a
 * test then reads the root's properties, finds items by object name or examines the pixels of a
 * grabbed frame. Expected sample widths are computed from the label's own font, so they hold
 * whichever font is installed.
 */
#include "QmlTestHarness.h"
#include "TextItemTestSupport.h"

#include "qml/ScalableText.h"
#include "qml/ScalableTextInput.h"
#include "qml/TempoTextEdit.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QVariant>
#include <QtMath>

namespace {

using namespace textitems;
using ScalableTextTest = QmlTest;

// The body has to be a single root object, since the imports are all that is put before it.
QByteArray scene(const QByteArray& body)
{
    return "import QtQuick 2.0\nimport Zorlet 1.0\n" + body;
}

TEST_F(ScalableTextTest, EnumerationsHaveTheValuesSkinsWrite)
{
    const struct
    {
        const char* expression;
        int value;
    } cases[] = {
        {"ScalableText.AlignLeft", 1}, {"ScalableText.AlignRight", 2}, {"ScalableText.AlignHCenter", 4},
        {"ScalableText.AlignTop", 32}, {"ScalableText.AlignBottom", 64}, {"ScalableText.AlignVCenter", 128},
        {"ScalableText.Normal", 0}, {"ScalableText.Outline", 1}, {"ScalableText.Raised", 2},
        {"ScalableText.Sunken", 3}, {"ScalableText.PlainText", 0}, {"ScalableText.RichText", 1},
        {"ScalableText.AutoText", 2}, {"ScalableText.StyledText", 4}, {"ScalableText.ElideLeft", 0},
        {"ScalableText.ElideRight", 1}, {"ScalableText.ElideMiddle", 2}, {"ScalableText.ElideNone", 3},
        {"ScalableText.NoWrap", 0}, {"ScalableText.WordWrap", 1}, {"ScalableText.WrapAnywhere", 3},
        {"ScalableText.WrapAtWordBoundaryOrAnywhere", 4}, {"ScalableText.Wrap", 4},
        {"ScalableTextInput.Normal", 0}, {"ScalableTextInput.NoEcho", 1}, {"ScalableTextInput.Password", 2},
        {"ScalableTextInput.PasswordEchoOnEdit", 3}, {"ScalableTextInput.AlignLeft", 1},
        {"ScalableTextInput.AlignRight", 2}, {"ScalableTextInput.AlignHCenter", 4},
        {"ZorletTempoTextEdit.AlignHCenter", 4},
    };
    // The expressions are joined into one array literal, so a single load evaluates them and the
    // values come back in the order of the table.
    QByteArray list;
    for (const auto& c : cases)
        list += QByteArray(list.isEmpty() ? "" : ", ") + c.expression;
    QObject* root = h.load(scene("Item { property var values: [" + list + "] }\n"));
    ASSERT_NE(root, nullptr);
    const QVariantList values = root->property("values").toList();
    // Has to stop the test on a mismatch, because the loop below runs over values and uses the
    // same index in cases.
    ASSERT_EQ(values.size(), int(std::size(cases)));
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i].toInt(), cases[i].value) << cases[i].expression;
}

// A sample string fixes the label's width so that changing digits do not move
// what is laid out beside it.
TEST_F(ScalableTextTest, SampleStringFixesTheImplicitWidthWhateverTheText)
{
    QObject* root = h.load(scene("Item { ScalableText { objectName: 'label'; implicitWidthFromString: '000000.';"
                                 " font.pixelSize: 20; horizontalAlignment: Text.AlignRight } }\n"));
    ASSERT_NE(root, nullptr);
    auto* label = root->findChild<ScalableText*>("label");
    ASSERT_NE(label, nullptr);
    // The label rounds the advance of the sample up to a whole pixel: an advance of 80.3 would
    // give a width of 81.
    const qreal sampleWidth = qCeil(QFontMetricsF(label->font()).horizontalAdvance("000000."));
    // The texts run from empty to 14 characters, twice the 7 of the sample, so the width may
    // neither shrink nor grow with the text.
    for (const char* text : {"", "1", "128.00", "88888888888.88", "W"}) {
        SCOPED_TRACE(text);
        label->setText(text);
        EXPECT_EQ(label->implicitWidth(), sampleWidth);
        EXPECT_EQ(label->property("paintedWidth").toReal(), sampleWidth);
        EXPECT_EQ(label->width(), sampleWidth);
    }
    // The text aligns inside the sample's width.
    label->setText("1");
    // With right alignment a lone "1" leaves the room of the other sample characters on its left,
    // so the text starts to the right of 0.
    EXPECT_GT(label->boundingRect().x(), 0);

    QFont bigger = label->font();
    bigger.setPixelSize(40);
    label->setFont(bigger);
    const qreal biggerWidth = qCeil(QFontMetricsF(bigger).horizontalAdvance("000000."));
    EXPECT_GT(biggerWidth, sampleWidth);
    EXPECT_EQ(label->implicitWidth(), biggerWidth);
    EXPECT_EQ(label->width(), biggerWidth);

    // No sample: 0 until the next layout measures the text.
    label->setProperty("implicitWidthFromString", QString());
    EXPECT_EQ(label->implicitWidth(), 0);
    // The changed text brings about that layout, and from then on the implicit width follows the
    // content.
    label->setText("128.00");
    EXPECT_EQ(label->implicitWidth(), label->contentWidth());
    EXPECT_GT(label->implicitWidth(), 0);
}

TEST_F(ScalableTextTest, WidthTheSkinSetsStaysWithASample)
{
    // A width set explicitly takes precedence over the implicit one. The sample may change
    // implicitWidth, but width stays at 17 from the QML and then at 23 from C++, even when the
    // sample grows from 6 to 11 characters.
    QObject* root = h.load(
        scene("Item { ScalableText { objectName: 'label'; width: 17; implicitWidthFromString: '000.00'; text: '1' } }\n"));
    ASSERT_NE(root, nullptr);
    auto* label = root->findChild<ScalableText*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->width(), 17);
    EXPECT_EQ(label->implicitWidth(), qCeil(QFontMetricsF(label->font()).horizontalAdvance("000.00")));
    label->setWidth(23);
    label->setProperty("implicitWidthFromString", "00000000.00");
    EXPECT_EQ(label->width(), 23);
}

TEST_F(ScalableTextTest, OutlineGrowsTheBoundingRectangleByTwoAndDrawsPlain)
{
    // The style color is red on purpose: an outline that was really drawn would make the second
    // frame differ from the first. The placeholder takes the style name of each pass.
    const QByteArray body = "Rectangle { color: 'white'\n"
                            "  ScalableText { objectName: 'label'; x: 10; y: 10; text: 'Tempo 128'; font.pixelSize: 24;"
                            " color: 'black'; styleColor: 'red'; style: %1 } }\n";
    // Both scenes are grabbed at this one size, which the comparison of whole images at the end
    // needs.
    showView(h, 200, 60);
    QImage frames[2];
    QRectF bounds[2];
    const char* styles[2] = {"Text.Normal", "Text.Outline"};
    for (int i = 0; i < 2; ++i) {
        QObject* root = h.load(scene(QString::fromLatin1(body).arg(styles[i]).toLatin1()));
        ASSERT_NE(root, nullptr);
        auto* label = root->findChild<ScalableText*>("label");
        ASSERT_NE(label, nullptr);
        bounds[i] = label->boundingRect();
        frames[i] = grabFrame(h);
    }
    // Only the reported geometry reacts to the style: 2 more in width and in height, while the
    // pixels stay equal.
    EXPECT_EQ(bounds[1].width(), bounds[0].width() + 2);
    EXPECT_EQ(bounds[1].height(), bounds[0].height() + 2);
    EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(ScalableTextTest, TextLargerThanTheLabelIsCutAtItsEdges)
{
    showView(h, 200, 60);
    // The label has to cut its text with either value of clip, unlike an ordinary Qt Quick item,
    // which draws past its edges when clip is false. Ten W at 24 pixels are far wider than the 40
    // available.
    for (const bool clip : {false, true}) {
        SCOPED_TRACE(clip ? "clip" : "no clip");
        QObject* root = h.load(scene(QByteArray("Rectangle { color: 'white'\n"
                                                "  ScalableText { x: 10; y: 10; width: 40; height: 30; clip: ")
                                     + (clip ? "true" : "false")
                                     + "; text: 'WWWWWWWWWW'; font.pixelSize: 24 } }\n"));
        ASSERT_NE(root, nullptr);
        const QImage frame = grabFrame(h);
        int inside = 0;
        int outside = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                // A pixel counts as ink from mid gray downwards, so faint antialiasing is ignored.
                // The label covers x 10 to 49 and y 10 to 39, both ends included.
                if (qGray(frame.pixel(x, y)) > 128)
                    continue;
                (x >= 10 && x < 50 && y >= 10 && y < 40 ? inside : outside) += 1;
            }
        }
        EXPECT_GT(inside, 0);
        EXPECT_EQ(outside, 0);
    }
}

// Writing a property's own value again announces nothing; a new value once.
TEST_F(ScalableTextTest, EqualWritesEmitNothing)
{
    QObject* root = h.load(scene("Item {\n"
                                 "  ScalableText { objectName: 'label'; text: 'a' }\n"
                                 "  ScalableTextInput { objectName: 'field'; text: 'a' }\n"
                                 "  ZorletTempoTextEdit { objectName: 'tempo' }\n}\n"));
    ASSERT_NE(root, nullptr);
    // QSignalSpy records the arguments of a signal and can do so only for types known to the meta
    // type system, so the enumerations that notify signals may carry are registered before a spy
    // is made.
    qRegisterMetaType<QQuickText::TextStyle>();
    qRegisterMetaType<QQuickText::HAlignment>();
    qRegisterMetaType<QQuickText::VAlignment>();
    qRegisterMetaType<QQuickText::TextFormat>();
    qRegisterMetaType<QQuickText::TextElideMode>();
    qRegisterMetaType<QQuickTextInput::HAlignment>();
    qRegisterMetaType<QQuickTextInput::EchoMode>();
    QFont big;
    big.setPixelSize(33);
    // Each value in other has to differ from what the item starts with, or the second write would
    // emit nothing. Enumerations are given as plain integers, as in the first test:
    // verticalAlignment 64 is AlignBottom and echoMode 2 is Password.
    const struct
    {
        const char* object;
        const char* property;
        QVariant other;
    } cases[] = {
        {"label", "text", "b"},
        {"label", "font", big},
        {"label", "color", QColor("red")},
        {"label", "style", 1},
        {"label", "styleColor", QColor("blue")},
        {"label", "horizontalAlignment", 2},
        {"label", "verticalAlignment", 64},
        {"label", "wrapMode", 1},
        {"label", "textFormat", 0},
        {"label", "elide", 1},
        {"field", "text", "b"},
        {"field", "color", QColor("red")},
        {"field", "font", big},
        {"field", "horizontalAlignment", 4},
        {"field", "readOnly", true},
        {"field", "echoMode", 2},
        {"field", "autoScroll", false},
        {"field", "selectByMouse", true},
        {"tempo", "editing", true},
        {"tempo", "shiftState", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.object) + "." + c.property);
        QObject* o = root->findChild<QObject*>(c.object);
        ASSERT_NE(o, nullptr);
        const QMetaProperty p = o->metaObject()->property(o->metaObject()->indexOfProperty(c.property));
        ASSERT_TRUE(p.hasNotifySignal());
        // The leading "2" is the code that the SIGNAL() macro puts before a signature; it has to
        // be added by hand when the signature comes from the meta object.
        QSignalSpy spy(o, QByteArray("2" + p.notifySignal().methodSignature()).constData());
        ASSERT_TRUE(spy.isValid());
        ASSERT_TRUE(p.write(o, p.read(o)));
        EXPECT_EQ(spy.count(), 0);
        ASSERT_TRUE(p.write(o, c.other));
        EXPECT_EQ(spy.count(), 1);
        // The read now returns the changed value in the property's own type, so this repeats the
        // second write and the count has to stay at 1.
        ASSERT_TRUE(p.write(o, p.read(o)));
        EXPECT_EQ(spy.count(), 1);
    }
}

} // namespace
