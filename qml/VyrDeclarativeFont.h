#pragma once
// An invisible QML item ("VYRFont") that builds a font from separate
// properties, for text items to take:
//
//   VYRFont { id: big; weight: Font.Bold; pointSizeF: 12 }
//   ScalableText { font: big.font }
//
// Point sizes are scaled by 96 / the desktop's physical horizontal resolution,
// so a size a skin writes gives the same pixel size on every screen; reading
// pointSizeF gives the scaled size. Every accepted write emits fontChanged(),
// also when the value is the same. Writes no font can take (a size that is
// not a positive finite number, a weight outside 0..99, an unknown
// capitalization, a spacing that is not finite) are refused with a warning.
// QML creates and owns it; it lives on the GUI thread.

#include <QFont>
#include <QQuickItem>

class VyrDeclarativeFont : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QFont font READ font NOTIFY fontChanged)
    Q_PROPERTY(float pointSizeF READ pointSizeF WRITE setPointSizeF NOTIFY fontChanged)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY fontChanged)
    Q_PROPERTY(QString family READ family WRITE setFamily NOTIFY fontChanged)
    Q_PROPERTY(qreal letterSpacing READ letterSpacing WRITE setLetterSpacing NOTIFY fontChanged)
    Q_PROPERTY(int capitalization READ capitalization WRITE setCapitalization NOTIFY fontChanged)

public:
    explicit VyrDeclarativeFont(QQuickItem* parent = nullptr);

    // Fixes the resolution the scale is computed from for items made after the
    // call (0 returns to the screen's own); for screens that report none and
    // for tests.
    static void setDesktopDpiOverride(qreal dpi);

    QFont font() const { return m_font; }
    float pointSizeF() const { return float(m_font.pointSizeF()); }
    int weight() const { return m_font.weight(); }
    QString family() const { return m_font.family(); }
    qreal letterSpacing() const { return m_font.letterSpacing(); }
    int capitalization() const { return int(m_font.capitalization()); }
    float scale() const { return m_scale; }

    void setPointSizeF(float size);
    void setWeight(int weight);
    void setFamily(const QString& family);
    void setLetterSpacing(qreal spacing);
    void setCapitalization(int capitalization);

signals:
    void fontChanged();

private:
    QFont m_font;
    const float m_scale;
};
