// SVG files through the small node-tree reader: read into the tree and
// painted stretched into a small picture.
#include "FuzzSupport.h"

#include "svg/SvgDocNode.h"
#include "svg/SvgTreeDocument.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv, fuzz::WithGui);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), int(size));
    buffer.open(QIODevice::ReadOnly);
    Zorlet::SvgTreeDocument document;
    if (!document.load(&buffer, QStringLiteral("input.svg")) || !document.root())
        return 0;
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    document.root()->paintScaled(&painter, QSizeF(48, 48));
    painter.end();
    return 0;
}
