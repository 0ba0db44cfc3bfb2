#pragma once

// Draws an SVG file without dealing with its node tree: loads one document
// (from a file name, SVG text or a reader), draws it whole, into a rectangle
// or one element of it by id, answers questions about its size, view box and
// elements, and drives a repaint timer while an animated document is loaded.
// The widget style keeps one and renders each skin graphic into a pixmap.
// A QObject of the GUI thread; the timer fires there.
//
//     QSvgRenderer renderer;
//     if (renderer.load(fileName)) {
//         QPainter p(&pixmap);
//         renderer.render(&p);                    // the view box over the whole pixmap
//     }

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>

#include <memory>

class QPainter;
class QXmlStreamReader;

namespace Zorlet {

struct QSvgRendererPrivate;

class QSvgRenderer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QRectF viewBox READ viewBox WRITE setViewBox)
    Q_PROPERTY(int framesPerSecond READ framesPerSecond WRITE setFramesPerSecond)
    Q_PROPERTY(int currentFrame READ currentFrame WRITE setCurrentFrame)

public:
    explicit QSvgRenderer(QObject* parent = nullptr);
    explicit QSvgRenderer(const QString& filename, QObject* parent = nullptr);
    explicit QSvgRenderer(const QByteArray& contents, QObject* parent = nullptr);
    explicit QSvgRenderer(QXmlStreamReader* contents, QObject* parent = nullptr);
    ~QSvgRenderer() override;

    // Whether a document is loaded; the answers below are fixed without one.
    bool isValid() const;
    // (-1, -1) without a document.
    QSize defaultSize() const;
    // The view box with each coordinate rounded; the null rectangle without
    // a document.
    QRect viewBoxRect() const;
    QRectF viewBox() const;
    void setViewBox(const QRect& viewBox);
    void setViewBox(const QRectF& viewBox);
    bool animated() const;
    QRectF boundsOnElement(const QString& id) const;
    bool elementExists(const QString& id) const;
    QTransform matrixForElement(const QString& id) const;

    // The rate of the repaint timer; a new rate takes effect at the next
    // load. Negative rates are refused with a warning.
    int framesPerSecond() const;
    void setFramesPerSecond(int fps);
    // The document's animation clock; 0 and no effect without a document.
    int currentFrame() const;
    void setCurrentFrame(int frame);
    int animationDuration() const;

signals:
    // After every load, and on every tick of the repaint timer.
    void repaintNeeded();

public slots:
    bool load(const QString& filename);
    bool load(const QByteArray& contents);
    bool load(QXmlStreamReader* contents);
    // Onto the painter's whole device, each axis scaled on its own.
    void render(QPainter* p);
    void render(QPainter* p, const QRectF& bounds);
    // One element, its bounds stretched over bounds (the device when null).
    void render(QPainter* p, const QString& elementId, const QRectF& bounds = QRectF());

private:
    template <typename Input>
    bool loadDocument(const Input& input);

    std::unique_ptr<QSvgRendererPrivate> d;
};

} // namespace Zorlet
