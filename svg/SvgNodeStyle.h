#pragma once
// The eight presentation properties of one node of the small SVG node tree,
// or of one rule of its style sheet (then without node). A value is looked
// up in the node's own attributes, then its ancestors' own attributes, then
// its class, kind and default rules; applyTo turns the result into the
// painter's pen and brush.
//
//     style.setProperty(QStringLiteral("fill"), QStringLiteral("red"));
//     style.applyTo(painter);
//
// GUI thread only.

#include <QString>
#include <QVariant>

#include <array>

class QPainter;
class QXmlStreamReader;

namespace Zorlet {

class SvgNode;
class SvgTreeDocument;

class SvgNodeStyle
{
public:
    enum Index {
        Stroke = 0,         // QColor
        StrokeWidth = 1,    // double
        StrokeLineCap = 2,  // int, Qt::PenCapStyle
        StrokeLineJoin = 3, // int, Qt::PenJoinStyle
        StrokeOpacity = 4,  // double
        Fill = 5,           // QBrush
        FillOpacity = 6,    // double
        FillRule = 7,       // int: 0 odd-even, 1 winding (kept, not painted)
        Count = 8
    };

    SvgNodeStyle() = default;
    SvgNodeStyle(const SvgNodeStyle&) = delete;
    SvgNodeStyle& operator=(const SvgNodeStyle&) = delete;

    // Links the style sheet's rules for the node (its kind and class name
    // must be set) and reads the element's presentation attributes.
    void readAttributes(const QXmlStreamReader& reader, SvgNode* node, SvgTreeDocument& document);
    // Unknown names, keywords and colours change nothing; "none" unsets.
    void setProperty(const QString& name, const QString& value);
    // The effective value, or an invalid QVariant when unset.
    QVariant value(int index, bool inheritedOnly = false) const;
    // The own value only.
    QVariant ownValue(int index) const { return m_values.at(size_t(index)); }
    void setOwnValue(int index, const QVariant& v) { m_values.at(size_t(index)) = v; }
    void applyTo(QPainter* painter) const;
    // "name: value; ..." into this style; false on a name followed by
    // something other than ":" (what came before stays set).
    bool parseDeclarations(const QString& text);

private:
    const SvgNodeStyle* m_defaultRule = nullptr;
    const SvgNodeStyle* m_kindRule = nullptr;
    const SvgNodeStyle* m_classRule = nullptr;
    const SvgNodeStyle* m_idRule = nullptr; // rules by id are not supported
    SvgNode* m_node = nullptr;
    std::array<QVariant, Count> m_values;
};

} // namespace Zorlet
