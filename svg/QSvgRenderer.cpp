/*
 * Forwards loading, queries and drawing to a single owned QSvgTinyDocument, and answers with fixed
 * defaults while there is none. The load overloads and the loading constructors end in
 * loadDocument, which replaces the document, starts or stops the repaint timer and emits
 * repaintNeeded. The other methods test the same document pointer first, so a failed load puts the
 * object back into its empty state.
 */
#include "svg/QSvgRenderer.h"

#include "svg/QSvgNumeric.h"
#include "svg/QSvgTinyDocument.h"

#include <QTimer>
#include <QtDebug>

namespace Zorlet {

struct QSvgRendererPrivate
{
    std::unique_ptr<QSvgTinyDocument> document; // null when nothing is loaded
    QTimer* timer = nullptr;                    // a child of the renderer, made at the first animated load
    int fps = 30;
};

QSvgRenderer::QSvgRenderer(QObject* parent) : QObject(parent), d(new QSvgRendererPrivate) {}

QSvgRenderer::QSvgRenderer(const QString& filename, QObject* parent) : QSvgRenderer(parent)
{
    // No receiver can be connected yet, so the signal from this load goes unheard; the caller
    // learns the outcome from isValid.
    load(filename);
}

QSvgRenderer::QSvgRenderer(const QByteArray& contents, QObject* parent) : QSvgRenderer(parent)
{
    load(contents);
}

QSvgRenderer::QSvgRenderer(QXmlStreamReader* contents, QObject* parent) : QSvgRenderer(parent)
{
    load(contents);
}

// Defined here, where QSvgRendererPrivate is complete, because the unique_ptr in the header cannot
// delete an incomplete type.
QSvgRenderer::~QSvgRenderer() = default;

template <typename Input>
bool QSvgRenderer::loadDocument(const Input& input)
{
    // The old document is destroyed before the new one is read, so the two never coexist and a
    // failed load leaves none instead of the previous one.
    d->document.reset();
    d->document.reset(QSvgTinyDocument::load(input));

    // A rate of 0 passes setFramesPerSecond and means no timer; testing it here also keeps the
    // division below away from zero.
    if (d->document && d->document->animated() && d->fps > 0) {
        if (!d->timer) {
            // Connected once, at creation. Later animated loads reuse the timer, so one tick never
            // emits the signal twice.
            d->timer = new QTimer(this);
            connect(d->timer, &QTimer::timeout, this, &QSvgRenderer::repaintNeeded);
        } else {
            d->timer->stop();
        }
        // The interval is in whole milliseconds: 30 frames per second give 1000 / 30 = 33, and a
        // rate above 1000 gives 0, with which QTimer fires on every pass of the event loop.
        d->timer->start(1000 / d->fps);
    } else if (d->timer) {
        d->timer->stop();
    }
    // Emitted after a failed load too, since the old picture is gone then as well.
    emit repaintNeeded();
    return d->document != nullptr;
}

bool QSvgRenderer::load(const QString& filename)
{
    return loadDocument(filename);
}

bool QSvgRenderer::load(const QByteArray& contents)
{
    return loadDocument(contents);
}

bool QSvgRenderer::load(QXmlStreamReader* contents)
{
    return loadDocument(contents);
}

bool QSvgRenderer::isValid() const
{
    return d->document != nullptr;
}

QSize QSvgRenderer::defaultSize() const
{
    return d->document ? d->document->size() : QSize(-1, -1);
}

QRect QSvgRenderer::viewBoxRect() const
{
    if (!d->document)
        return QRect();
    const QRectF box = d->document->viewBox();
    return QRect(saturatedRound(box.x()), saturatedRound(box.y()), saturatedRound(box.width()),
                 saturatedRound(box.height()));
}

QRectF QSvgRenderer::viewBox() const
{
    return d->document ? d->document->viewBox() : QRectF();
}

void QSvgRenderer::setViewBox(const QRect& viewBox)
{
    setViewBox(QRectF(viewBox));
}

void QSvgRenderer::setViewBox(const QRectF& viewBox)
{
    if (d->document)
        d->document->setViewBox(viewBox);
}

bool QSvgRenderer::animated() const
{
    return d->document && d->document->animated();
}

QRectF QSvgRenderer::boundsOnElement(const QString& id) const
{
    return d->document ? d->document->boundsOnElement(id) : QRectF();
}

bool QSvgRenderer::elementExists(const QString& id) const
{
    return d->document && d->document->elementExists(id);
}

QTransform QSvgRenderer::matrixForElement(const QString& id) const
{
    return d->document ? d->document->matrixForElement(id) : QTransform();
}

int QSvgRenderer::framesPerSecond() const
{
    return d->fps;
}

void QSvgRenderer::setFramesPerSecond(int fps)
{
    if (fps < 0) {
        qWarning("QSvgRenderer::setFramesPerSecond: Cannot set negative value %d", fps);
        return;
    }
    d->fps = fps;
}

int QSvgRenderer::currentFrame() const
{
    return d->document ? d->document->currentFrame() : 0;
}

void QSvgRenderer::setCurrentFrame(int frame)
{
    if (d->document)
        d->document->setCurrentFrame(frame);
}

int QSvgRenderer::animationDuration() const
{
    return d->document ? d->document->animationDuration() : 0;
}

void QSvgRenderer::render(QPainter* p)
{
    render(p, QRectF());
}

void QSvgRenderer::render(QPainter* p, const QRectF& bounds)
{
    if (d->document)
        d->document->draw(p, bounds);
}

void QSvgRenderer::render(QPainter* p, const QString& elementId, const QRectF& bounds)
{
    if (d->document)
        d->document->draw(p, elementId, bounds);
}

} // namespace Zorlet
