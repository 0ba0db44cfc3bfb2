#pragma once
// The text syntaxes of the small SVG node tree (SvgTreeDocument): lengths,
// tokens, path data and the "transform" attribute. A subset of SVG; what
// falls outside is skipped without a message. Numbers that are not finite
// or beyond +-1e9 never reach a path or a transform: a length reads as 0,
// a path command or transform operation using one is skipped.
//
//     QPainterPath path;
//     bool whole = parseSvgPathData(QStringLiteral("M10,20L30,40"), path);
//
// GUI thread (called while a document is read).

#include <QLoggingCategory>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QStringRef>

namespace Zorlet {

class SvgNode;

// Debug lines of the node tree (view boxes, transforms, style-sheet targets
// it cannot use); off unless enabled ("vesklin.svg.tree.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcSvgTree)

// "12", "12px", "12mm" -> 12 (units are not converted); anything that is not
// a number ("50%", "10-5", "") -> 0. *usable (optional) is false when the
// text is a number that is not finite or beyond +-1e9 (it reads as 0).
float parseSvgLength(const QString& text, bool* usable = nullptr);
float parseSvgLength(const QStringRef& text, bool* usable = nullptr);

// Letters are tokens of their own; digits, ".", "-" and "+" collect into a
// number; anything else separates ("10-5" is one token).
QStringList splitSvgTokens(const QString& text);

// Fills path from the commands M L H V Q T C S Z (absolute and relative);
// other tokens are skipped one by one. False when a command runs out of
// numbers (the path keeps what came before).
bool parseSvgPathData(const QString& text, QPainterPath& path);

// Applies the operations of a "transform" attribute to the node's transform,
// left to right; only translate (two arguments), rotate and scale act.
void parseSvgTransformList(const QString& text, SvgNode& node);
void applySvgTransform(SvgNode& node, const QString& name, const QStringList& arguments);

} // namespace Zorlet
