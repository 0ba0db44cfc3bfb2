/*
 * Restyles the classic widgets on top of Qt's "Windows" style: tool tips, menus, progress bars,
 * headers, splitters and scroll bars. A change of the skin selection starts a zero-interval timer,
 * whose event renders the skin's SVG files into cached pixmaps and asks every widget to repaint.
 * Until that first pass, and after a failed load, the pixmaps are null, so the drawing code tests
 * them before use. Tool-tip colours and font come from scheme properties, while the other parts
 * drawn here take their colours from the style option's palette. Scroll bars are painted from the
 * same rectangles that subControlRect reports to Qt, which keeps the picture and the mouse areas
 * together.
 */
#include "gui/ZorletStyle.h"

#include "qml/IScriptHost.h"
#include "qml/QObjColorProperty.h"
#include "qml/ZorletFontProperty.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "svg/QSvgRenderer.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

namespace {

// A negative value means "not determined yet"; dpiFactor() then fills it in on first use.
double g_dpiFactor = -1.0;

const QSize sortArrowSize(12, 12);
const QSize checkMarkSize(10, 10);

QPen outlinePen(const QColor& color)
{
    return QPen(QBrush(color), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// A copy with red, green and blue turned over, alpha kept.
QPixmap inverted(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return QPixmap();
    // ARGB32 holds colour that is not multiplied by alpha, so the channels can be turned over on
    // their own: black at alpha 128 becomes white at alpha 128.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    image.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(image);
}

} // namespace

double ZorletStyle::dpiFactor()
{
    // Read from the screen once and then kept, so a later change of the primary screen has no
    // effect. A screen with 144 logical dots per inch gives 144 / 96 = 1.5, and having no screen
    // gives 1.0.
    if (g_dpiFactor < 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        g_dpiFactor = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
    }
    return g_dpiFactor;
}

void ZorletStyle::setDpiFactor(double factor)
{
    g_dpiFactor = factor;
}

// The smallest scroll-bar handle is scaled here once, so setDpiFactor() has to be called before
// the style is built to influence it. Without a root the pointers taken from it stay null, and the
// methods that use them check for that.
ZorletStyle::ZorletStyle(ZorletScriptRoot* root)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))), m_root(root),
      m_map(root ? root->stateMap() : nullptr),
      m_selectSkin(m_map ? m_map->property("/GUI/SelectSkin") : nullptr),
      m_toolTipBackground(root ? root->getColorProperty(QStringLiteral("/Scheme/ToolTip/Background")) : nullptr),
      m_toolTipText(root ? root->getColorProperty(QStringLiteral("/Scheme/ToolTip/Font")) : nullptr),
      m_toolTipFont(root ? root->getPlatformFontProperty(QStringLiteral("/Scheme/Fonts/ToolTip")) : nullptr),
      m_renderer(new Zorlet::QSvgRenderer), m_sliderMinimum(int(SliderMinimumAt96Dpi * dpiFactor()))
{
    setObjectName(QStringLiteral("ZorletStyle"));
    if (m_selectSkin)
        m_selectSkin->addObserver(this);
    // The graphics come at the first pass of the event loop, also when the
    // skin selection has no value yet (the window makes it after the style).
    m_reloadTimer.start(0, this);
}

ZorletStyle::~ZorletStyle()
{
    // Observation ends before the timer is stopped, because a skin change arriving in between
    // would start the timer again.
    stopObserving();
    m_reloadTimer.stop();
}

QPixmap ZorletStyle::renderSvg(const QString& filePath, const QSize& size)
{
    if (!m_renderer->load(filePath)) {
        qWarning() << "GUI: ZorletStyle::renderSvg(const QString&, QSize) Failed to load SVG from:" << filePath;
        return QPixmap();
    }
    QPixmap pixmap(size);
    // A new QPixmap has undefined contents, so it must be cleared before the drawing goes on top;
    // otherwise stray pixels would show through the transparent parts.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    m_renderer->render(&painter);
    return pixmap;
}

void ZorletStyle::reloadSkinGraphics()
{
    IScriptHost* host = m_root ? m_root->host() : nullptr;
    const QString skin = host ? host->skinDirectory() : QString();
    const QDir svg(QDir(skin).filePath(QStringLiteral("Svg")));
    // A file that fails to load replaces the previous skin's pixmap with a null one, so the mark
    // is then left out instead of being shown in the old look.
    m_sortArrow = renderSvg(svg.filePath(QStringLiteral("Triangle.svg")), sortArrowSize);
    m_checkMark = renderSvg(svg.filePath(QStringLiteral("Checkmark.svg")), checkMarkSize);
    m_invertedCheckMark = inverted(m_checkMark);
    // update() only schedules a repaint, so the widgets are redrawn later from the event loop,
    // when all three pixmaps are in place.
    for (QWidget* widget : QApplication::allWidgets())
        widget->update();
}

void ZorletStyle::stateChanged(Property* property)
{
    if (property != m_selectSkin.get())
        return;
    // Deferred: the reload repaints every widget, which must not happen inside
    // the property change, and the timer lives on the main thread.
    if (QThread::currentThread() == thread())
        m_reloadTimer.start(0, this);
    else
        QMetaObject::invokeMethod(this, [this] { m_reloadTimer.start(0, this); }, Qt::QueuedConnection);
}

bool ZorletStyle::event(QEvent* event)
{
    // QProxyStyle::event() hands events to the base style, so without this branch the reload
    // timer's event would go there and timerEvent() below would not run.
    if (event->type() == QEvent::Timer) {
        timerEvent(static_cast<QTimerEvent*>(event));
        return true;
    }
    return QProxyStyle::event(event);
}

void ZorletStyle::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_reloadTimer.timerId()) {
        QProxyStyle::timerEvent(event);
        return;
    }
    // QBasicTimer repeats until it is stopped. At interval 0 it would reload the graphics on every
    // pass of the event loop. Starting it again while it is pending merges several skin changes
    // into one reload.
    m_reloadTimer.stop();
    reloadSkinGraphics();
}

QColor ZorletStyle::toolTipColor(QObjColorProperty* property) const
{
    return property ? property->color() : QColor(Qt::red);
}

void ZorletStyle::polish(QWidget* widget)
{
    // WA_Hover makes Qt repaint the widget as the mouse enters and leaves, which the brighter
    // scroll-bar handle in drawScrollBar depends on.
    if (qobject_cast<QScrollBar*>(widget) || qobject_cast<QSplitterHandle*>(widget))
        widget->setAttribute(Qt::WA_Hover);
    else if (auto* splitter = qobject_cast<QSplitter*>(widget))
        splitter->refresh();
    else if (widget && widget->inherits("QTipLabel")) {
        // QTipLabel is a private Qt class, hence the test by class name instead of a cast. Its
        // background is not set here but painted under PE_PanelTipLabel.
        QPalette palette = widget->palette();
        palette.setBrush(QPalette::All, QPalette::Text, QBrush(toolTipColor(m_toolTipText)));
        widget->setPalette(palette);
        if (m_toolTipFont)
            widget->setFont(m_toolTipFont->font());
    }
    QProxyStyle::polish(widget);
}

int ZorletStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return 17;
    case PM_ScrollBarSliderMin:
        return m_sliderMinimum;
    case PM_SplitterWidth:
        return 7;
    case PM_MenuPanelWidth:
        return 1;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ZorletStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    // Leaves out the light shadow that the Windows style draws behind disabled text.
    if (hint == SH_EtchDisabledText)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ZorletStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    switch (element) {
    case PE_FrameMenu:
        if (qobject_cast<const QMenu*>(widget)) {
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
                painter->save();
                QPen pen(option->palette.color(QPalette::Window));
                pen.setWidth(frame->lineWidth);
                painter->setPen(pen);
                painter->setBrush(Qt::NoBrush);
                // An outline drawn with a one-pixel pen covers one column more than the
                // rectangle's width, so a menu 100 pixels wide needs 99 here for its right edge to
                // stay inside.
                painter->drawRect(option->rect.adjusted(0, 0, -1, 0));
                painter->restore();
            }
            return;
        }
        break;
    case PE_PanelTipLabel: {
        // The pen, brush and antialiasing hint are the only painter state this case changes, and
        // they are put back by hand before it returns.
        const QPen pen = painter->pen();
        const QBrush brush = painter->brush();
        const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(toolTipColor(m_toolTipBackground));
        painter->drawRoundedRect(option->rect, 4, 4);
        painter->setRenderHint(QPainter::Antialiasing, antialiased);
        painter->setPen(pen);
        painter->setBrush(brush);
        return;
    }
    case PE_PanelMenu:
        // Returning without drawing keeps the base style from painting its own panel.
        return;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ZorletStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    switch (element) {
    case CE_ProgressBarGroove:
        return;
    case CE_ProgressBarContents:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
            // A busy bar (maximum = minimum) has no share to show.
            const qint64 range = qint64(bar->maximum) - bar->minimum;
            if (range <= 0)
                return;
            // Progress may lie outside the range; QProgressBar, for one, reports minimum - 1 after
            // a reset. Clamped, that draws an empty bar. With a range of 0 to 200, progress 50 and
            // a bar 300 pixels wide, the filled part is 300 * 50 / 200 = 75 pixels. The 64-bit
            // product cannot overflow as an int one could.
            const qint64 done = std::clamp<qint64>(qint64(bar->progress) - bar->minimum, 0, range);
            const int width = int(qint64(option->rect.width()) * done / range);
            painter->save();
            painter->setPen(Qt::NoPen);
            painter->setBrush(option->palette.color(QPalette::Highlight));
            painter->drawRect(QRect(option->rect.left(), option->rect.top(), width, option->rect.height()));
            painter->restore();
            return;
        }
        break;
    case CE_MenuItem:
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            // The base style draws a copy that claims to be unchecked, so that it paints the text
            // and highlight but no check mark of its own. The skin's mark is added afterwards,
            // judged by the original item.
            QStyleOptionMenuItem unchecked(*item);
            unchecked.checked = false;
            QProxyStyle::drawControl(element, &unchecked, painter, widget);
            if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
                const bool selected = item->state & State_Selected;
                // The highlighted row gets the mark as the skin drew it, the other rows the
                // colour-inverted one.
                const QPixmap& mark = selected ? m_checkMark : m_invertedCheckMark;
                if (!mark.isNull())
                    painter->drawPixmap(item->rect.left() + 4,
                                        item->rect.top() + (item->rect.height() - mark.height()) / 2, mark);
            }
            return;
        }
        break;
    case CE_Header:
        // drawHeader and drawHeaderSection use the result of this same cast without testing it, so
        // they may only be reached through a check like this one.
        if (qstyleoption_cast<const QStyleOptionHeader*>(option)) {
            drawHeader(option, painter, widget);
            return;
        }
        break;
    case CE_HeaderSection:
        if (qstyleoption_cast<const QStyleOptionHeader*>(option)) {
            drawHeaderSection(option, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ZorletStyle::drawHeader(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    QStyleOptionHeader centred(*header);
    centred.textAlignment = Qt::AlignCenter;
    const bool clipping = painter->hasClipping();
    // The dots from drawHeaderSection are centred on the section's edges and reach past them,
    // where a clip to the section would cut them off. The caller's clipping is switched on again
    // at the end.
    painter->setClipping(false);
    // Going through proxy() lets a style wrapped around this one take part; otherwise the call
    // comes back to drawControl and on to drawHeaderSection.
    proxy()->drawControl(CE_HeaderSection, &centred, painter, widget);
    const QRect label = subElementRect(SE_HeaderLabel, &centred, widget);
    if (label.isValid()) {
        QStyleOptionHeader labelOption(centred);
        labelOption.rect = label;
        proxy()->drawControl(CE_HeaderLabel, &labelOption, painter, widget);
    }
    if (header->sortIndicator != QStyleOptionHeader::None && !m_sortArrow.isNull()) {
        const QRect arrow = subElementRect(SE_HeaderArrow, option, widget);
        painter->save();
        // The origin moves to the arrow's centre so that the flip below mirrors it in place. An
        // arrow area taller than the pixmap pushes it down by the whole difference: for rows 4 to
        // 19 and a 12-pixel pixmap, y is 11 + (16 - 12) = 15.
        painter->translate((arrow.left() + arrow.right()) / 2,
                           (arrow.top() + arrow.bottom()) / 2 + (arrow.height() - m_sortArrow.height()));
        if (header->sortIndicator == QStyleOptionHeader::SortUp)
            painter->scale(1, -1);
        painter->drawPixmap(-m_sortArrow.width() / 2, -m_sortArrow.height() / 2, m_sortArrow);
        painter->restore();
    }
    painter->setClipping(clipping);
}

void ZorletStyle::drawHeaderSection(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    const bool first = header->position == QStyleOptionHeader::Beginning
                       || header->position == QStyleOptionHeader::OnlyOneSection;
    const bool last =
        header->position == QStyleOptionHeader::End || header->position == QStyleOptionHeader::OnlyOneSection;
    // Inner edges always get a dot. On the header's outer edges it appears only if the widget sets
    // the dynamic property to true, as an unset property reads as false; without a widget it is
    // drawn.
    const bool leftDot =
        !(first && widget && !widget->property("_zorlet_DrawLeftHeaderDelimiter").toBool());
    const bool rightDot =
        !(last && widget && !widget->property("_zorlet_DrawRightHeaderDelimiter").toBool());

    const QRect r = option->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // This fill also covers the half of the previous section's right dot that reaches in here,
    // which is why both neighbours draw a dot at their shared edge. A section ending at 99 has its
    // dot on 97 to 101, and the next one, starting at 100, paints over 100 and 101 before drawing
    // its own.
    painter->fillRect(r, option->palette.color(QPalette::Base));
    painter->setPen(outlinePen(option->palette.color(QPalette::Window)));
    painter->drawLine(r.left(), r.top(), r.right(), r.top());
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter->setPen(Qt::NoPen);
    painter->setBrush(option->palette.color(QPalette::WindowText));
    const int cy = (r.top() + r.bottom()) / 2;
    for (const auto& [draw, x] : {std::pair<bool, int>{leftDot, r.left()}, {rightDot, r.right()}})
        if (draw)
            painter->drawEllipse(QRect(QPoint(x - 2, cy - 2), QPoint(x + 2, cy + 2)));
    painter->restore();
}

void ZorletStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                     const QWidget* widget) const
{
    if (control != CC_ScrollBar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (qstyleoption_cast<const QStyleOptionSlider*>(option))
        drawScrollBar(option, painter, widget);
}

void ZorletStyle::drawScrollBar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(outlinePen(option->palette.color(QPalette::Window)));
    painter->setBrush(option->palette.color(QPalette::Base));
    painter->drawRect(option->rect);

    const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    // The handle is inset by 2 pixels along the bar and 4 across. At the bar thickness of 17 from
    // pixelMetric that leaves 17 - 8 = 9 pixels, so the radius below is 4.5 and the ends are fully
    // round.
    const QRect handle = horizontal ? slider.adjusted(2, 4, -2, -4) : slider.adjusted(4, 2, -4, -2);
    QColor colour = option->palette.color(QPalette::Button);
    if (option->activeSubControls & SC_ScrollBarSlider)
        colour = colour.lighter(150);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    const qreal radius = (horizontal ? handle.height() : handle.width()) / 2.0;
    painter->drawRoundedRect(handle, radius, radius);

    const int cx = (slider.left() + slider.right()) / 2;
    const int cy = (slider.top() + slider.bottom()) / 2;
    painter->setBrush(option->palette.color(QPalette::Base));
    painter->drawEllipse(QRect(QPoint(cx - 1, cy - 1), QPoint(cx + 1, cy + 1)));
    painter->restore();
}

QRect ZorletStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                  const QWidget* widget) const
{
    if (control != CC_ScrollBar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    // No arrow buttons: the groove is the whole bar.
    if (sub == SC_ScrollBarAddLine || sub == SC_ScrollBarSubLine)
        return QRect();
    if (!qstyleoption_cast<const QStyleOptionSlider*>(option))
        return QCommonStyle::subControlRect(control, option, sub, widget);
    return scrollBarRect(option, sub, widget);
}

QRect ZorletStyle::scrollBarRect(const QStyleOptionComplex* option, SubControl sub, const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? bar->rect.width() : bar->rect.height();
    // Computed in 64 bits because the distance between two int limits may not fit in an int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;

    qint64 sliderLength = length;
    if (range != 0) {
        const qint64 whole = range + bar->pageStep;
        // The handle takes the share of the bar that one page has of the whole content. For a
        // length of 300, a range of 0 to 900 and a page step of 100 that is 300 * 100 / 1000 = 30
        // pixels, before the minimum below is applied.
        sliderLength = whole > 0 ? qint64(length) * bar->pageStep / whole : length;
        const int minimum = proxy()->pixelMetric(PM_ScrollBarSliderMin, bar, widget);
        if (sliderLength < minimum || range >= (qint64(1) << 30))
            sliderLength = minimum;
    }
    // The minimum may be longer than a very short bar. The clamp keeps the handle within the bar,
    // and so the free travel, length - slider, from going negative for a bar of normal size.
    sliderLength = std::clamp<qint64>(sliderLength, 0, std::max(length, 0));
    const int slider = int(sliderLength);
    // Maps the position onto the free travel. With a 30-pixel handle on a 300-pixel bar, position
    // 450 of 900 gives 270 / 2 = 135: the handle covers 135 to 164, the page areas 0 to 134 and
    // 165 to 299.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - slider,
                                              bar->upsideDown);

    auto along = [&](int from, int to) {
        // Both ends are inclusive, so an area of no length arrives with to one below from. That
        // happens to the page area before a handle at 0, which asks for 0 to -1 and gets a null
        // rectangle.
        if (to < from)
            return QRect();
        return horizontal ? QRect(from, 0, to - from + 1, bar->rect.height())
                          : QRect(0, from, bar->rect.width(), to - from + 1);
    };
    QRect result;
    switch (sub) {
    case SC_ScrollBarSubPage:
        result = along(0, start - 1);
        break;
    case SC_ScrollBarSlider:
        result = along(start, start + slider - 1);
        break;
    case SC_ScrollBarAddPage:
        result = along(start + slider, length - 1);
        break;
    case SC_ScrollBarGroove:
        result = along(0, length - 1);
        break;
    default:
        break;
    }
    // Mirrors the result for right-to-left layouts: in a horizontal bar 300 pixels wide a handle
    // at 0 to 29 moves to 270 to 299. The parts of a vertical bar span its full width and stay
    // where they are.
    return visualRect(bar->direction, bar->rect, result);
}
