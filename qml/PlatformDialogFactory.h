#pragma once
// Makes and shows the desktop's file, folder and text-input dialogs that
// scripts and the library ask for. They are shown application-modal and
// never run an event loop of their own: the caller keeps the dialog and
// takes its answer from QDialog::finished, so idle, controllers and timers
// run on while the user chooses.
//
//   QFileDialog* dialog = PlatformDialogFactory::instance().createFileDialog(nullptr, caption, folder, filter);
//   connect(dialog, &QDialog::finished, this, [=](int result) { ... dialog->selectedFiles() ... });
//   PlatformDialogFactory::instance().show(dialog);
//
// Tests install a factory of their own that notes the dialogs it shows and
// answers or cancels them. Main thread only.

#include <QString>

class QDialog;
class QFileDialog;
class QInputDialog;
class QWidget;

class PlatformDialogFactory
{
public:
    PlatformDialogFactory() = default;
    PlatformDialogFactory(const PlatformDialogFactory&) = delete;
    PlatformDialogFactory& operator=(const PlatformDialogFactory&) = delete;
    virtual ~PlatformDialogFactory();

    // A new hidden file dialog; the caller sets its mode.
    virtual QFileDialog* createFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                                          const QString& filter);
    // A new hidden one-line text dialog with an empty label and text.
    virtual QInputDialog* createInputDialog(QWidget* parent, const QString& title);
    // Shows a dialog made here: application-modal, deleted once closed,
    // returning at once.
    virtual void show(QDialog* dialog);

    // The factory in use: the installed one, else the built-in one.
    static PlatformDialogFactory& instance();
    // Replaces the factory in use; null brings back the built-in one. The
    // caller keeps ownership and uninstalls it before deleting it.
    static void install(PlatformDialogFactory* factory);

    // The chosen path of a file dialog that finished with result; empty when
    // it was cancelled.
    static QString chosenFile(QFileDialog* dialog, int result);
};
