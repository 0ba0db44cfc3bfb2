/*
 * Builds small SVG trees by hand, without a parser, and checks how groups, switches and defs treat
 * their children when drawing, measuring bounds and looking up names. The switch tests change the
 * default locale for a limited scope, because a switch takes its language from there, and read the
 * colour of one pixel to learn which child was drawn. In each tree a node is constructed with its
 * parent and then also added to it with addChild, which is the step that registers it with the
 * document.
 */
#include "SvgTestSupport.h"

#include "svg/QSvgDefs.h"
#include "svg/QSvgG.h"
#include "svg/QSvgRect.h"
#include "svg/QSvgSwitch.h"
#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QPainter>

#include <functional>

using namespace Zorlet;
using namespace svgtest;

namespace {

// Feature names are appended to this prefix; a name alone does not count as supported.
const QString kFeature = QStringLiteral("http://www.w3.org/Graphics/SVG/feature/1.2/#");

// Replaces the process-wide default locale and puts the old one back on destruction, so a test
// cannot affect later ones. A switch has to be constructed while the scope is alive to see the new
// language.
class LocaleScope
{
public:
    // A default-constructed QLocale is a copy of the current default, so m_old must be initialised
    // before setDefault() runs in the body.
    explicit LocaleScope(const QString& name) : m_old(QLocale()) { QLocale::setDefault(QLocale(name)); }
    ~LocaleScope() { QLocale::setDefault(m_old); }

private:
    QLocale m_old;
};

// Which of three full-size children of a switch draws (by its colour), or -1.
int drawnChild(const std::function<void(QSvgNode*, QSvgNode*, QSvgNode*)>& conditions)
{
    QSvgTinyDocument doc;
    doc.setViewBox(QRectF(0, 0, 4, 4));
    auto* sw = new QSvgSwitch(&doc);
    doc.addChild(sw, QString());
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    QSvgNode* children[3];
    for (int i = 0; i < 3; ++i) {
        children[i] = new QSvgRect(sw, QRectF(0, 0, 4, 4));
        children[i]->appendStyleProperty(fillOf(colours[i]), QString());
        sw->addChild(children[i], QString());
    }
    // The conditions are set once all three children are in the tree and before anything is drawn,
    // so a callback can change any of them.
    conditions(children[0], children[1], children[2]);

    QImage image = transparentImage(4, 4);
    QPainter p(&image);
    doc.draw(&p, QRectF());
    p.end();
    for (int i = 0; i < 3; ++i) {
        // The three rectangles cover the same area, so the centre pixel has the colour of the one
        // drawn. If none was drawn it stays transparent, matches no colour, and the result is -1.
        if (image.pixelColor(2, 2) == colours[i])
            return i;
    }
    return -1;
}

} // namespace

TEST(QSvgStructureNodeTest, SwitchTakesItsLanguageFromTheDefaultLocale)
{
    const struct {
        const char* locale;
        const char* language;
        const char* prefix;
    } cases[] = {{"de_DE", "de-DE", "de"}, {"pt_BR", "pt-BR", "pt"}};
    for (const auto& c : cases) {
        // The scope must come before the switch below. The underscore of the locale name becomes a
        // hyphen in the language, and the prefix is the part before it: pt_BR gives pt-BR and pt.
        LocaleScope scope(c.locale);
        QSvgSwitch sw;
        EXPECT_EQ(sw.systemLanguage(), QString(c.language));
        EXPECT_EQ(sw.systemLanguagePrefix(), QString(c.prefix));
    }
}

// One matching language in the list is enough, and the region may differ: pt-PT passes under pt_BR
// because both begin with pt. Features are stricter, as a single unsupported entry fails the
// child. Both comparisons depend on the exact spelling, including case and blanks.
TEST(QSvgStructureNodeTest, SwitchDrawsTheFirstChildThatPassesItsTests)
{
    const struct {
        const char* name;
        const char* locale;
        std::function<void(QSvgNode*, QSvgNode*, QSvgNode*)> conditions;
        // Index of the child expected to be drawn, or -1 for none.
        int drawn;
    } cases[] = {
        {"extension, foreign language, none", "de_DE",
         [](QSvgNode* a, QSvgNode* b, QSvgNode*) {
             // The first child fails on its extension and the second on a language that is not the
             // system's, which leaves the third, without conditions, at index 2.
             a->setRequiredExtensions({"http://example.org/ext"});
             b->setRequiredLanguages({"xx"});
         },
         2},
        {"language by prefix", "de_DE", [](QSvgNode* a, QSvgNode*, QSvgNode*) { a->setRequiredLanguages({"en", "de"}); },
         0},
        {"pt-PT under pt_BR", "pt_BR", [](QSvgNode* a, QSvgNode*, QSvgNode*) { a->setRequiredLanguages({"pt-PT"}); },
         0},
        {"language is case-sensitive", "pt_BR",
         [](QSvgNode* a, QSvgNode*, QSvgNode*) { a->setRequiredLanguages({"PT"}); }, 1},
        {"two supported features", "de_DE",
         [](QSvgNode* a, QSvgNode*, QSvgNode*) { a->setRequiredFeatures({kFeature + "Text", kFeature + "Shape"}); },
         0},
        {"a feature with a leading blank", "de_DE",
         [](QSvgNode* a, QSvgNode*, QSvgNode*) { a->setRequiredFeatures({kFeature + "Text", " " + kFeature + "Shape"}); },
         1},
        {"a feature in lower case", "de_DE",
         [](QSvgNode* a, QSvgNode*, QSvgNode*) { a->setRequiredFeatures({kFeature + "text"}); }, 1},
        {"formats and fonts never pass", "de_DE",
         [](QSvgNode* a, QSvgNode* b, QSvgNode*) {
             // Even a common image type or font name makes a child fail, so the third one is
             // drawn.
             a->setRequiredFormats({"image/png"});
             b->setRequiredFonts({"Sans"});
         },
         2},
        {"a hidden first child is skipped", "de_DE", [](QSvgNode* a, QSvgNode*, QSvgNode*) { a->setVisible(false); },
         1},
        {"nothing passes", "de_DE",
         [](QSvgNode* a, QSvgNode* b, QSvgNode* c) {
             // Each child is ruled out for a different reason: an extension, display none and a
             // foreign language. A switch has no fallback, so nothing is painted.
             a->setRequiredExtensions({"x"});
             b->setDisplayMode(QSvgNode::NoneMode);
             c->setRequiredLanguages({"fr"});
         },
         -1},
    };
    for (const auto& c : cases) {
        // This must enclose the drawnChild() call, because the switch is constructed in there.
        LocaleScope scope(c.locale);
        EXPECT_EQ(drawnChild(c.conditions), c.drawn) << c.name;
    }
}

TEST(QSvgStructureNodeTest, EveryFeatureStringIsSupportedWhole)
{
    for (const char* name : {"Text", "Shape", "SVG", "Structure", "SolidColor", "Hyperlinking", "CoreAttribute",
                             "XlinkAttribute", "SVG-static", "OpacityAttribute", "Gradient", "Font", "Image",
                             "ConditionalProcessing", "Extensibility", "GraphicsAttribute", "Prefetch",
                             "PaintAttribute", "ConditionalProcessingAttribute",
                             "ExternalResourcesRequiredAttribute"})
        EXPECT_TRUE(QSvgSwitch::isSupportedFeature(kFeature + name)) << name;
    // These fail in turn because the prefix is missing, the name is not in the supported set, and
    // the string is empty.
    EXPECT_FALSE(QSvgSwitch::isSupportedFeature("Text"));
    EXPECT_FALSE(QSvgSwitch::isSupportedFeature(kFeature + "Animation"));
    EXPECT_FALSE(QSvgSwitch::isSupportedFeature(QString()));
}

TEST(QSvgStructureNodeTest, BoundsIncludeDefsAndHiddenChildrenThatNeverDraw)
{
    QSvgTinyDocument doc;
    auto* group = new QSvgG(&doc);
    doc.addChild(group, QString());
    group->addChild(new QSvgRect(group, QRectF(0, 0, 10, 10)), QString());
    auto* defs = new QSvgDefs(group);
    group->addChild(defs, QString());
    defs->addChild(new QSvgRect(defs, QRectF(0, 0, 100, 100)), QString());
    auto* hidden = new QSvgRect(group, QRectF(-20, -20, 5, 5));
    // Hiding a node stops it from being drawn but does not take it out of the bounds of its group.
    hidden->setVisible(false);
    group->addChild(hidden, QString());

    // The union runs from -20, set by the hidden rectangle, to 100, set by the one in defs, which
    // makes 120 on each side.
    EXPECT_EQ(group->transformedBounds(), QRectF(-20, -20, 120, 120));

    QImage image = transparentImage(120, 120);
    QPainter p(&image);
    // No view box was set, so the document falls back on its measured bounds. Their origin at -20,
    // -20 shifts the drawing by 20 pixels both ways.
    doc.draw(&p, QRectF(0, 0, 120, 120));
    p.end();
    // Only the 10 x 10 rectangle, at (20, 20) in the 120 x 120 view box.
    EXPECT_EQ(inkBounds(image, 200), QRect(20, 20, 10, 10));
}

TEST(QSvgStructureNodeTest, ChildrenAreRegisteredWithTheDocumentAndKnowTheirSiblings)
{
    QSvgTinyDocument doc;
    auto* group = new QSvgG(&doc);
    doc.addChild(group, "group");
    auto* plain = new QSvgRect(group, QRectF());
    group->addChild(plain, QString());
    auto* knob = new QSvgRect(group, QRectF());
    group->addChild(knob, "knob");
    auto* third = new QSvgRect(group, QRectF());
    group->addChild(third, QString());

    // Nodes added with an empty id are listed in the order they were added; the group and the knob
    // have ids and are found by name instead.
    EXPECT_EQ(doc.unnamedNodes(), (QList<QSvgNode*>{plain, third}));
    EXPECT_EQ(doc.namedNode("knob"), knob);
    EXPECT_EQ(group->scopeNode("knob"), knob);
    EXPECT_EQ(group->previousSiblingNode(plain), nullptr);
    EXPECT_EQ(group->previousSiblingNode(third), knob);
    // The group is not one of its own children, so the lookup gives null, the same answer as for a
    // first child.
    EXPECT_EQ(group->previousSiblingNode(group), nullptr);
    EXPECT_EQ(knob->document(), &doc);

    // Outside any document a structure node only keeps its children.
    QSvgG loose;
    auto* child = new QSvgRect(&loose, QRectF());
    loose.addChild(child, "id");
    EXPECT_EQ(loose.renderers(), QList<QSvgNode*>{child});
    // Names are kept by the document, so without one the id given to addChild cannot be found
    // again.
    EXPECT_EQ(loose.scopeNode("id"), nullptr);
    EXPECT_TRUE(QSvgStructureNode::isStructureType(loose.type()));
    EXPECT_FALSE(QSvgStructureNode::isStructureType(child->type()));
}
