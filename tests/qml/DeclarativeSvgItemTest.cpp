/*
 * Checks how DeclarativeSvgItem changes and paints an SVG drawing that several items can share. An
 * item holds its changes to fills, transforms, clips and opacity as overrides in its own layer,
 * keyed by the nodes of the shared document, and setDocument() with a document starts a fresh
 * layer. The fixture loads a small panel with nodes such as led, pointer and group; tests call the
 * item's slots and then read the overrides from the layer, count itemChanged() signals or compare
 * rendered pixels. Values that are not finite get a test of their own, since they must not reach
 * the layer.
 */
#include "SkinItemTestSupport.h"
#include "tests/support/LogCapture.h"

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"
#include "svg/QSvgOpacityStyle.h"
#include "svg/QSvgRefCounted.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTransformStyle.h"
#include "svg/SvgItem.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <limits>

namespace {

constexpr qreal kNaN = std::numeric_limits<qreal>::quiet_NaN();
constexpr qreal kInf = std::numeric_limits<qreal>::infinity();

class DeclarativeSvgItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        doc.setSource(skintest::fileUrl(skintest::writeFile(dir, "panel.svg", skintest::kPanelSvg)));
        ASSERT_FALSE(doc.drawing().isNull());
        // The item is as large as the 100-unit drawing, so at scale 1 a pixel position in the
        // tests equals a position in the drawing.
        item.setSize(QSizeF(100, 100));
        item.setDocument(&doc);
    }

    // Nodes come from the shared document; each layer looks up its own override for the same node.
    Zorlet::QSvgNode* node(const char* id) const { return doc.drawing()->namedNode(id); }

    QTransform transformOf(const char* id)
    {
        // A null id stands for the root node, which the item-wide setTranslate(), setScale() and
        // setRotate() change.
        Zorlet::QSvgNode* n = id ? node(id) : item.layer()->rootNode();
        const Zorlet::QSvgRefPtr<Zorlet::QSvgStyleProperty> t(
            item.layer()->overrideStyle(n, Zorlet::QSvgStyleProperty::TRANSFORM));
        const auto* style = static_cast<const Zorlet::QSvgTransformStyle*>(t.get());
        // Without an override the result is an all-zero matrix and not the identity, so a missing
        // override cannot pass for an identity transform.
        return style ? style->qtransform() : QTransform(0, 0, 0, 0, 0, 0);
    }

    QImage render(DeclarativeSvgItem& which)
    {
        return skintest::paintAt(&which, 1, 1);
    }

    QTemporaryDir dir;
    DeclarativeSvgDocument doc;
    // Declared after the document and therefore destroyed before it, while the nodes its layer
    // refers to still exist.
    DeclarativeSvgItem item;
};

// Which slots say itemChanged() with a known and with an unknown id.
TEST_F(DeclarativeSvgItemTest, SlotsSignalAsTheirKindSaysForKnownAndUnknownIds)
{
    const struct
    {
        const char* name;
        std::function<void(DeclarativeSvgItem&, const QString&)> call;
        // True where the slot signals even if no node has the id; false where an unknown id leaves
        // it silent.
        bool signalsForUnknown;
    } cases[] = {
        {"setFill", [](DeclarativeSvgItem& i, const QString& id) { i.setFill(id, Qt::blue); }, true},
        {"setStrokeFill", [](DeclarativeSvgItem& i, const QString& id) { i.setStrokeFill(id, Qt::blue); }, true},
        {"setOpacity", [](DeclarativeSvgItem& i, const QString& id) { i.setOpacity(id, 0.5); }, true},
        {"setClipRect", [](DeclarativeSvgItem& i, const QString& id) { i.setClipRect(id, 0, 0, 5, 5); }, true},
        {"setClipX", [](DeclarativeSvgItem& i, const QString& id) { i.setClipX(id, 3); }, true},
        {"setClipY", [](DeclarativeSvgItem& i, const QString& id) { i.setClipY(id, 3); }, true},
        {"setClipWidth", [](DeclarativeSvgItem& i, const QString& id) { i.setClipWidth(id, 3); }, true},
        {"setClipHeight", [](DeclarativeSvgItem& i, const QString& id) { i.setClipHeight(id, 3); }, true},
        {"setTransform", [](DeclarativeSvgItem& i, const QString& id) { i.setTransform(id, 1, 0, 0, 1, 2, 2); }, true},
        {"setNodeTranslate", [](DeclarativeSvgItem& i, const QString& id) { i.setNodeTranslate(id, 1, 1, false); }, false},
        {"setNodeRotate", [](DeclarativeSvgItem& i, const QString& id) { i.setNodeRotate(id, 30, false); }, false},
        {"setRotateAroundPoint", [](DeclarativeSvgItem& i, const QString& id) { i.setRotateAroundPoint(id, 30, 5, 5, false); }, false},
        {"setNodeScale", [](DeclarativeSvgItem& i, const QString& id) { i.setNodeScale(id, 2, 2, false); }, false},
        {"setStrokeDashOffset", [](DeclarativeSvgItem& i, const QString& id) { i.setStrokeDashOffset(id, 4); }, false},
        {"resetTransform", [](DeclarativeSvgItem& i, const QString& id) { i.resetTransform(id); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy for each row, so counts start at zero: the known id brings it to 1, and the
        // unknown id makes it 2 or leaves it at 1.
        QSignalSpy changed(&item, &DeclarativeSvgItem::itemChanged);
        c.call(item, "led");
        EXPECT_EQ(changed.count(), 1);
        c.call(item, "nothing-has-this-id");
        EXPECT_EQ(changed.count(), c.signalsForUnknown ? 2 : 1);

        // Before any document is bound every slot does nothing at all.
        DeclarativeSvgItem unbound;
        QSignalSpy quiet(&unbound, &DeclarativeSvgItem::itemChanged);
        c.call(unbound, "led");
        EXPECT_EQ(quiet.count(), 0);
    }

    QSignalSpy changed(&item, &DeclarativeSvgItem::itemChanged);
    const QImage before = render(item);
    item.setDashOffset(7);
    EXPECT_EQ(changed.count(), 1);
    // The item-wide dash offset signals a change, yet this panel looks the same afterwards.
    EXPECT_EQ(render(item), before);
}

TEST_F(DeclarativeSvgItemTest, TransformsAccumulateUnlessReplaced)
{
    // The pointer's own transform is the identity translation; the group's
    // own transform shows what replacing drops.
    item.setNodeRotate("pointer", 30, false);
    item.setNodeRotate("pointer", 30, false);
    // Compared with tolerance, because two rotations by 30 degrees and one by 60 differ in their
    // last digits.
    EXPECT_TRUE(qFuzzyCompare(transformOf("pointer"), QTransform().rotate(60)));
    item.setNodeRotate("pointer", 30, true);
    EXPECT_TRUE(qFuzzyCompare(transformOf("pointer"), QTransform().rotate(30)));

    item.setNodeScale("group", 2, 3, false);
    // A new step is appended to the node's existing transform: the group keeps its own translation
    // by (10, 20), and the scale applies inside it, so the translation itself is not scaled.
    EXPECT_EQ(transformOf("group"), QTransform().translate(10, 20).scale(2, 3));
    item.setNodeTranslate("group", 1, 1, true);
    // Replacing drops the earlier scale and also the translation that the drawing gave the group.
    EXPECT_EQ(transformOf("group"), QTransform().translate(1, 1));

    item.setRotateAroundPoint("led", 90, 10, 10, true);
    EXPECT_EQ(transformOf("led").map(QPointF(10, 10)), QPointF(10, 10));
    // The point lies 10 to the right of the centre. A turn by 90 degrees, clockwise with y
    // pointing down, puts it 10 below, at (10, 20); toPoint() rounds off the trigonometric error.
    EXPECT_EQ(transformOf("led").map(QPointF(20, 10)).toPoint(), QPoint(10, 20));

    item.setTranslate(5, 0, false);
    item.setScale(2, 2, false);
    EXPECT_EQ(transformOf(nullptr), QTransform().translate(5, 0).scale(2, 2));
    item.setRotate(45, true);
    EXPECT_TRUE(qFuzzyCompare(transformOf(nullptr), QTransform().rotate(45)));

    item.setTransform("led", 2, 0, 0, 2, 4, 4);
    // setTransform() has no replace flag and discards what was there: nothing of the earlier
    // rotation remains in the matrix.
    EXPECT_EQ(transformOf("led"), QTransform(2, 0, 0, 2, 4, 4));
    item.resetTransform("led");
    // Resetting leaves an identity override in place; had it been removed, transformOf() would
    // return the all-zero matrix.
    EXPECT_EQ(transformOf("led"), QTransform());
}

TEST_F(DeclarativeSvgItemTest, ClipEdgesFollowTheirFormulas)
{
    // Setting x or y insets both sides, so the size shrinks by twice the value: x = 10 on a width
    // of 100 leaves 80, and y = 5 on a height of 50 leaves 40. Without an earlier clip the formula
    // starts from an empty rectangle, and x = 10 gives a width of -20. Setting width or height
    // changes that one value only.
    const struct
    {
        const char* name;
        QRectF start; // null: no clip override before
        std::function<void(DeclarativeSvgItem&)> call;
        QRectF result;
    } cases[] = {
        {"x on a clip", QRectF(0, 0, 100, 50), [](DeclarativeSvgItem& i) { i.setClipX("led", 10); }, QRectF(10, 0, 80, 50)},
        {"x without", QRectF(), [](DeclarativeSvgItem& i) { i.setClipX("led", 10); }, QRectF(10, 0, -20, 0)},
        {"y on a clip", QRectF(0, 0, 100, 50), [](DeclarativeSvgItem& i) { i.setClipY("led", 5); }, QRectF(0, 5, 100, 40)},
        {"width without", QRectF(), [](DeclarativeSvgItem& i) { i.setClipWidth("led", 40); }, QRectF(0, 0, 40, 0)},
        {"height on a clip", QRectF(1, 2, 3, 4), [](DeclarativeSvgItem& i) { i.setClipHeight("led", 9); }, QRectF(1, 2, 3, 9)},
        {"whole rect", QRectF(), [](DeclarativeSvgItem& i) { i.setClipRect("led", QRectF(1, 2, 3, 4)); }, QRectF(1, 2, 3, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Binding the same document again removes the clip left by the previous row.
        item.setDocument(&doc); // a fresh layer
        if (!c.start.isNull())
            item.setClipRect("led", c.start);
        c.call(item);
        EXPECT_EQ(item.layer()->clipRect(node("led")), c.result);
    }
}

TEST_F(DeclarativeSvgItemTest, ValuesThatAreNotFiniteAreRefusedAndOpacityIsHeld)
{
    LogCapture log;
    item.setClipRect("led", 1, 2, 3, 4);
    item.setNodeRotate("pointer", 10, true);
    QSignalSpy changed(&item, &DeclarativeSvgItem::itemChanged);
    // Eight entries pass a value that is not finite. The last one passes finite values, but its
    // second scale would make the stored factor 1e600, which overflows to infinity, so the result
    // has to be checked as well as the arguments.
    const std::function<void()> refused[] = {
        [&] { item.setClipX("led", kNaN); },
        [&] { item.setClipRect("led", 0, 0, kInf, 1); },
        [&] { item.setClipWidth("led", -kInf); },
        [&] { item.setNodeRotate("pointer", kNaN, false); },
        [&] { item.setNodeScale("pointer", kInf, 1, false); },
        [&] { item.setTransform("pointer", 1, 0, 0, kNaN, 0, 0); },
        [&] { item.setRotateAroundPoint("pointer", 10, kNaN, 0, false); },
        [&] { item.setTranslate(kInf, 0, false); },
        // Finite steps whose product is not.
        [&] {
            item.setNodeScale("pointer", 1e300, 1, false);
            item.setNodeScale("pointer", 1e300, 1, false);
        },
    };
    for (const auto& call : refused)
        call();
    EXPECT_EQ(item.layer()->clipRect(node("led")), QRectF(1, 2, 3, 4));
    // The rotation by 10 degrees and the first scale are kept; the overflowing second scale left
    // no trace.
    EXPECT_TRUE(qFuzzyCompare(transformOf("pointer").m11(), QTransform().rotate(10).scale(1e300, 1).m11()));
    EXPECT_EQ(changed.count(), 1); // only the first, finite scale
    EXPECT_GE(log.of(QtWarningMsg).size(), 8);

    const struct
    {
        // Opacity is limited to 0 to 1 instead of being refused: -3 becomes 0, 7 and infinity
        // become 1, and a value that is not a number becomes 0.
        qreal written, held;
    } opacities[] = {{0.25, 0.25}, {-3, 0}, {7, 1}, {kNaN, 0}, {kInf, 1}};
    for (const auto& o : opacities) {
        item.setOpacity("led", o.written);
        const Zorlet::QSvgRefPtr<Zorlet::QSvgStyleProperty> s(
            item.layer()->overrideStyle(node("led"), Zorlet::QSvgStyleProperty::OPACITY));
        EXPECT_EQ(static_cast<Zorlet::QSvgOpacityStyle*>(s.get())->opacity(), o.held) << o.written;
    }
}

TEST_F(DeclarativeSvgItemTest, TwoItemsOnOneDocumentDrawTheirOwnFills)
{
    DeclarativeSvgItem other;
    other.setSize(QSizeF(100, 100));
    other.setDocument(&doc);
    item.setFill("led", Qt::green);
    other.setFill("led", Qt::blue);
    // The pixel lies inside the led. Both items draw the same node of the same document, so
    // different colours prove that the fills are kept per item.
    EXPECT_EQ(render(item).pixelColor(20, 30), QColor(Qt::green));
    EXPECT_EQ(render(other).pixelColor(20, 30), QColor(Qt::blue));

    item.setFillUnnamed(Qt::yellow); // nothing in the panel is unnamed but the root
    // Reaches both led and back, since both have ids; the checks below sample one pixel of each.
    item.setFillNamed(Qt::black);
    EXPECT_EQ(render(item).pixelColor(20, 30), QColor(Qt::black));
    EXPECT_EQ(render(item).pixelColor(60, 80), QColor(Qt::black)); // back
    item.setFillAll(Qt::cyan);
    EXPECT_EQ(render(item).pixelColor(60, 80), QColor(Qt::cyan));
    // The shared document is untouched.
    EXPECT_EQ(render(other).pixelColor(60, 80), QColor(0x80, 0x80, 0x80));
}

TEST_F(DeclarativeSvgItemTest, DocumentWritesMakeFreshLayersAndNullDrawsNothing)
{
    LogCapture log;
    item.setFill("led", Qt::green);
    QSignalSpy docs(&item, &DeclarativeSvgItem::declDocChanged);
    QSignalSpy changed(&item, &DeclarativeSvgItem::itemChanged);

    item.setDocument(&doc);
    // Writing the document that is already set is not skipped: both signals are sent and the green
    // override is gone, so the led shows its own red again.
    EXPECT_EQ(docs.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(render(item).pixelColor(20, 30), QColor(Qt::red));

    // Null keeps the layer, which slots still change, but nothing is drawn.
    Zorlet::SvgItem* layer = item.layer();
    item.setDocument(nullptr);
    EXPECT_EQ(docs.count(), 2);
    EXPECT_EQ(item.layer(), layer);
    item.setFill("led", Qt::blue);
    // Only the fill added to this count; setting the document to null sent declDocChanged() but
    // not itemChanged().
    EXPECT_EQ(changed.count(), 2);
    // QImage comparison includes the format, so the blank image must have the format that the
    // rendering uses.
    QImage blank(100, 100, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    EXPECT_EQ(render(item), blank);

    // Any other object is refused, logged.
    QObject stranger;
    item.setDocument(&stranger);
    // The document was already null, so the refusal shows in the unchanged signal count and in the
    // warning, which names the class of the object.
    EXPECT_EQ(item.document(), nullptr);
    EXPECT_EQ(docs.count(), 2);
    ASSERT_EQ(log.of(QtWarningMsg).size(), 1);
    EXPECT_TRUE(log.of(QtWarningMsg).first().contains("QObject"));

    // The item's own opacity and scale are not the nodes'.
    item.setOpacity(0.5);
    item.setScale(2);
    EXPECT_EQ(item.opacity(), 0.5);
    EXPECT_EQ(item.scale(), 2);

    // A tool-tip reference is kept only when it is an item.
    item.setToolTipReference(&stranger);
    EXPECT_EQ(item.toolTipReference(), nullptr);
    QQuickItem tip;
    item.setToolTipReference(&tip);
    EXPECT_EQ(item.toolTipReference(), &tip);
}

TEST_F(DeclarativeSvgItemTest, PaintsTheDrawingAtTheDeviceScale)
{
    item.setSize(QSizeF(50, 50));
    const QImage image = skintest::paintAt(&item, 2, 2);
    ASSERT_EQ(image.size(), QSize(100, 100));
    // The led covers (10..30, 20..40) of the 100-unit drawing, shown in 50
    // item units at two device pixels each: 10..30 device pixels again.
    EXPECT_EQ(image.pixelColor(11, 21), QColor(Qt::red));
    // The samples lie just inside two opposite corners of the led, and the next one is just past
    // its right edge at 30, where the grey background shows. A wrong scale would move at least one
    // of them to the other colour.
    EXPECT_EQ(image.pixelColor(28, 38), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(31, 30), QColor(0x80, 0x80, 0x80));
}

} // namespace
