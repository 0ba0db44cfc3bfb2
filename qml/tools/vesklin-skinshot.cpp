// Renders a QML scene of skin items ("import Zorlet 1.0": SvgDocument,
// SvgItem, ScalableRectangle, ScalableSVGMeter, ...) to a PNG image at a
// chosen device-pixel ratio, the way the window draws it (software scene
// graph), without a display; for checking that a skin's artwork stays sharp
// on high-density screens. The scene has no script root ("Zorlet" is absent).
//
//     vesklin-skinshot panel.qml panel@2x.png --scale 2

#include "qml/RegisterQmlBridgeTypes.h"

#include <QCommandLineParser>
#include <QApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTextStream>
#include <QUrl>

#include <cmath>
#include <memory>

int main(int argc, char** argv)
{
    // The ratio must be known before the application object exists.
    qreal scale = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--scale")
            scale = QByteArray(argv[i + 1]).toDouble();
    }
    if (!std::isfinite(scale) || scale < 0.25 || scale > 8) {
        QTextStream(stderr) << "vesklin-skinshot: --scale must lie between 0.25 and 8\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    // A widgets application: the effects draw through Qt's graphics effects.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("vesklin-skinshot"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Renders a QML scene of skin items to a PNG image at a device-pixel ratio."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("The QML file (one root item)."));
    parser.addPositionalArgument(QStringLiteral("out"), QStringLiteral("The PNG file to write."));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
                                         QStringLiteral("Device pixels per scene unit (default 1)."),
                                         QStringLiteral("ratio"));
    parser.addOption(scaleOption);
    parser.process(app);

    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) {
        err << "usage: vesklin-skinshot SCENE.qml OUT.png [--scale RATIO]\n";
        return 2;
    }

    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    registerQmlBridgeTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(args[0]));
    if (!component.isReady()) {
        err << "vesklin-skinshot: " << component.errorString();
        return 1;
    }
    std::unique_ptr<QObject> made(component.create());
    auto* root = qobject_cast<QQuickItem*>(made.get());
    if (!root) {
        err << "vesklin-skinshot: " << (made ? "the root object is no item" : component.errorString()) << '\n';
        return 1;
    }
    if (root->width() < 1 || root->height() < 1) {
        err << "vesklin-skinshot: the root item has no size\n";
        return 1;
    }

    QQuickRenderControl control;
    QQuickWindow window(&control);
    control.initialize(nullptr);
    window.resize(int(std::ceil(root->width())), int(std::ceil(root->height())));
    window.contentItem()->setSize(root->size());
    root->setParentItem(window.contentItem());
    control.polishItems();
    control.sync();
    const QImage image = control.grab();
    if (image.isNull() || !image.save(args[1], "PNG")) {
        err << "vesklin-skinshot: cannot write " << args[1] << '\n';
        return 1;
    }
    QTextStream(stdout) << args[1] << ": " << image.width() << " x " << image.height() << " pixels\n";
    return 0;
}
