/*
 * Reads an SVG stream into a tree of SvgNode by recursion, one readElement call per element. Both
 * load functions end up in the device version, which checks the size, reads the first element and
 * keeps it only if it is an SvgDocNode. During the reading, the style sheet, the id table, the
 * latest defs node and the element count are shared by all levels of the recursion.
 */
#include "svg/SvgTreeDocument.h"

#include "svg/SvgDefsNode.h"
#include "svg/SvgDocNode.h"
#include "svg/SvgEllipse.h"
#include "svg/SvgPath.h"
#include "svg/SvgRect.h"
#include "svg/SvgUseNode.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

namespace Zorlet {

// Defined here, where SvgDocNode is complete: the header only declares it, and the unique_ptr to
// the root needs the whole type to delete it.
SvgTreeDocument::SvgTreeDocument() = default;
SvgTreeDocument::~SvgTreeDocument() = default;

bool SvgTreeDocument::load(const QString& fileName)
{
    // An empty name is what an unset QML binding writes; QFile would
    // complain about it.
    if (fileName.isEmpty())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return load(&file, fileName);
}

bool SvgTreeDocument::load(QIODevice* device, const QString& name)
{
    // Set before anything can be refused, because the warnings name the file.
    m_fileName = name;
    // A sequential device cannot tell its full size beforehand; for it the offset check in
    // readElement sets the limit.
    if (!device->isSequential() && device->size() > kMaxFileBytes) {
        warnOnce(QStringLiteral("larger than %1 bytes, not read").arg(kMaxFileBytes));
        return false;
    }
    QXmlStreamReader reader(device);
    // Entities are no part of what this reader understands; keep their
    // expansion small so an entity bomb cannot grow without end.
    reader.setEntityExpansionLimit(4096);
    std::unique_ptr<SvgNode> node(readElement(reader, nullptr));
    if (auto* root = qobject_cast<SvgDocNode*>(node.get())) {
        // Ownership passes from node to m_root, so the two never hold the same object. Without an
        // svg root, node deletes what it holds on return.
        node.release();
        m_root.reset(root);
    } else {
        qWarning() << "Svg File" << m_fileName << "did not have an svg root node !";
    }
    m_lastDefs = nullptr;
    return true;
}

// The first start tag makes this call's node, and each later one is a child read by a deeper call.
// A call returns with the reader still on its element's end tag; the caller's readNext then steps
// past it. Reading that tag here would make the caller lose a sibling or its own end.
SvgNode* SvgTreeDocument::readElement(QXmlStreamReader& reader, SvgNode* parent, int depth)
{
    SvgNode* node = nullptr;
    while (!reader.atEnd()) {
        if (reader.characterOffset() > kMaxFileBytes) {
            warnOnce(QStringLiteral("larger than %1 bytes, the rest not read").arg(kMaxFileBytes));
            // The error makes atEnd() true, which also ends the loops of the outer calls; the
            // nodes made so far are still returned and linked.
            reader.raiseError(QStringLiteral("too large"));
            break;
        }
        if (reader.tokenType() == QXmlStreamReader::StartElement) {
            if (node) {
                if (SvgNode* child = readElement(reader, node, depth + 1))
                    node->appendChild(child);
            } else {
                // The reader recurses per level and every node costs memory:
                // both are bounded.
                if (depth > kMaxDepth) {
                    warnOnce(QStringLiteral("elements nested deeper than %1 levels skipped").arg(kMaxDepth));
                    reader.skipCurrentElement();
                    return nullptr;
                }
                // The element numbered kMaxElements is still read and the next one is the first
                // refused. Skipping stops at the refused element's end tag, just where a normal
                // call would leave the reader.
                if (++m_elements > kMaxElements) {
                    warnOnce(QStringLiteral("more than %1 elements, the rest skipped").arg(kMaxElements));
                    reader.skipCurrentElement();
                    return nullptr;
                }
                // Taken before the style branch, which moves the reader off the start tag that
                // carries the attributes.
                const QString id = reader.attributes().value(QLatin1String("id")).toString();
                const QStringRef name = reader.name();
                if (name == QLatin1String("style")) {
                    m_styleSheet.readStyleElement(reader);
                    node = new SvgPath(parent);
                    node->setId(id);
                    node->readAttributes(reader, *this);
                    registerId(id, node);
                    // The reader is at the style's end tag: what follows is
                    // the style's sibling, as the file says.
                    return node;
                }
                if (name == QLatin1String("path")) {
                    node = new SvgPath(parent);
                } else if (name == QLatin1String("rect")) {
                    node = new SvgRect(parent);
                } else if (name == QLatin1String("circle") || name == QLatin1String("ellipse")) {
                    node = new SvgEllipse(parent);
                } else if (name == QLatin1String("svg")) {
                    node = new SvgDocNode(parent);
                } else if (name == QLatin1String("defs")) {
                    auto* defs = new SvgDefsNode;
                    // Set before the content is read, so a "use" inside these defs gets this node.
                    // One that comes before the first defs gets null.
                    m_lastDefs = defs;
                    node = defs;
                } else if (name == QLatin1String("use")) {
                    node = new SvgUseNode(parent, m_lastDefs);
                } else {
                    node = new SvgNode(parent);
                }
                node->setId(id);
                node->readAttributes(reader, *this);
                // Registered before the children are read, so an element wins over a descendant
                // with the same id.
                registerId(id, node);
            }
        } else if (reader.tokenType() == QXmlStreamReader::EndElement) {
            break;
        }
        reader.readNext();
    }
    return node;
}

void SvgTreeDocument::registerId(const QString& id, SvgNode* node)
{
    if (id.isEmpty())
        return;
    if (m_ids.contains(id)) {
        qWarning() << "SVG" << m_fileName << "has duplicate node id" << id << ". Subsequent nodes won't be accessible !";
        return;
    }
    // The table holds plain pointers and owns no node.
    m_ids.insert(id, node);
}

void SvgTreeDocument::warnOnce(const QString& what)
{
    // The whole text is the key. It names the limit and not the element, so thousands of skipped
    // elements give one line.
    if (m_warned.contains(what))
        return;
    m_warned.append(what);
    qWarning().noquote() << QStringLiteral("SVG file \"%1\": %2").arg(m_fileName, what);
}

} // namespace Zorlet
