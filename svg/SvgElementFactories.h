#pragma once

// The element factories of the parser: each reads the geometry attributes of
// one element and makes its node. Styles, ids, classes and conditions come
// afterwards from the handler's attribute pass. None refuses its element: a
// missing attribute reads as 0, an unreadable one as the number its text
// starts with, and one holding a number out of range as missing (with a
// warning through the handler).

#include <QXmlStreamAttributes>

namespace Zorlet {

class QSvgHandler;
class QSvgNode;
class QSvgStyleProperty;

using SvgNodeFactory = QSvgNode* (*)(QSvgNode* parent, const QXmlStreamAttributes& attributes,
                                     QSvgHandler* handler);
// A util element's step; false makes the handler warn.
using SvgUtilParser = bool (*)(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// A style element's product (a font, a gradient, a solid colour); null makes
// the handler warn.
using SvgStyleFactory = QSvgStyleProperty* (*)(QSvgNode* parent, const QXmlStreamAttributes& attributes,
                                               QSvgHandler* handler);
// A step on the current style (a stop, a glyph); false makes the handler warn.
using SvgStyleUtilParser = bool (*)(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes,
                                    QSvgHandler* handler);

// Group elements.
QSvgNode* createSvgNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createGNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createDefsNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createSwitchNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

// Graphics elements.
QSvgNode* createCircleNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createEllipseNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createLineNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createPathNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createPolygonNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createPolylineNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createRectNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createTextNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createTextAreaNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgNode* createTspanNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// An image from a file beside the document or from a "data:" reference in
// Base64; none when nothing loads or a limit refuses it.
QSvgNode* createImageNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// A use of an earlier element; none when the link names nothing earlier, an
// ancestor, or would expand the drawing beyond the handler's bound.
QSvgNode* createUseNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// "animation" and "video": no node.
QSvgNode* createNoNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

// Util elements.
bool parseNothing(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// A line break in a text area; false on any other node.
bool parseTbreak(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

// "style": its text is read as a style sheet when its type is CSS.
bool parseStyleElement(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// "animateColor" and "animateTransform": an animation style on the open node.
bool parseAnimateColor(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
bool parseAnimateTransform(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

// Style elements.
QSvgStyleProperty* createFontStyle(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
QSvgStyleProperty* createLinearGradient(QSvgNode* parent, const QXmlStreamAttributes& attributes,
                                        QSvgHandler* handler);
QSvgStyleProperty* createRadialGradient(QSvgNode* parent, const QXmlStreamAttributes& attributes,
                                        QSvgHandler* handler);
QSvgStyleProperty* createSolidColor(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

// Steps on the current style.
bool parseFontFace(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
bool parseFontFaceName(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// "font-face-src" and "font-face-uri": accepted, nothing read.
bool parseStyleNothing(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// "glyph" and "missing-glyph".
bool parseGlyph(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
bool parseStop(QSvgStyleProperty* style, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

} // namespace Zorlet
