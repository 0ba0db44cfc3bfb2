#include "qml/DeclarativeSvgDocument.h"

#include "svg/QSvgNode.h"
#include "svg/QSvgNumeric.h"
#include "svg/QSvgTinyDocument.h"

DeclarativeSvgDocument::DeclarativeSvgDocument(QObject* parent)
    : QObject(parent)
{
    connect(this, &DeclarativeSvgDocument::sourceChanged, this, &DeclarativeSvgDocument::onSourceChanged,
            Qt::DirectConnection);
}

DeclarativeSvgDocument::~DeclarativeSvgDocument() = default;

void DeclarativeSvgDocument::setSource(const QUrl& source)
{
    m_source = source;
    emit sourceChanged(source);
}

void DeclarativeSvgDocument::onSourceChanged(const QUrl& source)
{
    if (source.isEmpty())
        return;
    const QSize before = size();
    // A URL of another scheme has no local path; the load then fails (the
    // engine says why) and the object is left without a drawing.
    m_drawing.reset(Zorlet::QSvgTinyDocument::load(source.toLocalFile()));
    const QSize after = size();
    emit drawingReplaced();
    if (after.width() != before.width())
        emit widthChanged();
    if (after.height() != before.height())
        emit heightChanged();
}

int DeclarativeSvgDocument::width() const
{
    return size().width();
}

int DeclarativeSvgDocument::height() const
{
    return size().height();
}

QSize DeclarativeSvgDocument::size() const
{
    return m_drawing ? m_drawing->size() : QSize(-1, -1);
}

int DeclarativeSvgDocument::nodeWidth(const QString& id) const
{
    if (!m_drawing || !m_drawing->namedNode(id))
        return -1;
    return Zorlet::saturatedInt(nodeRect(id).width());
}

int DeclarativeSvgDocument::nodeHeight(const QString& id) const
{
    if (!m_drawing || !m_drawing->namedNode(id))
        return -1;
    return Zorlet::saturatedInt(nodeRect(id).height());
}

QRectF DeclarativeSvgDocument::nodeRect(const QString& id) const
{
    const Zorlet::QSvgNode* node = m_drawing ? m_drawing->namedNode(id) : nullptr;
    if (!node)
        return QRectF(0, 0, 0, 0);
    // The node's bounds are in its parent's coordinates; the ancestors'
    // transforms take them to the document's.
    return m_drawing->matrixForElement(id).mapRect(node->transformedBounds());
}
