#pragma once
// The kind of iterator that lists a folder of "vfs:" names for Qt's folder
// listing; vyrVfsIndex makes the concrete one. Qt owns and deletes it.

#include <private/qabstractfileengine_p.h>

class vyrVfsFileDirIterator : public QAbstractFileEngineIterator
{
public:
    vyrVfsFileDirIterator(QDir::Filters filters, const QStringList& nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters)
    {
    }
};
