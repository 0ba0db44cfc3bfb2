#include "qml/ScalableText.h"

#include "qml/EdgeClipNode.h"

#include <QFontMetricsF>
#include <private/qquicktext_p_p.h>
#include <QtMath>

// The implicit width QtQuick's Text reports comes from here; with a sample
// set it is the sample's width, whatever the last layout measured.
class ScalableTextPrivate : public QQuickTextPrivate
{
public:
    qreal getImplicitWidth() const override
    {
        if (zeroUntilLayout)
            return 0;
        return sampleWidth >= 0 ? sampleWidth : QQuickTextPrivate::getImplicitWidth();
    }

    qreal sampleWidth = -1;
    // A sample cleared: 0 until something lays the text out again.
    bool zeroUntilLayout = false;
};

ScalableText::ScalableText(QQuickItem* parent)
    : QQuickText(*new ScalableTextPrivate, parent)
{
    connect(this, &QQuickText::fontChanged, this, [this] {
        if (!m_sample.isEmpty())
            applySample();
    });
    const auto laidOut = [this] {
        Q_D(ScalableText);
        if (d->zeroUntilLayout) {
            d->zeroUntilLayout = false;
            emit implicitWidthChanged();
        }
    };
    connect(this, &QQuickText::textChanged, this, laidOut);
    connect(this, &QQuickText::fontChanged, this, laidOut);
    connect(this, &QQuickText::wrapModeChanged, this, laidOut);
    connect(this, &QQuickText::elideModeChanged, this, laidOut);
    connect(this, &QQuickText::textFormatChanged, this, laidOut);
    connect(this, &QQuickText::contentSizeChanged, this, &ScalableText::paintedSizeChanged);
    connect(this, &QQuickItem::implicitWidthChanged, this, &ScalableText::paintedSizeChanged);
    connect(this, &QQuickItem::implicitHeightChanged, this, &ScalableText::paintedSizeChanged);
}

ScalableText::~ScalableText() = default;

void ScalableText::setImplicitWidthFromString(const QString& sample)
{
    m_sample = sample;
    applySample();
}

void ScalableText::applySample()
{
    Q_D(ScalableText);
    if (m_sample.isEmpty()) {
        d->sampleWidth = -1;
        d->zeroUntilLayout = true;
        if (m_widthFromSample) {
            m_widthFromSample = false;
            resetWidth();
        }
        setImplicitWidth(0);
        emit implicitWidthChanged();
        return;
    }
    d->zeroUntilLayout = false;
    const qreal w = qCeil(QFontMetricsF(font()).horizontalAdvance(m_sample));
    const bool changed = d->sampleWidth != w;
    d->sampleWidth = w;
    // An explicit width lets the text align and elide inside the sample's
    // width; a width the skin set stays the skin's.
    if (!widthValid() || m_widthFromSample) {
        m_settingWidth = true;
        setWidth(w);
        m_settingWidth = false;
        m_widthFromSample = true;
    }
    if (changed)
        emit implicitWidthChanged();
}

void ScalableText::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    if (!m_settingWidth && m_widthFromSample && newGeometry.width() != oldGeometry.width())
        m_widthFromSample = false;
    QQuickText::geometryChanged(newGeometry, oldGeometry);
    // The edge clip follows the item's size.
    update();
}

QSGNode* ScalableText::updatePaintNode(QSGNode* old, UpdatePaintNodeData* data)
{
    const bool overflows = contentWidth() > width() || contentHeight() > height();
    const QRectF cut = !clip() && overflows ? QRectF(0, 0, int(width()), int(height())) : unboundedClipRect();
    return updateEdgeClipNode(old, cut, [this, data](QSGNode* content) {
        // The style only sizes the bounding rectangle: the glyphs draw plain.
        Q_D(ScalableText);
        const TextStyle style = d->style;
        d->style = Normal;
        QSGNode* node = QQuickText::updatePaintNode(content, data);
        d->style = style;
        return node;
    });
}
