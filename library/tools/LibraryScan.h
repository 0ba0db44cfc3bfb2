#pragma once
// The scanning commands of vesklin-library: adding folders, analysing the
// library's tracks and reading changed tags again, each through a DataSpider
// as the browser runs them, with the progress shown on the terminal.

#include <QString>
#include <QStringList>

class DatabaseController;
class QTextStream;

extern const char* const kScanUsage;

bool isScanCommand(const QString& command);
// 0 on success, 1 on failure, 2 for wrong arguments.
int runScanCommand(const QString& command, const QStringList& args, DatabaseController& library, QTextStream& out);
