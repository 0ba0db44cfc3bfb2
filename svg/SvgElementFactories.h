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
// "animation" and "video": no node.
QSvgNode* createNoNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

// Util elements.
bool parseNothing(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);
// A line break in a text area; false on any other node.
bool parseTbreak(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler);

} // namespace Zorlet
