#pragma once
// Helpers for the node-tree reader tests: documents read from text, drawn
// into images, and the log lines a read writes.

#include "tests/support/LogCapture.h"

#include "svg/SvgDocNode.h"
#include "svg/SvgTreeDocument.h"

#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QStringList>

#include <memory>

namespace svgtree {

inline QByteArray svgDocument(const QByteArray& body,
                              const QByteArray& rootAttributes = "viewBox=\"0 0 100 100\"")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           + rootAttributes + ">" + body + "</svg>";
}

inline std::unique_ptr<Zorlet::SvgTreeDocument> readTree(const QByteArray& text,
                                                         const QString& name = QStringLiteral("test.svg"))
{
    auto doc = std::make_unique<Zorlet::SvgTreeDocument>();
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    doc->load(&buffer, name);
    return doc;
}

// The root painted stretched over a transparent w x h image (nothing when
// there is no root).
inline QImage paintTree(Zorlet::SvgTreeDocument& doc, int w, int h, bool antialiased = false)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, antialiased);
    if (doc.root())
        doc.root()->paintScaled(&p, QSizeF(w, h));
    p.end();
    return image;
}

inline QImage paintTree(const QByteArray& body, int w = 100, int h = 100)
{
    return paintTree(*readTree(svgDocument(body)), w, h);
}

// Captures the log lines written while it lives, the debug lines of the
// tree's category included.
class TreeLogCapture : public LogCapture
{
public:
    TreeLogCapture() { QLoggingCategory::setFilterRules(QStringLiteral("vesklin.svg.tree.debug=true")); }
    ~TreeLogCapture() { QLoggingCategory::setFilterRules(QString()); }
};

} // namespace svgtree
