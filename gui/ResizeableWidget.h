#pragma once
// A frameless top-level window base that keeps its own window state:
// maximizing fills the available area of its screen (and refits when that
// area changes), moves never put the window above the area's top, and a
// minimized window that was maximized comes back maximized.
//
//   class Panel : public ResizeableWidget { ... };
//   Panel panel(nullptr, QSize(1280, 800));       // aspect of a saved geometry
//   panel.setRestoreGeometry(savedRect);          // off-screen: aspect-sized, centred
//   panel.setState(ResizeableWidget::Maximized);
//
// Edge resizing: the class computes the edge strips and the edge mask
// (hitTest), the cursor (updateCursor) and the new geometry (dragResize);
// a host wires them to its own mouse events:
//   press:   hitTest(e->x(), e->y()); if (edgeMask()) { setPressed(true); setPressPosition(e->globalPos()); }
//   move:    pressed() ? dragResize(e->globalX(), e->globalY()) : (hitTest(e->x(), e->y()), updateCursor());
//   release: setPressed(false);
// Main thread only.

#include <QBasicTimer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QScreen;

class ResizeableWidget : public QWidget
{
    Q_OBJECT

public:
    enum State { Undetermined = -1, Normal = 0, Minimized = 1, Maximized = 2, FullScreen = 3 };
    // Edge mask bits.
    enum Edge { LeftEdge = 1, TopEdge = 2, RightEdge = 4, BottomEdge = 8 };
    // 0 all edges, 1 top and bottom only, 2 left and right only.
    enum ResizeMode { AllEdges = 0, TopAndBottom = 1, LeftAndRight = 2 };

    ResizeableWidget(QWidget* parent, QSize aspectSize);
    ~ResizeableWidget() override;

    virtual void setGeometryIfChanged(const QRect& rect);
    virtual bool isNormalState() const { return m_state == Normal; }
    virtual bool isMinimizedState() const { return m_state == Minimized; }
    virtual bool isMaximizedState() const { return m_state == Maximized; }
    virtual bool isFullScreenState() const { return m_state == FullScreen; }

    int state() const { return m_state; }
    int previousState() const { return m_previousState; }
    // Leaves the current state for this one (1 minimized, 2 maximized,
    // 3 full screen, anything else normal); the same state does nothing.
    void setState(int state);

    QRect restoreGeometry() const { return m_restoreGeometry; }
    // A rectangle wholly on one screen is kept; any other becomes the aspect
    // size, fitted into the available area and centred in it.
    void setRestoreGeometry(const QRect& rect);
    QSize aspectSize() const { return m_aspectSize; }
    void setAspectSize(const QSize& size);
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int width);
    int resizeMode() const { return m_resizeMode; }
    void setResizeMode(int mode) { m_resizeMode = mode; }

    // Sets the edge mask for a point in widget coordinates.
    void hitTest(int x, int y);
    int edgeMask() const { return m_edgeMask; }
    // The cursor for the edge mask.
    void updateCursor();
    // Resizes along the masked edges by the mouse's distance from the press
    // position, which then moves to the mouse.
    void dragResize(int globalX, int globalY);
    void setPressPosition(const QPoint& globalPosition) { m_pressPosition = globalPosition; }
    QPoint pressPosition() const { return m_pressPosition; }
    void setPressed(bool pressed) { m_pressed = pressed; }
    bool pressed() const { return m_pressed; }
    bool isInside() const { return m_inside; }
    QRect leftStrip() const { return m_leftStrip; }
    QRect rightStrip() const { return m_rightStrip; }
    QRect topStrip() const { return m_topStrip; }
    QRect bottomStrip() const { return m_bottomStrip; }

    using QWidget::move;

public slots:
    // Ignored while maximized or full screen.
    virtual void move(int x, int y);
    virtual void showNormal();
    virtual void showMinimized();
    virtual void showMaximized();
    virtual void showFullScreen();
    // Refits a maximized window when screenNumber is the screen it is on.
    void fitToDesktop(int screenNumber);

protected:
    // The available area of the screen that shows this widget.
    virtual QRect availableArea() const;
    // The screens' list position of the screen that shows this widget.
    int screenNumber() const;

    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void watchScreen(QScreen* screen);
    void updateStrips();

    QSize m_aspectSize;
    QRect m_restoreGeometry;
    int m_borderWidth = 20;
    int m_edgeMask = 0;
    QRect m_leftStrip, m_rightStrip, m_topStrip, m_bottomStrip;
    QPoint m_pressPosition;
    bool m_pressed = false;
    bool m_inside = false;
    QBasicTimer m_timer;
    int m_state = Undetermined;
    int m_previousState = Undetermined;
    int m_resizeMode = AllEdges;
    bool m_ownGeometryChange = false;
};
