/*
 * Hosts a QML scene in a child view and repaints it synchronously while start-up blocks the main
 * thread. The constructor exposes the splash to the scene and loads it; setup() then sizes,
 * centres and shows the window. setProgress() goes through both setters, whose signals update the
 * scene, then forces a frame. The stored progress also decides whether a click may hide the
 * window.
 */
#include "gui/DeclarativeSplashScreen.h"

#include "qml/WindowRaising.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWidget>
#include <QScreen>

#include <cmath>

DeclarativeSplashScreen::DeclarativeSplashScreen(const QUrl& source, QWidget* parent)
    : QSplashScreen(static_cast<QScreen*>(nullptr), QPixmap()), m_view(nullptr)
{
    // Passing the current flags keeps the splash a top-level window; setParent() with the parent
    // alone would embed it as a child widget.
    if (parent)
        setParent(parent, windowFlags());
    setAttribute(Qt::WA_DeleteOnClose);
    m_view = new QQuickWidget(this);
    // Must precede setSource(), which creates the scene and evaluates its bindings to GUI.
    m_view->rootContext()->setContextProperty(QStringLiteral("GUI"), this);
    qDebug() << "DeclarativeSplashScreen::DeclarativeSplashScreen(const QUrl&, QWidget*)"
             << "Path to QML" << source;
    m_view->setSource(source);
    if (m_view->status() == QQuickWidget::Error)
        for (const QQmlError& error : m_view->errors())
            qWarning().noquote() << "DeclarativeSplashScreen: error in" << source.toString() << error.toString();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

DeclarativeSplashScreen::~DeclarativeSplashScreen()
{
    // Deleted here so the scene goes while the members it binds to still exist.
    delete m_view;
}

QRect DeclarativeSplashScreen::availableArea() const
{
    QScreen* shown = screen();
    if (!shown)
        shown = QGuiApplication::primaryScreen();
    return shown ? shown->availableGeometry() : QRect();
}

void DeclarativeSplashScreen::setup(int w, int h)
{
    QRect area = availableArea();
    if (area.isEmpty())
        area = QRect(0, 0, w, h);
    // Half the spare width goes left: 1920 available and w = 600 give x = 660. The fallback area
    // leaves none, hence 0,0.
    const int x = area.left() + int((area.width() - w) / 2.0);
    const int y = area.top() + int((area.height() - h) / 2.0);
    setGeometry(x, y, w, h);
    show();
    raiseWindow(this);
    QCoreApplication::processEvents();
}

QString DeclarativeSplashScreen::version() const
{
    return QStringLiteral("1.0.0") + QLatin1Char('.') + QStringLiteral("0ca6d5c");
}

void DeclarativeSplashScreen::setStatusMsg(const QString& message)
{
    if (message == m_statusMsg)
        return;
    m_statusMsg = message;
    emit statusMsgChanged();
}

void DeclarativeSplashScreen::setProgressValue(float fraction)
{
    // Clamped before the comparison, so 1.3 after 1.0 is no change and emits nothing.
    float value = fraction;
    if (!(value > 0.0f)) // also NaN
        value = 0.0f;
    else if (value > 1.0f)
        value = 1.0f;
    if (value == m_progress)
        return;
    m_progress = value;
    emit progressChanged();
}

void DeclarativeSplashScreen::setProgress(float fraction, const QString& message)
{
    setProgressValue(fraction);
    setStatusMsg(message);
    qDebug().noquote() << "Startup:" << fraction << message;
    QCoreApplication::processEvents();
    // The view renders from a short timer, which a start-up that blocks the
    // main thread between steps would never let run: render and paint now,
    // so the user sees every step.
    if (isVisible()) {
        m_view->grabFramebuffer();
        m_view->repaint();
    }
}

void DeclarativeSplashScreen::mousePressEvent(QMouseEvent* event)
{
    // Until the start-up is complete a click must not hide the only sign
    // that the program is doing something.
    if (m_progress < 1.0f) {
        raiseWindow(this);
        return;
    }
    // The base class hides the window without closing it, so WA_DeleteOnClose does not act here.
    QSplashScreen::mousePressEvent(event);
}

void DeclarativeSplashScreen::drawContents(QPainter*)
{
    // All content comes from the QML scene.
}
