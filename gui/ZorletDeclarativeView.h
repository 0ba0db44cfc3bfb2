#pragma once
// The QML view of the main window and of every script dialog. Beyond a plain
// QQuickWidget it times every frame and publishes the slowest of each 50 to
// QML as the debug value "RenderTime"; it opens a graph of the last 1000
// frame times (MSDisplay) while the text of "/Constants/ShowMSGraph" reads
// as on; its QML context names the host widget "GUI" and the view "Widget"
// and "Window"; and QML may move the host window and set its mouse cursor.
//
//   auto* view = new ZorletDeclarativeView(root, window);   // window: the host
//   view->setSource(QUrl::fromLocalFile(skinFolder + "/main.qml"));
//
// A frame runs from the scene's synchronisation (or, when nothing needed a
// sync, from the start of its rendering) to the end of its rendering;
// QQuickWidget renders on the GUI thread, so the timing needs no lock. The
// host and the script root are not owned; the graph window is. Main thread
// only.

#include "state/HighPerformanceTimer.h"

#include <QPointer>
#include <QQuickWidget>

#include <array>
#include <memory>

class MSDisplay;
class PipeDebugWindow;
class QObjProperty;
class ZorletScriptRoot;

class ZorletDeclarativeView : public QQuickWidget
{
    Q_OBJECT

public:
    static constexpr int HistorySize = 1000;
    // Frames per publication of "RenderTime".
    static constexpr int PublishEvery = 50;

    ZorletDeclarativeView(ZorletScriptRoot* root, QWidget* host);
    ~ZorletDeclarativeView() override;

    // Frame times come from clock from now on (tests step it by hand); it
    // must outlive the view.
    void setFrameClock(const HighPerformanceTimer::Clock& clock);

    // Frame times in seconds, newest first; kept while the graph window is open.
    const std::array<float, HistorySize>& paintTimes() const { return m_paintTimes; }
    // The open graph window, or null.
    MSDisplay* graphWindow() const { return m_graph; }
    QWidget* host() const { return m_host; }
    // The pipe meter window while it is open.
    PipeDebugWindow* pipeWindow() const { return m_pipeWindow; }

signals:
    void gotFocus();
    void lostFocus();

public slots:
    // Opens or closes the graph window as "/Constants/ShowMSGraph" says.
    void optChange();
    // Opens or closes the pipe meter window as "/Constants/ShowPipeMeterWindow"
    // says; it needs a state map that can be metered (the host's metered map),
    // over any other nothing opens.
    void pipeDebugChange();
    // Moves the host window by (-x, -y): positive values move it left and up.
    void moveWidget(int x, int y);
    // Sets the host's cursor to the Qt::CursorShape numbered shape.
    void setMouseCursor(int shape);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void frameStarted();
    void frameRendered();
    // One frame of t seconds: the largest of the run, its publication, the history.
    void recordFrame(double t);
    static bool isOn(const QObjProperty* option);

    std::array<float, HistorySize> m_paintTimes{};
    QWidget* const m_host;
    const QPointer<ZorletScriptRoot> m_root;
    std::unique_ptr<HighPerformanceTimer> m_paintTimer;
    bool m_frameOpen = false;
    int m_paintCount = 0;
    double m_maxPaintTime = 0.0;
    MSDisplay* m_graph = nullptr;
    PipeDebugWindow* m_pipeWindow = nullptr;
    QPointer<QObjProperty> m_showGraph;
    QPointer<QObjProperty> m_showPipeMeter;
};
