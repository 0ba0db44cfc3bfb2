/*
 * Hosts a QML scene inside a widget, times its frames and shows two optional debug displays. The
 * window's frame signals lead through frameStarted and frameRendered to recordFrame, which
 * publishes the peak time to the script root and keeps recent times while the graph exists. Two
 * root properties switch the displays on and off through optChange and pipeDebugChange. Host and
 * root may be null; the methods that use them check first.
 */
#include "gui/ZorletDeclarativeView.h"

#include "gui/MSDisplay.h"
#include "gui/PipeDebugWindow.h"
#include "qml/QObjProperty.h"
#include "qml/ZorletScriptRoot.h"
#include "state/MeteredIdleStateMap.h"
#include "translators/StringTranslator.h"

#include <QDebug>
#include <QFocusEvent>
#include <QMetaObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>

ZorletDeclarativeView::ZorletDeclarativeView(ZorletScriptRoot* root, QWidget* host)
    : QQuickWidget(host), m_host(host), m_root(root), m_paintTimer(std::make_unique<HighPerformanceTimer>())
{
    // QQuickWidget renders on the GUI thread, so the frame signals arrive here directly.
    QQuickWindow* window = quickWindow();
    // This signal and the next both lead to frameStarted: whichever comes first opens the frame
    // and m_frameOpen makes the second do nothing, so synchronizing counts towards the time when
    // it happens.
    connect(window, &QQuickWindow::beforeSynchronizing, this, &ZorletDeclarativeView::frameStarted,
            Qt::DirectConnection);
    connect(window, &QQuickWindow::beforeRendering, this, &ZorletDeclarativeView::frameStarted,
            Qt::DirectConnection);
    connect(window, &QQuickWindow::afterRendering, this, &ZorletDeclarativeView::frameRendered,
            Qt::DirectConnection);

    if (root) {
        m_showGraph = root->getProperty(QStringLiteral("/Constants/ShowMSGraph"));
        m_showPipeMeter = root->getProperty(QStringLiteral("/Constants/ShowPipeMeterWindow"));
    }
    if (m_showGraph) {
        connect(m_showGraph, qOverload<>(&QObjProperty::translatorChanged), this, &ZorletDeclarativeView::optChange);
        // The signal only reports later changes, so the present value is applied once by hand.
        optChange();
    }
    if (m_showPipeMeter) {
        connect(m_showPipeMeter, qOverload<>(&QObjProperty::translatorChanged), this,
                &ZorletDeclarativeView::pipeDebugChange);
        pipeDebugChange();
    }

    QQmlContext* context = engine()->rootContext();
    context->setContextProperty(QStringLiteral("GUI"), host);
    context->setContextProperty(QStringLiteral("Widget"), this);
    context->setContextProperty(QStringLiteral("Window"), this);
}

ZorletDeclarativeView::~ZorletDeclarativeView()
{
    delete m_graph;
    m_graph = nullptr;
    delete m_pipeWindow;
    m_pipeWindow = nullptr;
}

void ZorletDeclarativeView::setFrameClock(const HighPerformanceTimer::Clock& clock)
{
    m_paintTimer = std::make_unique<HighPerformanceTimer>(QString(), clock);
    // A frame begun on the old timer has no start on the new one, so it is dropped, and a
    // frameRendered that still arrives for it is ignored.
    m_frameOpen = false;
}

bool ZorletDeclarativeView::isOn(const QObjProperty* option)
{
    Property* property = option ? option->property() : nullptr;
    // A missing option, property or text translator counts as off.
    vyr::ref_ptr<StringTranslator> text = property ? property->translator<StringTranslator>() : nullptr;
    return text && text->toBool();
}

void ZorletDeclarativeView::optChange()
{
    if (isOn(m_showGraph)) {
        // The option can signal a change while it stays on; the existing graph is then kept.
        if (!m_graph) {
            m_graph = new MSDisplay(this);
            m_graph->show();
        }
    } else {
        delete m_graph;
        m_graph = nullptr;
    }
}

void ZorletDeclarativeView::pipeDebugChange()
{
    if (!isOn(m_showPipeMeter)) {
        delete m_pipeWindow;
        m_pipeWindow = nullptr;
        return;
    }
    if (m_pipeWindow)
        return;
    vyr::ref_ptr<StateMap> map = m_root ? m_root->stateMap() : nullptr;
    auto* metered = dynamic_cast<MeteredIdleStateMap*>(map.get());
    if (!metered) {
        qDebug() << "GUI: ZorletDeclarativeView::pipeDebugChange(): this state map has no pipe meter to show";
        return;
    }
    m_pipeWindow = new PipeDebugWindow(metered->meter(), nullptr, metered);
    m_pipeWindow->show();
}

void ZorletDeclarativeView::moveWidget(int x, int y)
{
    if (!m_host)
        return;
    // The offsets are subtracted: a host at (100, 100) given (10, -5) goes to (90, 105).
    // QWidget::move is neither virtual nor a slot, so calling it through the QWidget pointer would
    // bypass a host's own version; the call by name reaches it.
    const QPoint to = m_host->pos() - QPoint(x, y);
    // A host with a move(int,int) slot of its own (a frameless, resizable
    // window) keeps its own rules for moves; any other is moved plainly.
    if (m_host->metaObject()->indexOfSlot("move(int,int)") >= 0)
        QMetaObject::invokeMethod(m_host, "move", Q_ARG(int, to.x()), Q_ARG(int, to.y()));
    else
        m_host->move(to);
}

void ZorletDeclarativeView::setMouseCursor(int shape)
{
    if (!m_host)
        return;
    // The bitmap and custom shapes need a picture a number cannot give.
    if (shape < 0 || shape > Qt::LastCursor) {
        qWarning() << "GUI: ZorletDeclarativeView::setMouseCursor(int): no cursor shape" << shape;
        return;
    }
    m_host->setCursor(Qt::CursorShape(shape));
}

void ZorletDeclarativeView::focusInEvent(QFocusEvent* event)
{
    event->accept();
    emit gotFocus();
    QQuickWidget::focusInEvent(event);
}

void ZorletDeclarativeView::focusOutEvent(QFocusEvent* event)
{
    event->accept();
    emit lostFocus();
    QQuickWidget::focusOutEvent(event);
}

void ZorletDeclarativeView::frameStarted()
{
    if (m_frameOpen)
        return;
    m_frameOpen = true;
    m_paintTimer->restart();
}

void ZorletDeclarativeView::frameRendered()
{
    if (!m_frameOpen)
        return;
    m_frameOpen = false;
    recordFrame(m_paintTimer->elapsed());
}

void ZorletDeclarativeView::recordFrame(double t)
{
    m_maxPaintTime = std::max(m_maxPaintTime, t);
    // The count is raised after this test, so the publishing frame leaves it at 1. With
    // PublishEvery at 10, nine more frames bring it to 10 and the tenth publishes the largest time
    // of those ten.
    if (m_paintCount == PublishEvery) {
        if (m_root)
            m_root->setDebugValue(QStringLiteral("RenderTime"), QString::number(m_maxPaintTime, 'g', 6));
        m_paintCount = 0;
        m_maxPaintTime = 0.0;
    }
    ++m_paintCount;
    if (m_graph) {
        // The newest time sits at index 0 and the oldest drops out: 5, 4, 3 with 6 arriving
        // becomes 6, 5, 4. The ranges overlap towards the end, so the copy has to run from the
        // back.
        std::move_backward(m_paintTimes.begin(), m_paintTimes.end() - 1, m_paintTimes.end());
        m_paintTimes[0] = float(t);
        m_graph->update();
    }
}
