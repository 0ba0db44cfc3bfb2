#pragma once
// Asks the user for a file to open and reports the choice as a signal, so a
// caller connects the answer to a slot instead of waiting for it.
//
//   auto* chooser = new ZorletFileDialog(this);
//   chooser->filter = tr("Playlist (*.m3u)");
//   connect(chooser, &ZorletFileDialog::finished, this, &Browser::loadNamedPlaylist);
//   chooser->getOpenFileName();          // returns at once
//
// finished() follows when the dialog closes, with the empty text when the
// user cancelled. The fields keep their values between runs. Deleting the
// object closes an open dialog without a signal. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

class QFileDialog;

class ZorletFileDialog : public QObject
{
    Q_OBJECT

public:
    explicit ZorletFileDialog(QObject* parent = nullptr);
    ~ZorletFileDialog() override;

    // Shows the open-file dialog over the active window. Refused, with a
    // warning, while this object's dialog is open or off the main thread.
    void getOpenFileName();
    bool isOpen() const { return !m_dialog.isNull(); }

    // The folder the dialog starts in.
    QString directory;
    // File types in Qt's filter syntax.
    QString filter;
    // The window title; empty for "Open File".
    QString caption;

signals:
    void finished(const QString& fileSelected);

private:
    void release();

    QPointer<QFileDialog> m_dialog;
};
