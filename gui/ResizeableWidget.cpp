/*
 * Keeps a frameless window's state, geometry and edge-resize data in its own fields. setState
 * records the new and the previous state and then calls the matching show slot, which stores or
 * applies a geometry; event() follows state changes that come from outside and brings the record
 * back in line. Geometry set by the show slots, refits and drags goes through
 * setGeometryIfChanged, whose flag marks the next move event as the widget's own. For edge
 * resizing, hitTest turns a point into a mask, and updateCursor and dragResize work from that
 * mask, so hitTest has to run before them.
 */
#include "gui/ResizeableWidget.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

namespace {

// The window states Qt reports, without the activation flag.
Qt::WindowStates reportedState(const QWidget* widget)
{
    return widget->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

} // namespace

// The restore rectangle starts out invalid (width and height -1), so showNormal leaves the
// geometry alone until one is stored or set.
ResizeableWidget::ResizeableWidget(QWidget* parent, QSize aspectSize)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_aspectSize(aspectSize), m_restoreGeometry(0, 0, -1, -1)
{
    setMouseTracking(false);
    // A maximized window follows its screen's work area, and a screen that
    // comes or goes can move it to another one.
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watchScreen(screen);
            fitToDesktop(screenNumber());
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) {
            // Qt moves the window off the removed screen after this signal.
            QMetaObject::invokeMethod(this, [this] { fitToDesktop(screenNumber()); }, Qt::QueuedConnection);
        });
    }
    updateStrips();
}

ResizeableWidget::~ResizeableWidget()
{
    m_timer.stop();
}

void ResizeableWidget::watchScreen(QScreen* screen)
{
    // The index is looked up when the signal fires, not when it is connected, because positions in
    // the list shift as screens come and go.
    auto refit = [this, screen] { fitToDesktop(int(QGuiApplication::screens().indexOf(screen))); };
    connect(screen, &QScreen::availableGeometryChanged, this, refit);
    connect(screen, &QScreen::geometryChanged, this, refit);
}

QRect ResizeableWidget::availableArea() const
{
    QScreen* shown = screen();
    if (!shown)
        shown = QGuiApplication::primaryScreen();
    return shown ? shown->availableGeometry() : QRect();
}

int ResizeableWidget::screenNumber() const
{
    return int(QGuiApplication::screens().indexOf(screen()));
}

void ResizeableWidget::setGeometryIfChanged(const QRect& rect)
{
    if (rect == geometry())
        return;
    // Set before the call because the move event can arrive while setGeometry is still running;
    // event() clears it.
    m_ownGeometryChange = true;
    QWidget::setGeometry(rect);
}

void ResizeableWidget::setState(int state)
{
    if (state == m_state)
        return;
    // Both fields are written before the slot runs: the slot compares m_state to see that the
    // change was made, and reads m_previousState to decide whether the current geometry is worth
    // storing.
    m_previousState = m_state;
    m_state = state;
    switch (state) {
    case Minimized: showMinimized(); break;
    case Maximized: showMaximized(); break;
    case FullScreen: showFullScreen(); break;
    default: showNormal(); break;
    }
}

void ResizeableWidget::move(int x, int y)
{
    if (m_state == Maximized || m_state == FullScreen)
        return;
    const int top = availableArea().top();
    // With the area's top at 30, a request for y = 10 ends at 30. A window already above the top
    // is put on it whatever y was asked for.
    if (this->y() < top || y < top)
        QWidget::move(x, top);
    else
        QWidget::move(x, y);
}

// Each show slot called directly first enters its state through setState,
// which calls it again, so the state always says what the window shows.
void ResizeableWidget::showNormal()
{
    if (m_state != Normal) {
        setState(Normal);
        return;
    }
    // Zero also covers this class's own Maximized, which is only a geometry, so leaving it means
    // applying the stored rectangle by hand. Otherwise Qt holds the state and QWidget::showNormal
    // undoes it.
    if (!reportedState(this)) {
        if (m_restoreGeometry.isValid())
            setGeometryIfChanged(m_restoreGeometry);
        if (!isVisible())
            show();
    } else {
        QWidget::showNormal();
    }
}

void ResizeableWidget::showMinimized()
{
    if (m_state != Minimized) {
        setState(Minimized);
        return;
    }
    QWidget::showMinimized();
}

void ResizeableWidget::showMaximized()
{
    if (m_state != Maximized) {
        setState(Maximized);
        return;
    }
    // The geometry being left is worth returning to unless it was the full
    // screen (or nothing was shown yet).
    if (m_previousState != FullScreen && m_previousState != Undetermined)
        m_restoreGeometry = geometry();
    setGeometryIfChanged(availableArea());
    if (!isVisible())
        show();
}

void ResizeableWidget::showFullScreen()
{
    if (m_state != FullScreen) {
        setState(FullScreen);
        return;
    }
    // Coming from Maximized, geometry() is the work area, so the rectangle stored before
    // maximizing is kept instead.
    if (m_previousState != Maximized && m_previousState != Undetermined)
        m_restoreGeometry = geometry();
    QWidget::showFullScreen();
}

void ResizeableWidget::fitToDesktop(int screen)
{
    if (m_state != Maximized || screen < 0 || screen != screenNumber())
        return;
    setGeometryIfChanged(QGuiApplication::screens().at(screen)->availableGeometry());
}

void ResizeableWidget::setRestoreGeometry(const QRect& rect)
{
    if (rect.isValid()) {
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen->geometry().contains(rect)) {
                m_restoreGeometry = rect;
                return;
            }
    }
    // Reached for an invalid rectangle or one that no single screen holds. The size is cut first
    // by height, then by width, to 30 pixels short of the area but not below the minimum. Example
    // without minimums: 1280x800 in a 1024x728 area has ratio 1.6; the height becomes 698 and the
    // width 1116, still too wide, so the width becomes 994 and the height 621, placed 15 and 53
    // pixels from the area's left and top.
    const QRect area = availableArea();
    QSize size = m_aspectSize.isValid() && !m_aspectSize.isEmpty() ? m_aspectSize : this->size();
    const double ratio = size.height() > 0 ? double(size.width()) / size.height() : 1.0;
    int width = size.width();
    int height = size.height();
    if (height > area.height()) {
        height = area.height() - 30 > minimumHeight() ? area.height() - 30 : minimumHeight();
        width = std::max(int(height * ratio), minimumWidth());
    }
    if (width > area.width()) {
        width = area.width() - 30 > minimumWidth() ? area.width() - 30 : minimumWidth();
        height = std::max(int(width / ratio), minimumHeight());
    }
    const int left = area.left() + int((area.width() - width) * 0.5);
    const int top = area.top() + int((area.height() - height) * 0.5);
    m_restoreGeometry = QRect(left, top, width, height);
}

void ResizeableWidget::setAspectSize(const QSize& size)
{
    if (size.width() > 0 && size.height() > 0)
        m_aspectSize = size;
}

void ResizeableWidget::setBorderWidth(int width)
{
    if (width < 0)
        return;
    m_borderWidth = width;
    updateStrips();
}

void ResizeableWidget::updateStrips()
{
    const int b = m_borderWidth;
    const int w = width();
    const int h = height();
    // A QRect built from two points includes both, hence the -1 terms: a border of 20 in a window
    // 300 wide covers columns 0 to 19 and 280 to 299. A border of 0 gives empty strips that no
    // point hits.
    m_leftStrip = QRect(QPoint(0, 0), QPoint(b - 1, h - 1));
    m_rightStrip = QRect(QPoint(w - b, 0), QPoint(w - 1, h - 1));
    m_topStrip = QRect(QPoint(0, 0), QPoint(w - 1, b - 1));
    m_bottomStrip = QRect(QPoint(0, h - b), QPoint(w - 1, h - 1));
}

void ResizeableWidget::hitTest(int x, int y)
{
    const QPoint point(x, y);
    int mask = 0;
    if (m_resizeMode != TopAndBottom) {
        if (m_leftStrip.contains(point))
            mask |= LeftEdge;
        if (m_rightStrip.contains(point))
            mask |= RightEdge;
    }
    if (m_resizeMode != LeftAndRight) {
        if (m_topStrip.contains(point))
            mask |= TopEdge;
        if (m_bottomStrip.contains(point))
            mask |= BottomEdge;
    }
    m_edgeMask = mask;
}

void ResizeableWidget::updateCursor()
{
    if (m_edgeMask != 0)
        m_timer.start(100, this);
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners are compared as whole masks first; the single-bit tests below would match them too
    // and show a straight arrow.
    if (m_edgeMask == (LeftEdge | TopEdge) || m_edgeMask == (RightEdge | BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (m_edgeMask == (RightEdge | TopEdge) || m_edgeMask == (LeftEdge | BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (m_edgeMask & (LeftEdge | RightEdge))
        shape = Qt::SizeHorCursor;
    else if (m_edgeMask & (TopEdge | BottomEdge))
        shape = Qt::SizeVerCursor;
    setCursor(shape);
}

void ResizeableWidget::dragResize(int globalX, int globalY)
{
    const int dx = globalX - m_pressPosition.x();
    const int dy = globalY - m_pressPosition.y();
    int px = x();
    int py = y();
    int w = width();
    int h = height();
    const int minW = minimumWidth();
    const int minH = minimumHeight();
    if (m_edgeMask & LeftEdge) {
        // The right border is the fixed one, so position and width change together. With x 100,
        // width 300 and a drag of 30 the window becomes x 130, width 270; a minimum width of 280
        // turns that into x 120, width 280, both ending at 400. At minimum width the edge waits
        // until the mouse is back at or beyond it.
        const int right = px + w;
        if (w > minW || px >= globalX) {
            px += dx;
            w -= dx;
        }
        if (w < minW) {
            w = minW;
            px = right - w;
        }
    }
    if (m_edgeMask & TopEdge) {
        const int bottom = py + h;
        if (h > minH || py >= globalY) {
            py += dy;
            h -= dy;
        }
        if (h < minH) {
            h = minH;
            py = bottom - h;
        }
        const int top = availableArea().top();
        if (py < top) {
            h -= top - py;
            py = top;
        }
    }
    if ((m_edgeMask & RightEdge) && (w > minW || px + w < globalX))
        w += dx;
    if ((m_edgeMask & BottomEdge) && (h > minH || py + h < globalY))
        h += dy;
    setGeometryIfChanged(QRect(px, py, w, h));
    // The next step measures from here: the geometry already holds this one.
    m_pressPosition = QPoint(globalX, globalY);
}

bool ResizeableWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        if (!m_pressed)
            m_inside = true;
        break;
    case QEvent::Leave:
        // While the button is held the mouse may outrun the border; hover state and edge mask stay
        // frozen so that the drag keeps its edges.
        if (!m_pressed) {
            m_inside = false;
            m_edgeMask = 0;
            updateCursor();
            m_timer.stop();
        }
        break;
    case QEvent::Move:
        if (m_ownGeometryChange) {
            // Cleared first, because the correction below sets it again for the move event it
            // causes.
            m_ownGeometryChange = false;
            const QRect area = availableArea();
            if (static_cast<QMoveEvent*>(event)->pos() != QPoint(0, 0) && m_state == Maximized
                && geometry() != area)
                setGeometryIfChanged(area);
        }
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates reported = reportedState(this);
        if (!reported) {
            if (m_state == Minimized && m_previousState == Maximized) {
                // Back from the task bar: maximized again over the same
                // geometry to restore later.
                const QRect restore = m_restoreGeometry;
                // With Minimized as the previous state, showMaximized stores the present geometry;
                // the saved copy put back afterwards keeps the rectangle from before maximizing.
                m_previousState = m_state;
                m_state = Maximized;
                showMaximized();
                m_restoreGeometry = restore;
            } else if (m_state == Minimized || m_state == FullScreen) {
                // Qt no longer reports the state it showed. A maximized
                // state is this widget's own (a geometry), never reported.
                m_previousState = m_state;
                m_state = Normal;
            }
        } else if ((reported & Qt::WindowMinimized) && m_state != Minimized) {
            // Minimized from outside, for example by the task bar: only the record changes, since
            // Qt has already done the work.
            m_previousState = m_state;
            m_state = Minimized;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void ResizeableWidget::timerEvent(QTimerEvent* event)
{
    QObject::timerEvent(event);
}

void ResizeableWidget::resizeEvent(QResizeEvent* event)
{
    updateStrips();
    QWidget::resizeEvent(event);
}
