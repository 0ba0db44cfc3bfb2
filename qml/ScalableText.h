#pragma once
// The skins' text label ("ScalableText"). It is QtQuick's Text, whose glyphs
// the scene graph draws at the view's scale (no cached picture), with the
// label behaviour skins rely on:
//
//   ScalableText { implicitWidthFromString: "000.00"; text: bpm; horizontalAlignment: Text.AlignRight }
//
// - `implicitWidthFromString`: a sample string whose advance in the current
//   font becomes the implicit width (and, unless the skin sizes the label
//   itself, its width) on every write and every font change, whatever the
//   text; so changing digits do not move the layout. The empty string gives
//   implicit width 0 until the next layout takes the text's width again.
// - `style` is kept and announced but draws nothing: the text stays plain and
//   only the bounding rectangle grows by 2 each way for a style other than
//   Normal (QtQuick's own growth).
// - With `clip` false, a text larger than the label is cut at its edges.
// - `paintedWidth`/`paintedHeight` are the implicit size.
// QML creates and owns it; GUI thread only.

#include <QString>

#include <private/qquicktext_p.h>

class ScalableTextPrivate;

class ScalableText : public QQuickText
{
    Q_OBJECT
    Q_PROPERTY(qreal paintedWidth READ paintedWidth NOTIFY paintedSizeChanged)
    Q_PROPERTY(qreal paintedHeight READ paintedHeight NOTIFY paintedSizeChanged)
    // Written by skins; reading gives the sample back (QML needs a reader).
    Q_PROPERTY(QString implicitWidthFromString READ implicitWidthFromString WRITE setImplicitWidthFromString)

public:
    explicit ScalableText(QQuickItem* parent = nullptr);
    ~ScalableText() override;

    qreal paintedWidth() const { return implicitWidth(); }
    qreal paintedHeight() const { return implicitHeight(); }

    QString implicitWidthFromString() const { return m_sample; }
    void setImplicitWidthFromString(const QString& sample);

Q_SIGNALS:
    void paintedSizeChanged();

protected:
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void applySample();

    Q_DECLARE_PRIVATE(ScalableText)
    QString m_sample;
    // The label's width is the sample's (set here, not by the skin).
    bool m_widthFromSample = false;
    bool m_settingWidth = false;
};
