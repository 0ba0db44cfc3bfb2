/*
 * Loads SVG input into a document and paints it, or one named element, into a rectangle. The load
 * functions differ in their input and share takeLoaded. The draws start the animation clock, get
 * their mapping from sourceToTarget, set the default painting state, then apply styles, paint and
 * revert on the shared paint states. A view box without extent is measured from the drawing on
 * demand. Animation time is the clock's reading less a stored start, so a frame is set by moving
 * that start.
 */
#include "svg/QSvgTinyDocument.h"

#include "svg/QSvgHandler.h"
#include "svg/QSvgNumeric.h"

#include <QFile>
#include <QPaintDevice>
#include <QPainter>
#include <QVector>
#include <QtDebug>

#include <cmath>
#include <utility>

namespace Zorlet {

QSvgTinyDocument::QSvgTinyDocument() : QSvgStructureNode(nullptr)
{
    m_timer.start();
}

QSvgTinyDocument::~QSvgTinyDocument() = default;

namespace {

// The document is taken from the handler only when it reports success, so the caller gets either
// null or a document of its own, with the handler's animation duration already set.
QSvgTinyDocument* takeLoaded(QSvgHandler& handler)
{
    if (!handler.ok())
        return nullptr;
    QSvgTinyDocument* doc = handler.takeDocument();
    doc->setAnimationDuration(handler.animationDuration());
    return doc;
}

} // namespace

QSvgTinyDocument* QSvgTinyDocument::load(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Cannot open file '%s', because: %s", qPrintable(fileName), qPrintable(file.errorString()));
        return nullptr;
    }
    QSvgHandler handler(&file, fileName);
    if (QSvgTinyDocument* doc = takeLoaded(handler))
        return doc;
    qWarning("Cannot read file '%s', because: %s (line %lld)", qPrintable(fileName),
             qPrintable(handler.errorString()), handler.lineNumber());
    return nullptr;
}

QSvgTinyDocument* QSvgTinyDocument::load(const QByteArray& contents)
{
    QSvgHandler handler(contents);
    return takeLoaded(handler);
}

QSvgTinyDocument* QSvgTinyDocument::load(QXmlStreamReader* contents)
{
    QSvgHandler handler(contents);
    return takeLoaded(handler);
}

// The states passed in are ignored: the draw uses the document's own m_states.
void QSvgTinyDocument::draw(QPainter* p, QSvgPaintStates&)
{
    draw(p, QRectF());
}

QSize QSvgTinyDocument::size() const
{
    // One side below 1 is enough to drop both: with only the width set, 100 by -1, both sides come
    // from the view box.
    if (m_size.width() < 1 || m_size.height() < 1) {
        const QRectF box = viewBox();
        return QSize(saturatedRound(box.width()), saturatedRound(box.height()));
    }
    return m_size;
}

void QSvgTinyDocument::setWidth(int width)
{
    m_size.setWidth(width);
}

void QSvgTinyDocument::setHeight(int height)
{
    m_size.setHeight(height);
}

QRectF QSvgTinyDocument::viewBox() const
{
    // A clip style asks for the view box while the drawing is being measured
    // for it; it gets the empty one instead of starting the measuring again.
    if (m_viewBox.width() == 0 && m_viewBox.height() == 0 && !m_measuringViewBox) {
        m_measuringViewBox = true;
        m_viewBox = transformedBounds();
        m_measuringViewBox = false;
    }
    return m_viewBox;
}

void QSvgTinyDocument::setViewBox(const QRectF& rect)
{
    m_viewBox = rect;
}

// A null target becomes the device's rectangle, failing that the source's size, failing that the
// document's size. When this returns false, out holds a transform that is not finite and must not
// go on the painter.
bool QSvgTinyDocument::sourceToTarget(QPainter* p, const QRectF& target, const QRectF& source,
                                      QTransform* out) const
{
    const auto isZero = [](const QRectF& r) { return r.width() == 0 && r.height() == 0; };

    QRectF t = target;
    if (isZero(t)) {
        const QPaintDevice* device = p->device();
        t = device ? QRectF(0, 0, device->width(), device->height()) : QRectF();
        if (isZero(t)) {
            if (!isZero(source)) {
                t = QRectF(0, 0, source.width(), source.height());
            } else {
                const QSize s = size();
                t = QRectF(0, 0, s.width(), s.height());
            }
        }
    }
    const QRectF s = isZero(source) ? viewBox() : source;

    *out = p->worldTransform();
    // Equal rectangles need no mapping, and an empty drawing has no extent to scale from, so the
    // painter's own transform stands.
    if (s == t || isZero(s))
        return isFinite(*out);

    // A source without extent on one axis (the bounds of a straight line)
    // would scale that axis without end; it keeps scale 1 there.
    const qreal kx = s.width() != 0 ? t.width() / s.width() : 1;
    // For a source at x 5, 10 wide, and a target at x 100, 20 wide, kx is 2 and the shift is 100 -
    // 10 = 90, so 5 lands on 100 and 15 on 120.
    const qreal ky = s.height() != 0 ? t.height() / s.height() : 1;
    *out = QTransform::fromScale(kx, ky) * QTransform::fromTranslate(t.x() - s.x() * kx, t.y() - s.y() * ky)
        * p->worldTransform();
    return isFinite(*out);
}

void QSvgTinyDocument::mapSourceToTarget(QPainter* p, const QRectF& target, const QRectF& source)
{
    QTransform t;
    if (sourceToTarget(p, target, source, &t))
        p->setWorldTransform(t);
}

void QSvgTinyDocument::setDefaultPaintingState(QPainter* p, qreal miterLimit)
{
    QPen pen(Qt::NoBrush, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(miterLimit);
    p->setPen(pen);
    p->setBrush(Qt::black);
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
}

void QSvgTinyDocument::draw(QPainter* p, const QRectF& bounds)
{
    draw(p, bounds, 4, nullptr, nullptr);
}

void QSvgTinyDocument::draw(QPainter* p, const QRectF& bounds, qreal miterLimit,
                            const std::function<void()>& swapIn, const std::function<void()>& swapOut)
{
    // The clock starts even when the root is not displayed and nothing gets painted.
    startAnimationClock();
    if (displayMode() == NoneMode)
        return;

    p->save();
    QTransform mapped;
    // When the mapping is refused, neither swap function runs, so the two stay paired.
    if (sourceToTarget(p, bounds, QRectF(), &mapped)) {
        p->setWorldTransform(mapped);
        setDefaultPaintingState(p, miterLimit);
        if (swapIn)
            swapIn();
        applyStyle(p, m_states);
        drawChildren(p, m_states);
        revertStyle(p, m_states);
        if (swapOut)
            swapOut();
    }
    p->restore();
}

void QSvgTinyDocument::draw(QPainter* p, const QString& id, const QRectF& bounds)
{
    QSvgNode* node = namedNode(id);
    if (!node) {
        qDebug("Couldn't find node %s. Skipping rendering.", qPrintable(id));
        return;
    }
    // Reached only for a known id, so a failed lookup does not start the clock.
    startAnimationClock();
    if (node->displayMode() == NoneMode)
        return;

    p->save();
    QTransform mapped;
    if (sourceToTarget(p, bounds, node->transformedBounds(), &mapped)) {
        p->setWorldTransform(mapped);
        setDefaultPaintingState(p);

        QVector<QSvgNode*> ancestors; // nearest first
        for (QSvgNode* n = node->parent(); n; n = n->parent())
            ancestors.append(n);
        // Styles go on from the root down, so that nearer ancestors have the last word, and come
        // off nearest first below.
        for (int i = ancestors.size() - 1; i >= 0; --i)
            ancestors.at(i)->applyStyle(p, m_states);

        // The node's bounds were measured in its parent's coordinates, so the
        // ancestors' transforms stay out of its drawing.
        const QTransform current = p->worldTransform();
        // An ancestor's non-finite transform has been counted by now, yet it plays no part in this
        // drawing, so the count is set to 0 for its duration. It must be back before the reverts,
        // which subtract what the applies added.
        const int nonFinite = std::exchange(m_states.nonFiniteTransforms, 0);
        p->setWorldTransform(mapped);
        node->draw(p, m_states);
        p->setWorldTransform(current);
        m_states.nonFiniteTransforms = nonFinite;

        for (QSvgNode* n : qAsConst(ancestors))
            n->revertStyle(p, m_states);
    }
    p->restore();
}

QRectF QSvgTinyDocument::boundsOnElement(const QString& id) const
{
    const QSvgNode* node = namedNode(id);
    return node ? node->transformedBounds() : transformedBounds();
}

bool QSvgTinyDocument::elementExists(const QString& id) const
{
    return namedNode(id) != nullptr;
}

QTransform QSvgTinyDocument::matrixForElement(const QString& id) const
{
    const QSvgNode* node = namedNode(id);
    if (!node) {
        qDebug("Couldn't find node %s. Skipping rendering.", qPrintable(id));
        return QTransform();
    }
    // The parent's transform maps first, then the grandparent's, and so on.
    QTransform m;
    // The walk starts at the parent, so the element's own transform is left out.
    for (const QSvgNode* n = node->parent(); n; n = n->parent()) {
        if (const QSvgTransformStyle* t = n->styleSet().transform)
            m *= t->qtransform();
    }
    return m;
}

QSvgNode* QSvgTinyDocument::namedNode(const QString& id) const
{
    // QHash gives null for an unknown id, and the callers here test for that.
    return m_namedNodes.value(id);
}

QList<QSvgNode*> QSvgTinyDocument::namedNodes() const
{
    return m_namedNodes.values();
}

QList<QSvgNode*> QSvgTinyDocument::unnamedNodes() const
{
    return m_unnamedNodes;
}

QList<QSvgNode*> QSvgTinyDocument::allNodes() const
{
    return namedNodes() + m_unnamedNodes;
}

void QSvgTinyDocument::addNamedNode(const QString& id, QSvgNode* node)
{
    m_namedNodes.insert(id, node);
}

void QSvgTinyDocument::addUnnamedNode(QSvgNode* node)
{
    m_unnamedNodes.append(node);
}

QSvgFillStyleProperty* QSvgTinyDocument::namedStyle(const QString& id) const
{
    return m_namedStyles.value(id);
}

void QSvgTinyDocument::addNamedStyle(const QString& id, QSvgFillStyleProperty* style)
{
    // The first definition of an id wins. Fills already drawn with it hold
    // it by plain pointer and the table is its only owner, so replacing it
    // would free it under them.
    if (m_namedStyles.contains(id)) {
        qWarning("Duplicate unique style id: %s", qPrintable(id));
        return;
    }
    m_namedStyles.insert(id, style);
}

QSvgFont* QSvgTinyDocument::svgFont(const QString& family) const
{
    return m_fonts.value(family);
}

void QSvgTinyDocument::addSvgFont(QSvgFont* font)
{
    // A later font of the same family replaces the earlier one, unlike a named style.
    if (font && !font->familyName().isEmpty())
        m_fonts.insert(font->familyName(), font);
}

void QSvgTinyDocument::startAnimationClock()
{
    if (m_clockStarted)
        return;
    m_clockStart = m_clock ? m_clock() : m_timer.elapsed();
    m_clockStarted = true;
}

qreal QSvgTinyDocument::elapsedAnimationTime() const
{
    if (!m_clockStarted)
        return 0;
    return qreal((m_clock ? m_clock() : m_timer.elapsed()) - m_clockStart);
}

void QSvgTinyDocument::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // The stored start is a reading of the old clock and means nothing on the new one, so elapsed
    // time stays 0 until a draw, startAnimationClock or setCurrentFrame takes a new start.
    m_clockStarted = false;
}

int QSvgTinyDocument::currentFrame() const
{
    if (m_animationDuration <= 0)
        return 0;
    // The upper bound holds the last frame: with a duration of 2000 ms at 30 frames per second,
    // later times still give frame 60.
    const qreal elapsed = qBound<qreal>(0, elapsedAnimationTime(), m_animationDuration);
    return saturatedInt(elapsed * m_fps / 1000);
}

void QSvgTinyDocument::setCurrentFrame(int frame)
{
    // Rounded up to the next whole millisecond, so that currentFrame (which
    // truncates) reports this very frame.
    const qint64 ms = qint64(std::ceil(qreal(frame) * 1000 / m_fps));
    // Moving the start back by ms makes the elapsed time equal ms at once, whether or not the
    // clock was running.
    m_clockStart = (m_clock ? m_clock() : m_timer.elapsed()) - ms;
    m_clockStarted = true;
}

} // namespace Zorlet
