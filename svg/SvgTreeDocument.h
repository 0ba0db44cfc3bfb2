#pragma once
// A small SVG reader of its own, beside the SVG engine: groups, paths,
// rectangles, circles, ellipses, defs and use, presentation attributes and an
// element/class style sheet, read into a tree of SvgNode and painted
// stretched from the view box onto a size.
//
//     SvgTreeDocument doc;
//     if (doc.load(path) && doc.root())
//         doc.root()->paintScaled(&painter, QSizeF(200, 100));
//
// Files are outside input: larger than kMaxFileBytes they are refused unread;
// elements nested deeper than kMaxDepth are skipped with their content, and
// every element past kMaxElements; each refusal is one warning naming the
// file. A document is built once and not changed afterwards. GUI thread only.

#include "svg/SvgStyleSheet.h"

#include <QMap>
#include <QString>

#include <memory>

class QIODevice;
class QXmlStreamReader;

namespace Zorlet {

class SvgDefsNode;
class SvgDocNode;
class SvgNode;

class SvgTreeDocument
{
public:
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxElements = 100000;

    SvgTreeDocument();
    ~SvgTreeDocument();
    SvgTreeDocument(const SvgTreeDocument&) = delete;
    SvgTreeDocument& operator=(const SvgTreeDocument&) = delete;

    // False when the file cannot be opened or is too large (nothing read);
    // true otherwise, also when it has no "svg" root (then root() is null)
    // or its XML breaks off (what was read by then stays).
    bool load(const QString& fileName);
    // The same from an open device; name stands for it in warnings.
    bool load(QIODevice* device, const QString& name);

    SvgDocNode* root() const { return m_root.get(); }
    SvgStyleSheet& styleSheet() { return m_styleSheet; }
    QString fileName() const { return m_fileName; }
    // The first node read with this id, or null.
    SvgNode* nodeById(const QString& id) const { return m_ids.value(id); }
    // While reading: the most recent defs node.
    SvgDefsNode* lastDefs() const { return m_lastDefs; }

    // Reads the element at the reader's position (and its content) into a
    // node with this style parent; null when no start element came.
    SvgNode* readElement(QXmlStreamReader& reader, SvgNode* parent, int depth = 1);
    void registerId(const QString& id, SvgNode* node);
    // One warning naming the file per kind of refusal.
    void warnOnce(const QString& what);

private:
    std::unique_ptr<SvgDocNode> m_root;
    SvgDefsNode* m_lastDefs = nullptr;
    SvgStyleSheet m_styleSheet;
    QString m_fileName;
    QMap<QString, SvgNode*> m_ids;
    int m_elements = 0;
    QStringList m_warned;
};

} // namespace Zorlet
