// SVG files as skins bring them: our own SVG engine parses the document and
// draws it, with its animations at a moment after their start, into a small
// picture.
#include "FuzzSupport.h"

#include "svg/QSvgTinyDocument.h"

#include <QImage>
#include <QPainter>

#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv, fuzz::WithGui);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    std::unique_ptr<Zorlet::QSvgTinyDocument> document(Zorlet::QSvgTinyDocument::load(bytes));
    if (!document)
        return 0;
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    document->draw(&painter, QRectF(0, 0, 48, 48));
    painter.end();
    return 0;
}
