#pragma once
// A property wrapper for colours kept as text, as the colour scheme keeps
// them ("/Scheme/..."): the colour and its components are QML properties
// that read the text and write it back.
//
//   QObjColorProperty* c = root->getColorProperty("/Scheme/Background");
//   c->setGreen(128);        // "#ff0000" becomes "#ff8000"
//
// Text forms read: "#rrggbbaa" (alpha last), and what Qt's colour parser takes
// ("#rgb", "#rrggbb", SVG names). No value, a value that is not text, or a
// text neither form takes reads as red, the colour that shows the fault.
// Written back: "#rrggbb" for an opaque colour, "#rrggbbaa" otherwise, so an
// alpha set here survives the next read. Component writes are clamped.
// Made by the script root like QObjProperty, with the same threading: the
// colour changes and colorChanged() goes out only on the wrapper's thread.

#include "qml/QObjProperty.h"

#include <QColor>

class QObjColorProperty : public QObjProperty
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int red READ red WRITE setRed NOTIFY colorChanged)
    Q_PROPERTY(int green READ green WRITE setGreen NOTIFY colorChanged)
    Q_PROPERTY(int blue READ blue WRITE setBlue NOTIFY colorChanged)
    Q_PROPERTY(int hue READ hue WRITE setHue NOTIFY colorChanged)
    Q_PROPERTY(int saturation READ saturation WRITE setSaturation NOTIFY colorChanged)
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY colorChanged)
    Q_PROPERTY(int alpha READ alpha WRITE setAlpha NOTIFY colorChanged)

public:
    // The form QML uses when a skin declares the type: inert (red, writes
    // dropped), logged.
    explicit QObjColorProperty(QObject* parent = nullptr);
    QObjColorProperty(Property* property, QObject* parent);

    // A colour text: "#" and eight hex digits as red, green, blue, alpha;
    // anything else as Qt's colour names (invalid when it is none).
    static QColor parseColor(const QString& text);
    // The text written back for a colour.
    static QString colorText(const QColor& color);
    // The colour a wrapper of p reads now.
    static QColor colorOf(const Property* p);

    Q_INVOKABLE QColor getColor() const { return m_color; }
    QColor color() const { return m_color; }
    int red() const { return m_color.red(); }
    int green() const { return m_color.green(); }
    int blue() const { return m_color.blue(); }
    int hue() const { return m_color.hsvHue(); }
    int saturation() const { return m_color.hsvSaturation(); }
    int value() const { return m_color.value(); }
    int alpha() const { return m_color.alpha(); }

    void setColor(const QColor& color);
    void setRed(int red);
    void setGreen(int green);
    void setBlue(int blue);
    void setHue(int hue);
    void setSaturation(int saturation);
    void setValue(int value);
    void setAlpha(int alpha);

    // Re-reads the colour from the property.
    void updateColor();

signals:
    void colorChanged();

protected:
    void valueChanged() override;

private:
    void setHsva(int hue, int saturation, int value, int alpha);
    // Stores the colour, announces it and writes its text to the property.
    void write(const QColor& color);

    QColor m_color;
};
