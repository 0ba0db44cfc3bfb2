#include "library/MissingFilesUi.h"

#include <QCoreApplication>

namespace {

QString browserText(const char* text, const char* comment = nullptr)
{
    return QCoreApplication::translate("Browser", text, comment);
}

} // namespace

MissingFilesUi::Box MissingFilesUi::missingFilesBox()
{
    const char* ignore = "This key is to ignore";
    const char* autoscan = "This key is to autoscan";
    const char* manual = "This key is to manual selection";
    return {browserText("Files not found"),
            browserText("Cannot find one or more of the files used in this playlist. What would you like to do?"),
            {{browserText("Ignore"), {browserText("I", ignore), browserText("ESC", ignore)}, Ignore},
             {browserText("Autoscan"), {browserText("A", autoscan)}, Autoscan},
             {browserText("Manual"), {browserText("M", manual), browserText("RETURN", manual), browserText("ENTER", manual)}, Manual}}};
}

MissingFilesUi::Box MissingFilesUi::fileFoundBox(const QString& foundPath, const QString& fileName)
{
    return {browserText("File found"),
            browserText("Found: %1. Would you like to use this file for %2?").arg(foundPath, fileName),
            {{browserText("Yes"), {browserText("ENTER", "This key is to use file")}, 1},
             {browserText("No"), {browserText("ESC", "This key is to continue search")}, 0}}};
}

MissingFilesUi::Box MissingFilesUi::fileNotFoundBox(const QString& fileName)
{
    return {browserText("File not found"), browserText("Cannot find %1.").arg(fileName),
            {{browserText("OK"), {browserText("ENTER", "This key is to close dialog.")}, 0}}};
}

QString MissingFilesUi::fileDialogTitle()
{
    return browserText("Open Media File");
}

QString MissingFilesUi::fileDialogFilter(const QStringList& nameFilters)
{
    return browserText("Media (%1)").arg(nameFilters.join(QLatin1Char(' ')));
}
