#pragma once
// A skin's SVG file ("SvgDocument"): loads one drawing and lends it to any
// number of SVG items, which each restyle it on their own; answers the
// drawing's size and its nodes' geometry (document coordinates) by id, so a
// skin can lay its items out from the artwork.
//
//     SvgDocument { id: knobs; source: "knobs.svg" }
//     SvgItem { document: knobs; width: knobs.nodeWidth("knob") }
//
// Each non-empty write of source loads again; the items drawing the document
// take the new drawing (drawingReplaced). Items share the drawing, so it
// outlives this object while any item still draws it. GUI thread only.

#include <QObject>
#include <QRectF>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QUrl>

namespace Zorlet {
class QSvgNode;
class QSvgTinyDocument;
} // namespace Zorlet

class DeclarativeSvgDocument : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int width READ width NOTIFY widthChanged)
    Q_PROPERTY(int height READ height NOTIFY heightChanged)

public:
    explicit DeclarativeSvgDocument(QObject* parent = nullptr);
    ~DeclarativeSvgDocument() override;

    QUrl source() const { return m_source; }
    // Stores the URL and emits sourceChanged, which loads (even the same URL).
    void setSource(const QUrl& source);

    // The parsed drawing, null without one.
    QSharedPointer<Zorlet::QSvgTinyDocument> drawing() const { return m_drawing; }

public slots:
    // An empty URL keeps the drawing; anything else is loaded from its local
    // file path and replaces the drawing, a failed load with none.
    void onSourceChanged(const QUrl& source);

    // The declared size when both sides are at least 1, else the view box's
    // (the drawing's bounds when it has none); -1 without a drawing.
    int width() const;
    int height() const;
    QSize size() const;
    // The named node's bounds in document coordinates, every transform
    // applied; -1 (all zero for the rectangle) when no node has the id.
    int nodeWidth(const QString& id) const;
    int nodeHeight(const QString& id) const;
    QRectF nodeRect(const QString& id) const;

signals:
    void sourceChanged(const QUrl& source);
    // When a load changes the answer of width() or height().
    void widthChanged();
    void heightChanged();
    // After every load (a failed one too): items take the new drawing.
    void drawingReplaced();

private:
    QUrl m_source;
    QSharedPointer<Zorlet::QSvgTinyDocument> m_drawing;
};
