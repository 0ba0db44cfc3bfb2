#pragma once
// What every command-line tool over the library does first: the program's
// own settings names, only warnings and worse on stderr (the library's
// workers narrate every task at debug level), its value types registered.

#include "library/LibraryMetaTypes.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

namespace librarytool {

inline void warningsOnly(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

inline void setUp()
{
    QCoreApplication::setOrganizationName(QStringLiteral("BRUSEC"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesklin"));
    qInstallMessageHandler(warningsOnly);
    registerLibraryMetaTypes();
}

} // namespace librarytool
