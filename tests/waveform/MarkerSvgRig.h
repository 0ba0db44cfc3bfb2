#pragma once
// SVG items for marker tests: a document written to a temporary folder and
// an item drawing it, kept alive together.

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

struct MarkerSvgRig
{
    QTemporaryDir dir;
    DeclarativeSvgDocument document;
    DeclarativeSvgItem item;

    explicit MarkerSvgRig(const QByteArray& svg = {})
    {
        if (!svg.isEmpty())
            load(svg);
    }
    void load(const QByteArray& svg)
    {
        const QString path = dir.filePath("marker.svg");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(svg);
        file.close();
        document.setSource(QUrl::fromLocalFile(path));
        item.setDocument(&document);
    }
};

// A one-pixel-wide bar of the given colour, h rows high, no caps.
inline QByteArray barSvg(const char* color, int h = 10)
{
    return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height=")") + QByteArray::number(h)
           + R"(" viewBox="0 0 1 )" + QByteArray::number(h) + R"("><rect x="0" y="0" width="1" height=")"
           + QByteArray::number(h) + R"(" fill=")" + color + R"("/></svg>)";
}
