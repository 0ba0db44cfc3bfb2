/*
 * Builds plain Qt dialogs and shows them without blocking, through a factory that can be swapped
 * at run time; install() redirects what instance() answers, while chosenFile() is static and the
 * same for either.
 */
#include "qml/PlatformDialogFactory.h"
#include "qml/WindowRaising.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

namespace {

PlatformDialogFactory* installed = nullptr;

} // namespace

PlatformDialogFactory::~PlatformDialogFactory() = default;

QFileDialog* PlatformDialogFactory::createFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                                                     const QString& filter)
{
    return new QFileDialog(parent, caption, folder, filter);
}

QInputDialog* PlatformDialogFactory::createInputDialog(QWidget* parent, const QString& title)
{
    auto* dialog = new QInputDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setLabelText(QString());
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(QString());
    return dialog;
}

void PlatformDialogFactory::show(QDialog* dialog)
{
    // Closing deletes the dialog, so its answer has to be read while finished is being handled,
    // not later.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Set before show(), because a change of modality on a visible window waits until it is hidden
    // and shown again.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    raiseWindow(dialog);
    dialog->activateWindow();
}

PlatformDialogFactory& PlatformDialogFactory::instance()
{
    static PlatformDialogFactory builtIn;
    return installed ? *installed : builtIn;
}

void PlatformDialogFactory::install(PlatformDialogFactory* factory)
{
    installed = factory;
}

QString PlatformDialogFactory::chosenFile(QFileDialog* dialog, int result)
{
    // value(0) gives an empty string when nothing is selected, where first() needs an entry.
    return result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}
