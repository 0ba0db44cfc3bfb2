// The elements that reach beyond their own attributes: "image" (a raster
// file beside the document or Base64 data), "use" (an earlier element drawn
// again) and "style" (a style sheet in the document's text).

#include "svg/QSvgHandler.h"
#include "svg/QSvgImage.h"
#include "svg/QSvgNumeric.h"
#include "svg/QSvgStructureNode.h"
#include "svg/QSvgUse.h"
#include "svg/SvgElementFactories.h"
#include "svg/SvgFactoryHelpers.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtDebug>

namespace Zorlet {

namespace {

// Raster formats only: an image reader plug-in for a vector or page format
// (SVG among them) would run another renderer on the skin's data.
bool isRasterFormat(const QByteArray& format)
{
    static const char* const kFormats[] = {"bmp", "gif",  "ico", "jpeg", "jpg", "pbm", "pgm",
                                           "png", "ppm", "tga", "tif",  "tiff", "webp", "xbm", "xpm"};
    for (const char* f : kFormats) {
        if (format == f)
            return true;
    }
    return false;
}

// Decodes the image on device after checking its format and, from its
// header, its size. Null when it is refused (with a warning) or unreadable.
QImage readRasterImage(QIODevice* device, const QString& href, QSvgHandler* handler)
{
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format().toLower();
    if (format.isEmpty())
        return QImage();
    auto refuse = [&](const QString& why) {
        if (handler)
            handler->warnInput(QStringLiteral("image \"%1\" %2; not drawn").arg(href.left(60), why));
        return QImage();
    };
    if (!isRasterFormat(format))
        return refuse(QStringLiteral("is in the format \"%1\", which is not read").arg(QString::fromLatin1(format)));
    const QSize size = reader.size();
    if (!size.isValid())
        return refuse(QStringLiteral("does not state its size"));
    if (qint64(size.width()) * size.height() > QSvgHandler::kMaxImagePixels)
        return refuse(QStringLiteral("is %1 x %2 pixels, over the limit of 16 megapixels")
                          .arg(size.width())
                          .arg(size.height()));
    QImage image = reader.read();
    // The header may have understated what the decoder made.
    if (qint64(image.width()) * image.height() > QSvgHandler::kMaxImagePixels)
        return refuse(QStringLiteral("decodes to more than 16 megapixels"));
    return image;
}

QImage imageFromData(const QStringRef& href, QSvgHandler* handler)
{
    const int at = href.lastIndexOf(QLatin1String("base64,"));
    if (at < 0) {
        qDebug("QSvgHandler::createImageNode: Unrecognized inline image format!");
        return QImage();
    }
    const QStringRef encoded = href.mid(at + 7);
    if (encoded.size() > QSvgHandler::kMaxImageBytes) {
        if (handler)
            handler->warnInput(QStringLiteral("inline image data larger than 16 MiB; not drawn"));
        return QImage();
    }
    // Characters outside the Base64 alphabet are skipped.
    QByteArray bytes = QByteArray::fromBase64(encoded.toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readRasterImage(&buffer, QStringLiteral("data:"), handler);
}

QImage imageFromFile(const QString& href, QSvgHandler* handler)
{
    if (href.isEmpty() || !handler)
        return QImage();
    QString path;
    if (handler->resolveInputFile(href, QStringLiteral("image"), QSvgHandler::kMaxImageBytes, &path)
        != QSvgHandler::InputFile::Found) {
        return QImage();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return readRasterImage(&file, href, handler);
}

} // namespace

QSvgNode* createImageNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const qreal x = numberAttribute(attributes, "x", handler);
    const qreal y = numberAttribute(attributes, "y", handler);
    const qreal width = lengthAttribute(attributes, "width", true, handler);
    const qreal height = lengthAttribute(attributes, "height", true, handler);

    // Inline data may be many mebibytes: it is read in place, never copied.
    const QStringRef href = attributes.value(QLatin1String("xlink:href")).trimmed();
    QImage image = href.startsWith(QLatin1String("data")) ? imageFromData(href, handler)
                                                          : imageFromFile(href.toString(), handler);
    if (image.isNull()) {
        qDebug("couldn't create image from \"%s\"", qPrintable(href.left(200).toString()));
        return nullptr;
    }
    if (image.format() == QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return new QSvgImage(parent, image,
                         QRect(saturatedInt(x), saturatedInt(y), saturatedInt(width), saturatedInt(height)));
}

QSvgNode* createUseNode(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    // The first character is the "#" of a fragment reference.
    QString linkId = attributes.value(QLatin1String("xlink:href")).mid(1).toString();
    if (linkId.isEmpty())
        linkId = attributes.value(QLatin1String("href")).mid(1).toString();

    // Only what was read before can be found: a later element is not in the
    // document's table yet.
    QSvgNode* link = nullptr;
    if (parent && QSvgStructureNode::isStructureType(parent->type()))
        link = static_cast<QSvgStructureNode*>(parent)->scopeNode(linkId);
    if (!link) {
        const QString text = QStringLiteral("link %1 hasn't been detected!").arg(linkId);
        if (handler)
            handler->warning(text);
        else
            qWarning("%s", qPrintable(text));
        return nullptr;
    }
    if (handler && !handler->admitUse(parent, link, linkId))
        return nullptr;

    QPointF start;
    if (attributes.hasAttribute(QLatin1String("x")) || attributes.hasAttribute(QLatin1String("y"))) {
        start = QPointF(lengthAttribute(attributes, "x", true, handler),
                        lengthAttribute(attributes, "y", true, handler));
    }
    return new QSvgUse(parent, start, link);
}

bool parseStyleElement(QSvgNode*, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    if (handler && attributes.value(QLatin1String("type")).toString().toLower() == QLatin1String("text/css"))
        handler->setInStyle(true);
    return true;
}

} // namespace Zorlet
