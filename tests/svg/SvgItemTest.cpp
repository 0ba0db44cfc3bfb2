/*
 * Checks that style overrides held by an SvgItem change what that item draws and leave its
 * document as it was. The tests load a document from a string, build an item on a raw pointer to
 * it, give overrides through the setters or through overrideStyle and registerOverride, then
 * render and read pixels or the bounds of the ink. Several also draw the document without the
 * item, to compare. Items share the document's node tree, so the document is declared before them
 * and outlives them.
 */
#include "SvgTestSupport.h"

#include "svg/QSvgTinyDocument.h"
#include "svg/SvgItem.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <memory>

using namespace Zorlet;
using namespace svgtest;

namespace {

// Every style slot of a node, to show that a render leaves them as it found
// them.
QVector<const void*> slotsOf(const QSvgNode* node)
{
    const QSvgStyleSet& s = node->styleSet();
    // Addresses are compared, not values, so an override left behind in a slot shows even if it
    // equals the node's own style.
    QVector<const void*> out{s.quality.get(), s.fill.get(),      s.viewportFill.get(), s.font.get(),
                             s.stroke.get(),  s.solidColor.get(), s.gradient.get(),    s.transform.get(),
                             s.animateColor.get(), s.opacity.get(), s.compop.get(),   s.clipRect.get()};
    // Animations are a list, so they follow the twelve single slots; one lost or left behind
    // changes the length, and a swapped pair changes the order.
    for (const auto& animation : s.animateTransforms)
        out << animation.get();
    return out;
}

// Draws the item on a transparent image, with the whole image as the target. At the default 100 by
// 100 the tests read pixels at the document's own coordinates, and alpha 0 means nothing was drawn
// there.
QImage renderItem(SvgItem& item, QSize size = QSize(100, 100))
{
    QImage image = transparentImage(size.width(), size.height());
    QPainter p(&image);
    item.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    p.end();
    return image;
}

// The group's 4 wide blue stroke is centred on the squares' edges, so on the left it covers x 8 to
// 12 for a and 58 to 62 for b. The line's own stroke covers y 67 to 73, with dashes at x 10 to 20,
// 30 to 40, 50 to 60 and 70 to 80. The tests pick their pixels by these numbers.
const char kPanel[] = "<g id=\"panel\" stroke=\"blue\" stroke-width=\"4\" transform=\"translate(0 0)\">"
                      "<rect id=\"a\" x=\"10\" y=\"10\" width=\"30\" height=\"30\" fill=\"red\" fill-opacity=\"0.9\"/>"
                      "<rect id=\"b\" x=\"60\" y=\"10\" width=\"30\" height=\"30\" fill=\"green\"/>"
                      "<line id=\"l\" x1=\"10\" y1=\"70\" x2=\"90\" y2=\"70\" stroke=\"black\" stroke-width=\"6\""
                      " stroke-dasharray=\"10 10\"/>"
                      "</g>";

} // namespace

TEST(SvgItemTest, TwoItemsOnOneDocumentShowTheirOwnFillsAndLeaveTheTreeAsItWas)
{
    auto doc = loadSvg(QLatin1String(kPanel));
    ASSERT_TRUE(doc);
    QSvgNode* a = doc->namedNode(QStringLiteral("a"));
    QSvgNode* b = doc->namedNode(QStringLiteral("b"));
    QVector<QVector<const void*>> before;
    for (QSvgNode* node : doc->allNodes())
        before << slotsOf(node);
    // The document is a node with slots of its own. It goes last here and again after the renders,
    // so that the two lists pair up by position.
    before << slotsOf(doc.get());

    SvgItem first(doc.get());
    SvgItem second(doc.get());
    first.setFill(a, Qt::yellow);
    first.setClipRect(b, QRectF(0, 0, 75, 100));
    first.setOpacity(doc->namedNode(QStringLiteral("l")), 0.5);
    second.setFill(a, Qt::magenta);
    // Moves b from y 10 to 40 down to 50 to 80. Row 25 is then empty, and row 65 shows b's fill
    // just above the line's stroke, which starts at 67.
    second.setTransform(b, QTransform::fromTranslate(0, 40));

    const QImage one = renderItem(first);
    const QImage two = renderItem(second);
    EXPECT_EQ(one.pixelColor(25, 25), QColor(Qt::yellow));
    EXPECT_EQ(two.pixelColor(25, 25), QColor(Qt::magenta));
    EXPECT_EQ(one.pixelColor(65, 25), QColor(0, 128, 0)); // left of the clip's edge
    EXPECT_EQ(one.pixelColor(85, 25).alpha(), 0);
    EXPECT_EQ(two.pixelColor(75, 25).alpha(), 0);         // moved down
    EXPECT_EQ(two.pixelColor(75, 65), QColor(0, 128, 0));

    QVector<QVector<const void*>> after;
    for (QSvgNode* node : doc->allNodes())
        after << slotsOf(node);
    after << slotsOf(doc.get());
    EXPECT_EQ(after, before);

    // A plain draw shows the document's own colours again.
    const QImage plain = render(*doc);
    EXPECT_EQ(plain.pixelColor(25, 25).red(), 255);
    // 0.9 of 255 is 229.5, hence 230 with 1 to spare for rounding.
    EXPECT_NEAR(plain.pixelColor(25, 25).alpha(), 230, 1);
    EXPECT_EQ(plain.pixelColor(85, 25), QColor(0, 128, 0));
}

TEST(SvgItemTest, ASetterChangesTheOneOverrideOfItsType)
{
    auto doc = loadSvg(QLatin1String(kPanel));
    ASSERT_TRUE(doc);
    QSvgNode* a = doc->namedNode(QStringLiteral("a"));
    SvgItem item(doc.get());
    item.setFill(a, Qt::yellow);
    QSvgStyleProperty* fill = item.overrideStyle(a, QSvgStyleProperty::FILL);
    item.setFill(a, Qt::cyan);
    EXPECT_EQ(item.overrideStyle(a, QSvgStyleProperty::FILL), fill);
    EXPECT_EQ(static_cast<QSvgFillStyle*>(fill)->qbrush().color(), QColor(Qt::cyan));
    // Hands the item a style it already holds. It must not let go of the style before taking it
    // again, or the last reference could go and the render below would use freed memory.
    item.registerOverride(a, fill);
    // The override replaces the node's fill as a whole: its opacity of 0.9
    // is not in force.
    EXPECT_EQ(renderItem(item).pixelColor(25, 25), QColor(Qt::cyan));
}

TEST(SvgItemTest, NewOverridesStartFromWhatTheNodeDrawsWith)
{
    auto doc = loadSvg(QStringLiteral("<g transform=\"scale(2)\" stroke=\"blue\" stroke-width=\"3\">"
                                      "<rect id=\"plain\" width=\"1\" height=\"1\"/>"
                                      "<rect id=\"moved\" transform=\"translate(5 6)\" width=\"1\" height=\"1\"/></g>"));
    ASSERT_TRUE(doc);
    QSvgNode* plain = doc->namedNode(QStringLiteral("plain"));
    QSvgNode* moved = doc->namedNode(QStringLiteral("moved"));
    SvgItem item(doc.get());

    using P = QSvgStyleProperty;
    for (int type : {int(P::QUALITY), int(P::FONT), 13, -1})
        EXPECT_EQ(item.overrideStyle(plain, type), nullptr) << type;
    EXPECT_EQ(item.overrideStyle(nullptr, P::FILL), nullptr);

    // An unregistered new style belongs to the caller.
    QSvgRefPtr<QSvgStyleProperty> transform = item.overrideStyle(plain, P::TRANSFORM);
    // The group's scale(2) is left out: a new transform starts from the node's own one, or from
    // identity where the node has none.
    EXPECT_TRUE(static_cast<QSvgTransformStyle*>(transform.get())->qtransform().isIdentity());
    QSvgRefPtr<QSvgStyleProperty> own = item.overrideStyle(moved, P::TRANSFORM);
    EXPECT_EQ(static_cast<QSvgTransformStyle*>(own.get())->qtransform(), QTransform::fromTranslate(5, 6));
    QSvgRefPtr<QSvgStyleProperty> stroke = item.overrideStyle(plain, P::STROKE);
    // Unlike the transform, the stroke starts from the inherited one, so a caller can change one
    // part of it and keep the rest.
    EXPECT_EQ(static_cast<QSvgStrokeStyle*>(stroke.get())->qpen().color(), QColor(Qt::blue));
    EXPECT_EQ(static_cast<QSvgStrokeStyle*>(stroke.get())->qpen().widthF(), 3);
    QSvgRefPtr<QSvgStyleProperty> opacity = item.overrideStyle(plain, P::OPACITY);
    EXPECT_EQ(static_cast<QSvgOpacityStyle*>(opacity.get())->opacity(), 0);
    for (P::Type type : {P::FILL, P::VIEWPORT_FILL, P::SOLID_COLOR, P::GRADIENT, P::ANIMATE_TRANSFORM, P::ANIMATE_COLOR,
                     P::COMP_OP, P::CLIP_RECT}) {
        QSvgRefPtr<QSvgStyleProperty> style = item.overrideStyle(plain, type);
        ASSERT_TRUE(style) << type;
        EXPECT_EQ(style->type(), type);
    }
    // Nothing was registered by asking.
    QSvgRefPtr<QSvgStyleProperty> again = item.overrideStyle(plain, P::TRANSFORM);
    // The first style is still held by transform, so its address cannot have been reused: a
    // different pointer proves that a second object was made.
    EXPECT_NE(again.get(), transform.get());
}

TEST(SvgItemTest, TransformOverridesDoNotApplyTheAncestorsTransformTwice)
{
    auto doc = loadSvg(QStringLiteral("<g transform=\"translate(20 0)\">"
                                      "<rect id=\"r\" width=\"10\" height=\"10\" fill=\"blue\"/></g>"));
    ASSERT_TRUE(doc);
    QSvgNode* r = doc->namedNode(QStringLiteral("r"));
    SvgItem item(doc.get());
    auto* transform = static_cast<QSvgTransformStyle*>(item.overrideStyle(r, QSvgStyleProperty::TRANSFORM));
    item.registerOverride(r, transform);
    // The override starts as identity and becomes a shift of (0, 30); the group adds its 20 while
    // drawing, which gives (20, 30). Had the group's shift been copied into the override, x would
    // come out as 40.
    transform->setTransform(transform->qtransform() * QTransform::fromTranslate(0, 30));
    EXPECT_EQ(inkBounds(renderItem(item)), QRect(20, 30, 10, 10));
}

TEST(SvgItemTest, ARootTransformScalesTheDrawingInTheItemsRenderOnly)
{
    auto doc = loadSvg(QStringLiteral("<rect width=\"20\" height=\"10\" fill=\"blue\"/>"));
    ASSERT_TRUE(doc);
    SvgItem item(doc.get());
    // 20 by 10 scaled by 2 and 3 gives 40 by 30. The plain draw after it must give 20 by 10 again,
    // with the root's transform slot still null.
    item.setTransform(item.rootNode(), QTransform::fromScale(2, 3));
    EXPECT_EQ(inkBounds(renderItem(item)), QRect(0, 0, 40, 30));
    EXPECT_EQ(inkBounds(render(*doc)), QRect(0, 0, 20, 10));
    EXPECT_EQ(doc->styleSet().transform.get(), nullptr);
}

TEST(SvgItemTest, ADashOffsetKeepsTheStrokesColourAndWidth)
{
    auto doc = loadSvg(QLatin1String(kPanel));
    ASSERT_TRUE(doc);
    QSvgNode* line = doc->namedNode(QStringLiteral("l"));
    QSvgNode* b = doc->namedNode(QStringLiteral("b"));
    SvgItem item(doc.get());
    // An offset of 10 starts the pattern in its first gap, so pixel 15 turns from black to empty
    // and the dash lies at x 20 to 30 instead.
    item.setStrokeDashOffset(line, 10);
    item.setStrokeDashOffset(b, 0); // the stroke comes from the group

    const QImage plain = render(*doc);
    const QImage shifted = renderItem(item);
    // The same stroke, its dashes moved by one dash.
    EXPECT_EQ(inkBounds(shifted), inkBounds(plain));
    EXPECT_EQ(plain.pixelColor(15, 70), QColor(Qt::black));
    EXPECT_EQ(shifted.pixelColor(15, 70).alpha(), 0);
    EXPECT_EQ(shifted.pixelColor(25, 70), QColor(Qt::black));
    // Row 68 lies inside a 6 wide stroke centred on y = 70 but outside a 1 wide one, so a new pen
    // of default width would fail here.
    EXPECT_EQ(shifted.pixelColor(25, 68), QColor(Qt::black)); // still 6 wide
    EXPECT_EQ(shifted.pixelColor(60, 10), QColor(Qt::blue));  // the group's stroke on b
}

TEST(SvgItemTest, StrokeColourAndBrushOverrides)
{
    auto doc = loadSvg(QLatin1String(kPanel));
    ASSERT_TRUE(doc);
    SvgItem item(doc.get());
    item.setStrokeFill(doc->namedNode(QStringLiteral("a")), Qt::magenta);
    item.setStroke(doc->namedNode(QStringLiteral("b")), QBrush(Qt::cyan));
    const QImage image = renderItem(item);
    EXPECT_EQ(image.pixelColor(10, 25), QColor(Qt::magenta));
    EXPECT_EQ(image.pixelColor(60, 25), QColor(Qt::cyan));
}

TEST(SvgItemTest, ClipRectReadsWithoutMakingAnOverride)
{
    auto doc = loadSvg(QLatin1String(kPanel));
    ASSERT_TRUE(doc);
    QSvgNode* a = doc->namedNode(QStringLiteral("a"));
    SvgItem item(doc.get());
    EXPECT_EQ(item.clipRect(a), QRectF(0, 0, 0, 0));
    EXPECT_EQ(item.clipRect(nullptr), QRectF(0, 0, 0, 0));
    // Had it made one, the empty clip would hide the square.
    EXPECT_EQ(renderItem(item).pixelColor(25, 25).red(), 255);
    item.setClipRect(a, QRectF(0, 0, 20, 100));
    EXPECT_EQ(item.clipRect(a), QRectF(0, 0, 20, 100));
    const QImage image = renderItem(item);
    EXPECT_EQ(image.pixelColor(15, 25).red(), 255);
    EXPECT_EQ(image.pixelColor(25, 25).alpha(), 0);
}

TEST(SvgItemTest, TheDefaultPenHasAMitreLimitOfTwenty)
{
    // A sharp apex drawn with the default join: its mitre would reach 7.5
    // pen widths beyond the corner (30 pixels). The document's own limit of 4
    // widths cuts it at 16 pixels, the item's 20 keeps it whole.
    auto doc = loadSvg(QStringLiteral("<polyline points=\"47,100 50,55 53,100\" fill=\"none\" stroke=\"black\""
                                      " stroke-width=\"4\"/>"));
    ASSERT_TRUE(doc);
    SvgItem item(doc.get());
    const int plainTop = inkBounds(render(*doc), 64).top();
    const int itemTop = inkBounds(renderItem(item), 64).top();
    EXPECT_NEAR(plainTop, 55 - 16, 2);
    // A whole mitre ends near 55 - 30 = 25, but its tip is very thin. The bound of 32 leaves room
    // for rows too faint to count and is still well above the cut one's 39.
    EXPECT_LT(itemTop, 55 - 23);
}

TEST(SvgItemTest, ViewportFillAndNodeOverridesOfAnimations)
{
    auto doc = loadSvg(QStringLiteral("<rect id=\"r\" width=\"10\" height=\"10\">"
                                      "<animateTransform type=\"translate\" from=\"0\" to=\"10\" dur=\"1s\"/>"
                                      "<animateTransform type=\"rotate\" from=\"0\" to=\"10\" dur=\"1s\"/></rect>"));
    ASSERT_TRUE(doc);
    QSvgNode* r = doc->namedNode(QStringLiteral("r"));
    const QVector<const void*> before = slotsOf(r);
    SvgItem item(doc.get());
    // One override is registered for a node with two animations; after the render both must be
    // back in their old order.
    item.registerOverride(r, item.overrideStyle(r, QSvgStyleProperty::ANIMATE_TRANSFORM));
    item.setViewportFill(r, Qt::red);
    renderItem(item);
    EXPECT_EQ(slotsOf(r), before);
    EXPECT_EQ(r->styleSet().animateTransforms.size(), 2);
}

TEST(SvgItemTest, WithoutADocumentOrANodeNothingHappens)
{
    SvgItem empty(nullptr);
    EXPECT_EQ(empty.rootNode(), nullptr);
    empty.setFill(nullptr, Qt::red);
    EXPECT_EQ(inkBounds(renderItem(empty)), QRect());

    auto doc = loadSvg(QLatin1String(kPanel));
    ASSERT_TRUE(doc);
    SvgItem item(doc.get());
    item.setFill(nullptr, Qt::yellow);
    item.setStrokeDashOffset(nullptr, 3);
    item.setTransform(nullptr, QTransform::fromScale(2, 2));
    item.setOpacity(nullptr, 0);
    item.setClipRect(nullptr, QRectF(0, 0, 1, 1));
    item.registerOverride(nullptr, nullptr);
    // The values above would show if null were taken for the root: double size, no opacity, a clip
    // of one unit. The item's larger mitre limit makes no difference here, as the panel's
    // right-angled corners stay under both limits.
    EXPECT_EQ(renderItem(item), render(*doc, QSize(100, 100)));
}
