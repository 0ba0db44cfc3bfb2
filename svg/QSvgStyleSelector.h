#pragma once

// Shows the nodes of a document to Qt's CSS engine, which matches the rules
// of the style sheets a parse collects: the name, id, class, parent and
// previous sibling of each node. Type selectors compare without regard to
// case. One selector lives for one parse and owns its style sheets, never the
// nodes. Parser thread only.
//
//     QSvgStyleSelector selector;
//     selector.styleSheets.append(sheet);
//     const auto declarations = selector.declarationsForNode({node});

#include <QtGui/private/qcssparser_p.h>

#include <QString>
#include <QStringList>

namespace Zorlet {

class QSvgNode;

class QSvgStyleSelector : public QCss::StyleSelector
{
public:
    QSvgStyleSelector();
    ~QSvgStyleSelector() override;

    bool nodeNameEquals(NodePtr node, const QString& nodeName) const override;
    QString attribute(NodePtr node, const QString& name) const override;
    bool hasAttributes(NodePtr node) const override;
    QStringList nodeIds(NodePtr node) const override;
    QStringList nodeNames(NodePtr node) const override;
    bool isNullNode(NodePtr node) const override;
    NodePtr parentNode(NodePtr node) const override;
    NodePtr previousSiblingNode(NodePtr node) const override;
    NodePtr duplicateNode(NodePtr node) const override;
    void freeNode(NodePtr node) const override;

    // The element name selectors see for a node type code ("svg" for the
    // document, "textarea", ...); empty for an unknown code.
    static QString nodeName(int type);
};

} // namespace Zorlet
