#pragma once
// The widget style of the classic Qt widgets inside the QML interface (the
// library browser's tables, headers, scroll bars, splitters, context menus
// and tool tips): flat shapes in each widget's palette colours, the skin's
// sort arrow and check mark ("Svg/Triangle.svg", "Svg/Checkmark.svg", drawn
// again whenever "/GUI/SelectSkin" changes) and tool tips in the colour
// scheme's colours and font. Everything else is Qt's "Windows" style.
//
//   auto* style = new ZorletStyle(scriptRoot);   // owned by the main window
//   browserTable->setStyle(style);
//
// Main thread only; the skin selection may change on any thread, the reload
// then runs from the main thread's event loop.

#include "state/Property.h"

#include <QBasicTimer>
#include <QPixmap>
#include <QProxyStyle>

#include <memory>

class StateMap;
class QObjColorProperty;
class ZorletFontProperty;
class ZorletScriptRoot;

namespace Zorlet {
class QSvgRenderer;
}

class ZorletStyle : public QProxyStyle, public Property::Observer
{
    Q_OBJECT

public:
    explicit ZorletStyle(ZorletScriptRoot* root);
    ~ZorletStyle() override;

    // The shortest scroll-bar slider at 96 dpi, scaled by the screen's DPI.
    static constexpr int SliderMinimumAt96Dpi = 24;
    // The screen's logical DPI / 96, measured once per process; a test may
    // set it (a value below 0 measures again at the next construction).
    static double dpiFactor();
    static void setDpiFactor(double factor);

    // The SVG file drawn into a transparent pixmap of the size; a null
    // pixmap (with a warning) when it cannot be loaded.
    QPixmap renderSvg(const QString& filePath, const QSize& size);
    // Draws the skin's graphics again and repaints every widget.
    void reloadSkinGraphics();

    QPixmap sortArrow() const { return m_sortArrow; }
    QPixmap checkMark() const { return m_checkMark; }
    QPixmap invertedCheckMark() const { return m_invertedCheckMark; }

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    void stateChanged(Property* property) override;

protected:
    // QProxyStyle hands every event to its base style; the reload timer's
    // are this style's own.
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void drawHeader(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawHeaderSection(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawScrollBar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    QRect scrollBarRect(const QStyleOptionComplex* option, SubControl sub, const QWidget* widget) const;
    QColor toolTipColor(QObjColorProperty* property) const;

    ZorletScriptRoot* m_root;
    vyr::ref_ptr<StateMap> m_map;
    vyr::ref_ptr<Property> m_selectSkin;
    QObjColorProperty* m_toolTipBackground;
    QObjColorProperty* m_toolTipText;
    ZorletFontProperty* m_toolTipFont;
    std::unique_ptr<Zorlet::QSvgRenderer> m_renderer;
    QBasicTimer m_reloadTimer;
    QPixmap m_sortArrow;
    QPixmap m_checkMark;
    QPixmap m_invertedCheckMark;
    int m_sliderMinimum;
};
