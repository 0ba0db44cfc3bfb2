#pragma once
// Small text helpers shared by the assignment editors' choice lists and
// typed-in numbers.

#include <QString>
#include <QStringList>

namespace AssignmentText {

// "first" .. "last" as decimal texts.
inline QStringList numbers(int first, int last)
{
    QStringList list;
    for (int i = first; i <= last; ++i)
        list << QString::number(i);
    return list;
}

// A decimal integer, or false.
inline bool parseDecimal(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok;
}

} // namespace AssignmentText
