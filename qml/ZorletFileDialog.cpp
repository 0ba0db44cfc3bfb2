/*
 * Runs one file dialog at a time without blocking and turns its end into a finished() signal. The
 * user's answer and the loss of the dialog both lead there, and release() cuts both connections,
 * so one run does not report twice.
 */
#include "qml/ZorletFileDialog.h"

#include "qml/PlatformDialogFactory.h"

#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QThread>

ZorletFileDialog::ZorletFileDialog(QObject* parent) : QObject(parent) {}

ZorletFileDialog::~ZorletFileDialog()
{
    if (QFileDialog* dialog = m_dialog) {
        // Disconnected first, or the delete below would run the destroyed handler and emit
        // finished() from an object being torn down.
        release();
        delete dialog;
    }
}

void ZorletFileDialog::getOpenFileName()
{
    static const char* signature = "ZorletFileDialog::getOpenFileName()";
    if (QThread::currentThread() != thread()) {
        qWarning().noquote() << "GUI:" << signature << "called from another thread; refused";
        return;
    }
    if (m_dialog) {
        qWarning().noquote() << "GUI:" << signature << "the dialog is already open; refused";
        return;
    }
    const QString title = caption.isEmpty() ? QCoreApplication::translate("ZorletGUI", "Open File") : caption;
    PlatformDialogFactory& factory = PlatformDialogFactory::instance();
    QFileDialog* dialog = factory.createFileDialog(QApplication::activeWindow(), title, directory, filter);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const QString chosen = PlatformDialogFactory::chosenFile(dialog, result);
        // Released before the signal, so that a slot may call getOpenFileName() again at once.
        release();
        emit finished(chosen);
    });
    // Its window went (and took the dialog along) before an answer: a cancel.
    connect(dialog, &QObject::destroyed, this, [this] {
        m_dialog = nullptr;
        emit finished(QString());
    });
    factory.show(dialog);
}

void ZorletFileDialog::release()
{
    if (m_dialog)
        disconnect(m_dialog, nullptr, this, nullptr);
    m_dialog = nullptr;
}
