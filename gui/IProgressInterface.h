#pragma once
// Where start-up shows how far it got: the splash screen implements it, the
// application and the engine root call it between their steps.
//
//   progress->setProgress(0.45f, tr("Creating deck ... %1", "Splash screen progress message").arg(0));
//
// Main thread only. An implementation may process pending events to repaint.

#include <QString>

class IProgressInterface
{
public:
    virtual ~IProgressInterface() = default;
    // The text of the step that begins, alone.
    virtual void setStatusMsg(const QString& message) = 0;
    // fraction: 0 to 1; message: the translated text of the step that begins.
    // The one call the start-up makes.
    virtual void setProgress(float fraction, const QString& message) = 0;
    // The fraction alone.
    virtual void setProgressValue(float fraction) = 0;
};
