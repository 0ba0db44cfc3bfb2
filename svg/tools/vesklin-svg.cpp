// Renders an SVG file to a PNG image with Vesklin's own SVG engine, the way
// skins draw their graphics. Needs no display.
//
//     vesklin-svg knob.svg knob.png --size 128x128 --background white
//     vesklin-svg skin.svg play.png --element playButton
//     vesklin-svg led.svg led.png --size 64x64 --node-tree
//
// --node-tree draws through the small node-tree reader instead (paths,
// shapes, groups, defs/use, an element and class style sheet).

#include "svg/QSvgRenderer.h"
#include "svg/SvgDocNode.h"
#include "svg/SvgTreeDocument.h"

#include <QColor>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextStream>

using Zorlet::QSvgRenderer;

namespace {

// Draws the file with the node tree and returns the exit code of the process: 2 for an option that
// does not fit this mode, 1 when reading, sizing or writing fails, 0 on success. An empty size
// leaves the choice to the root's view box.
int renderNodeTree(const QString& in, const QString& out, QSize size, const QColor& background,
                   const QString& element)
{
    QTextStream err(stderr);
    if (!element.isEmpty()) {
        err << "--element is not available with --node-tree\n";
        return 2;
    }
    Zorlet::SvgTreeDocument document;
    if (!document.load(in)) {
        err << "cannot read " << in << "\n";
        return 1;
    }
    Zorlet::SvgDocNode* root = document.root();
    if (!root)
        return 1; // the reader has said why
    if (size.isEmpty()) {
        // toSize() rounds to whole pixels, so a view box of 0.4 x 10 becomes 0 x 10 and is refused
        // as empty. The upper limit bounds the memory a size taken from the file can ask for.
        size = root->viewBox().size().toSize();
        if (size.isEmpty() || size.width() > 16384 || size.height() > 16384) {
            err << in << " has no usable view box size; give --size\n";
            return 1;
        }
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the fill is needed even when the background is
    // transparent.
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    root->paintScaled(&painter, QSizeF(size));
    // Painting has to be over before the image is read for saving.
    painter.end();
    if (!image.save(out, "PNG")) {
        err << "cannot write " << out << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QGuiApplication is constructed, so the variable must be
    // set before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("vesklin-svg"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Renders an SVG file to a PNG image at the drawing's own size or at the given one."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("in"), QStringLiteral("The SVG file."));
    parser.addPositionalArgument(QStringLiteral("out"), QStringLiteral("The PNG file to write."));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Image size in pixels (the view box is stretched over it)."),
                                        QStringLiteral("WxH"));
    const QCommandLineOption elementOption(QStringLiteral("element"),
                                           QStringLiteral("Draw only the element with this id, filling the image."),
                                           QStringLiteral("id"));
    const QCommandLineOption backgroundOption(QStringLiteral("background"),
                                              QStringLiteral("Background colour (default: transparent)."),
                                              QStringLiteral("colour"));
    const QCommandLineOption nodeTreeOption(QStringLiteral("node-tree"),
                                            QStringLiteral("Read and draw with the small node-tree reader."));
    parser.addOption(sizeOption);
    parser.addOption(nodeTreeOption);
    parser.addOption(elementOption);
    parser.addOption(backgroundOption);
    // Ends the program itself on --help and on an unknown option, so the code below sees only
    // options that were declared above.
    parser.process(app);

    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) {
        err << "usage: vesklin-svg IN.svg OUT.png [--size WxH] [--element ID] [--background COLOUR] [--node-tree]\n";
        return 2;
    }

    // Stays empty unless --size is given; both ways of drawing take an empty size as a request for
    // the drawing's own.
    QSize size;
    if (parser.isSet(sizeOption)) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(parser.value(sizeOption));
        // At most five digits keep toInt() in range. The pattern alone would let zero through, so
        // "0x64" is refused by the two comparisons.
        if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(2).toInt() < 1) {
            err << "--size wants WxH in pixels, for example 256x128\n";
            return 2;
        }
        size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    QColor background(Qt::transparent);
    if (parser.isSet(backgroundOption)) {
        // QColor takes colour names and forms such as "#rrggbb"; other text gives an invalid
        // colour, which is caught next.
        background = QColor(parser.value(backgroundOption));
        if (!background.isValid()) {
            err << "unknown colour: " << parser.value(backgroundOption) << "\n";
            return 2;
        }
    }

    // The element is passed on only so that renderNodeTree() can refuse it; the value is empty
    // when the option was not set.
    if (parser.isSet(nodeTreeOption))
        return renderNodeTree(args.at(0), args.at(1), size, background, parser.value(elementOption));

    // The loader has said why on the log channel.
    QSvgRenderer renderer;
    if (!renderer.load(args.at(0)))
        return 1;

    const QString element = parser.value(elementOption);
    // Tested before the size is worked out, so that an unknown id is reported as such and not as
    // an unusable size.
    if (!element.isEmpty() && !renderer.elementExists(element)) {
        err << "no element with id \"" << element << "\" in " << args.at(0) << "\n";
        return 1;
    }
    if (size.isEmpty()) {
        // An element's bounds are rounded to whole pixels, so one less than half a pixel wide or
        // high ends up empty and needs --size.
        size = element.isEmpty() ? renderer.defaultSize() : renderer.boundsOnElement(element).size().toSize();
        if (size.isEmpty() || size.width() > 16384 || size.height() > 16384) {
            err << args.at(0) << " has no usable size of its own; give --size\n";
            return 1;
        }
    }

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    if (element.isEmpty())
        renderer.render(&painter);
    else
        renderer.render(&painter, element);
    painter.end();

    // The format is named, so the output is a PNG whatever extension the file name has.
    if (!image.save(args.at(1), "PNG")) {
        err << "cannot write " << args.at(1) << "\n";
        return 1;
    }
    return 0;
}
