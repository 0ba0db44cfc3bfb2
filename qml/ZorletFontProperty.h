#pragma once
// A font kept as text in a property (the scheme fonts "/Scheme/Fonts/<Name>_win"),
// shown to QML as a QFont that follows the property.
//
//   ZorletFontProperty* f = root->getFontProperty("/Scheme/Fonts/Title_win");
//   // QML: font: Zorlet.getFontProperty("/Scheme/Fonts/Title_win").font
//
// Text form: Qt's ten-field font description, optionally followed by the
// stretch factor (0 to 1000) as an eleventh field. A property without a text
// value gives Qt's default font.
// The script root makes one per property and keeps it; a skin may declare a
// "FontProperty" itself, which has no property and keeps the default font.
// Threads: the property may change on any thread; the font changes and
// fontChanged() goes out only on the object's thread.

#include "qml/GuiThreadRelay.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QFont>
#include <QObject>

class ZorletFontProperty : public QObject, public Property::Observer
{
    Q_OBJECT
    Q_PROPERTY(QFont font READ font NOTIFY fontChanged)

public:
    explicit ZorletFontProperty(QObject* parent = nullptr);
    ZorletFontProperty(Property* property, QObject* parent);
    ~ZorletFontProperty() override;

    // The font of a description text; the default font where Qt's reader
    // refuses the description.
    static QFont parseFont(const QString& text);

    QFont font() const { return m_font; }
    Property* property() const { return m_property.get(); }
    // Re-reads the font from the property.
    void updateFont();

    // Property::Observer
    void stateChanged(Property* property) override;

signals:
    void fontChanged();

private slots:
    void _applyPending();

private:
    vyr::ref_ptr<Property> m_property;
    QFont m_font;
    GuiThreadRelay m_relay;
};
