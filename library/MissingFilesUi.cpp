/*
 * Builds the texts, keys and answer values of the missing-file boxes and the open-file dialog, so
 * an implementation of the interface only shows a box and hands back the value of the pressed
 * button. The functions keep no state. The second argument of tr tells translators what a key
 * does, since its name alone does not.
 */
#include "library/MissingFilesUi.h"

MissingFilesUi::Box MissingFilesUi::missingFilesBox()
{
    return {tr("Files not found"),
            tr("Cannot find one or more of the files used in this playlist. What would you like to do?"),
            {{tr("Ignore"), {tr("I", "This key is to ignore"), tr("ESC", "This key is to ignore")}, Ignore},
             {tr("Autoscan"), {tr("A", "This key is to autoscan")}, Autoscan},
             {tr("Manual"),
              {tr("M", "This key is to manual selection"), tr("RETURN", "This key is to manual selection"),
               tr("ENTER", "This key is to manual selection")},
              Manual}}};
}

MissingFilesUi::Box MissingFilesUi::fileFoundBox(const QString& foundPath, const QString& fileName)
{
    // The two-argument arg fills both places in one pass, so a "%1" or "%2" inside the found path
    // stays as it is.
    return {tr("File found"),
            tr("Found: %1. Would you like to use this file for %2?").arg(foundPath, fileName),
            {{tr("Yes"), {tr("ENTER", "This key is to use file")}, 1},
             {tr("No"), {tr("ESC", "This key is to continue search")}, 0}}};
}

MissingFilesUi::Box MissingFilesUi::fileNotFoundBox(const QString& fileName)
{
    return {tr("File not found"), tr("Cannot find %1.").arg(fileName),
            {{tr("OK"), {tr("ENTER", "This key is to close dialog.")}, 0}}};
}

QString MissingFilesUi::fileDialogTitle()
{
    return tr("Open Media File");
}

QString MissingFilesUi::fileDialogFilter(const QStringList& nameFilters)
{
    return tr("Media (%1)").arg(nameFilters.join(QLatin1Char(' ')));
}
