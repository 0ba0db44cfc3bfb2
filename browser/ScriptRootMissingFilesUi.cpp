/*
 * Turns the missing-file questions into script-root message boxes and a file chooser. The three
 * box questions share show, which converts the neutral box description into the dialog's buttons.
 * The calls report whether a dialog came up; the answer itself arrives later through the callback.
 */
#include "browser/ScriptRootMissingFilesUi.h"

#include "qml/DeclarativeDialog.h"
#include "qml/MessageBoxButton.h"
#include "qml/ZorletFileDialog.h"
#include "qml/ZorletScriptRoot.h"

ScriptRootMissingFilesUi::ScriptRootMissingFilesUi(ZorletScriptRoot* root) : m_root(root) {}

bool ScriptRootMissingFilesUi::show(const Box& box, std::function<void(int)> answered)
{
    // The guarded pointer turns null once the script root is destroyed.
    if (!m_root)
        return false;
    QList<MessageBoxButton> buttons;
    for (const Button& button : box.buttons) {
        QList<QKeySequence> keys;
        for (const QString& key : button.keys)
            keys << QKeySequence::fromString(key);
        buttons << MessageBoxButton(button.label, keys, button.value);
    }
    DeclarativeDialog* dialog = m_root->createMessageBox(QStringLiteral("Default"), box.title, box.message, buttons);
    if (!dialog)
        return false;
    // With the dialog as context, the connection and its copy of the callback go away together
    // with the dialog.
    if (answered)
        QObject::connect(dialog, &QDialog::finished, dialog, [answered](int result) { answered(result); });
    return true;
}

bool ScriptRootMissingFilesUi::ask(std::function<void(int)> answered)
{
    return show(missingFilesBox(), std::move(answered));
}

bool ScriptRootMissingFilesUi::offerFile(const QString& foundPath, const QString& fileName,
                                         std::function<void(int)> answered)
{
    return show(fileFoundBox(foundPath, fileName), std::move(answered));
}

void ScriptRootMissingFilesUi::tellNotFound(const QString& fileName)
{
    // The empty callback means no connection is made, as nobody waits for this answer.
    show(fileNotFoundBox(fileName), {});
}

bool ScriptRootMissingFilesUi::pickFile(const QString& directory, const QStringList& nameFilters,
                                        std::function<void(const QString&)> picked)
{
    if (!m_root)
        return false;
    auto* chooser = new ZorletFileDialog(m_root);
    chooser->directory = directory;
    chooser->filter = fileDialogFilter(nameFilters);
    chooser->caption = fileDialogTitle();
    QObject::connect(chooser, &ZorletFileDialog::finished, chooser, [chooser, picked](const QString& file) {
        // Deletion is deferred because this runs inside the chooser's own signal.
        chooser->deleteLater();
        if (picked)
            picked(file);
    });
    chooser->getOpenFileName();
    // If nothing opened, the handler above cannot be counted on to free the chooser, so it is
    // deleted here.
    if (!chooser->isOpen()) {
        delete chooser;
        return false;
    }
    return true;
}
