#pragma once

// A parsed SVG drawing: the root of its node tree, with its size and view
// box, the tables of nodes by id, of paint servers and of SVG fonts, and the
// animation clock. It draws itself, or one element by id, into a target
// rectangle, stretching each axis of the source on its own. It owns every
// node; styles and fonts live as long as their last holder. GUI thread only:
// the document keeps one paint-states record for all its draws.
//
//     QSvgTinyDocument* doc = QSvgTinyDocument::load(fileName);
//     QPainter p(&image);
//     doc->draw(&p, QRectF());                 // the view box over the whole image
//     doc->draw(&p, "knob", QRectF(0, 0, 32, 32));

#include "svg/QSvgFont.h"
#include "svg/QSvgStructureNode.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <functional>

class QXmlStreamReader;

namespace Zorlet {

class QSvgTinyDocument : public QSvgStructureNode
{
public:
    // A monotonic time in milliseconds. The animation clock reads it; tests
    // inject their own.
    using Clock = std::function<qint64()>;

    QSvgTinyDocument();
    ~QSvgTinyDocument() override;

    // A document read from an SVG file (through the file layer, so "vfs:"
    // names load like any other), from SVG text, or from a reader the caller
    // keeps (read up to the end tag of its "svg" element). Null when the
    // input is refused; only the file form says why. The caller owns the
    // result.
    static QSvgTinyDocument* load(const QString& fileName);
    static QSvgTinyDocument* load(const QByteArray& contents);
    static QSvgTinyDocument* load(QXmlStreamReader* contents);

    Type type() const override { return DOC; }
    // The whole drawing, as draw() with a null target rectangle.
    void draw(QPainter* p, QSvgPaintStates& states) override;

    // The root's width and height when both are at least 1, else the view
    // box's size rounded.
    QSize size() const;
    void setWidth(int width);
    void setHeight(int height);
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    // The root's view box; when it has none, the bounds of the drawing,
    // measured once.
    QRectF viewBox() const;
    void setViewBox(const QRectF& rect);

    // Maps source onto target on the painter, each axis scaled on its own. A
    // null target is the painter's device, a null source the view box. An
    // axis on which the source has no extent keeps scale 1; a mapping that
    // would not be finite leaves the painter as it is.
    void mapSourceToTarget(QPainter* p, const QRectF& target, const QRectF& source = QRectF());
    // The whole drawing into bounds (may be null).
    void draw(QPainter* p, const QRectF& bounds);
    // The same from a default painting state with the given mitre limit.
    // swapIn runs just before the document's own styles go on the painter,
    // swapOut just after they have come off: a view puts its per-node
    // styles into the tree and takes them out again there.
    void draw(QPainter* p, const QRectF& bounds, qreal miterLimit, const std::function<void()>& swapIn,
              const std::function<void()>& swapOut);
    // One element, by id, its bounds mapped onto bounds. The ancestors lend
    // their fill, stroke, opacity, font, composition and clip, not their
    // transforms.
    void draw(QPainter* p, const QString& id, const QRectF& bounds = QRectF());
    // The element's bounds in its parent's coordinates (the whole drawing's
    // for an unknown id).
    QRectF boundsOnElement(const QString& id) const;
    bool elementExists(const QString& id) const;
    // Maps the element's parent coordinates to document coordinates.
    QTransform matrixForElement(const QString& id) const;

    QSvgNode* namedNode(const QString& id) const;
    QList<QSvgNode*> namedNodes() const;
    QList<QSvgNode*> unnamedNodes() const;
    QList<QSvgNode*> allNodes() const;
    // Called by addChild: a later node under an id replaces the earlier one.
    void addNamedNode(const QString& id, QSvgNode* node);
    void addUnnamedNode(QSvgNode* node);

    QSvgFillStyleProperty* namedStyle(const QString& id) const;
    void addNamedStyle(const QString& id, QSvgFillStyleProperty* style);
    QSvgFont* svgFont(const QString& family) const;
    // Registers the font under its family name (an empty name registers
    // nothing).
    void addSvgFont(QSvgFont* font);

    bool animated() const { return m_animated; }
    void setAnimated(bool animated) { m_animated = animated; }
    int animationDuration() const { return m_animationDuration; }
    void setAnimationDuration(int ms) { m_animationDuration = ms; }
    int framesPerSecond() const { return m_fps; }
    // fps frames per second of elapsed time, up to the duration; 0 for a
    // duration of 0.
    int currentFrame() const;
    // Sets the clock to frame x 1000 / fps milliseconds.
    void setCurrentFrame(int frame);

    // Starts the animation clock unless it runs already (the first draw does).
    void startAnimationClock();
    // Milliseconds since the clock started; 0 before.
    qreal elapsedAnimationTime() const;
    void setClock(Clock clock);

    // The paint states of the document's draws.
    QSvgPaintStates& paintStates() { return m_states; }

    // The state every draw starts from: a pen without brush, 1 wide, solid,
    // flat cap, miter join with the given limit; a solid black brush;
    // antialiasing and smooth pixmap transformation.
    static void setDefaultPaintingState(QPainter* p, qreal miterLimit = 4);

private:
    // The transform that mapSourceToTarget would set, or false when none.
    bool sourceToTarget(QPainter* p, const QRectF& target, const QRectF& source, QTransform* out) const;

    QList<QSvgNode*> m_unnamedNodes;
    QSize m_size{-1, -1};
    mutable QRectF m_viewBox;
    mutable bool m_measuringViewBox = false;
    QHash<QString, QSvgRefPtr<QSvgFont>> m_fonts;
    QHash<QString, QSvgNode*> m_namedNodes;
    QHash<QString, QSvgRefPtr<QSvgFillStyleProperty>> m_namedStyles;
    QElapsedTimer m_timer;
    Clock m_clock; // when empty, m_timer
    qint64 m_clockStart = 0;
    bool m_clockStarted = false;
    bool m_animated = false;
    int m_animationDuration = 0;
    int m_fps = 30;
    QSvgPaintStates m_states;
};

} // namespace Zorlet
