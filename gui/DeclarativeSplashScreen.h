#pragma once
// The start-up window: a small frameless window whose content is a QML
// scene with a progress bar and the version, and the progress sink of the
// start-up. Every step is shown, written to the log as "Startup: ..." and
// painted before the start-up goes on.
//
//   auto* splash = new DeclarativeSplashScreen(QUrl("qrc:/SplashScreen.qml"));
//   splash->setProgress(0.1f, tr("Creating Host"));
//   ...
//   splash->close();          // deletes itself
//
// The scene sees the splash as the context property "GUI": "progress",
// "statusMsg", version() and setup(width, height), which the scene calls when
// it is complete to place and show the window. Main thread only.

#include "gui/IProgressInterface.h"

#include <QSplashScreen>
#include <QString>
#include <QUrl>

class QQuickWidget;

class DeclarativeSplashScreen : public QSplashScreen, public IProgressInterface
{
    Q_OBJECT
    Q_PROPERTY(QString statusMsg READ statusMsg WRITE setStatusMsg NOTIFY statusMsgChanged)
    Q_PROPERTY(float progress READ progress WRITE setProgressValue NOTIFY progressChanged)

public:
    explicit DeclarativeSplashScreen(const QUrl& source, QWidget* parent = nullptr);
    ~DeclarativeSplashScreen() override;

    QString statusMsg() const { return m_statusMsg; }
    float progress() const { return m_progress; }

    void setStatusMsg(const QString& message) override;
    void setProgress(float fraction, const QString& message) override;
    void setProgressValue(float fraction) override;

    QQuickWidget* view() const { return m_view; }

public slots:
    void setup(int w, int h);
    QString version() const;

signals:
    void statusMsgChanged();
    void progressChanged();

protected:
    // The available area of the screen that holds the splash.
    virtual QRect availableArea() const;
    void mousePressEvent(QMouseEvent* event) override;
    void drawContents(QPainter* painter) override;

private:
    QQuickWidget* m_view;
    QString m_statusMsg;
    float m_progress = 0.0f;
};
