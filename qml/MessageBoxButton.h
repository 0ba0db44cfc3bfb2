#pragma once
// One button of a message box: its label, the keys that choose it and the
// value the box ends with when it is chosen. The box fills in the shortcuts
// it makes for the keys; a new record has none.
//
//   QList<MessageBoxButton> buttons;
//   buttons << MessageBoxButton(tr("Yes"), {QKeySequence(Qt::Key_Y)}, 1)
//           << MessageBoxButton(tr("No"), {QKeySequence(Qt::Key_N)}, 0);
//   root->createMessageBox("Exclusive", title, question, buttons);
//
// A plain value, copied freely; the shortcuts belong to the box.

#include <QKeySequence>
#include <QList>
#include <QString>

class QShortcut;

class MessageBoxButton
{
public:
    MessageBoxButton(const QString& text, const QList<QKeySequence>& keys, int value)
        : text(text), keys(keys), value(value)
    {
    }

    QString text;
    QList<QKeySequence> keys;
    qint32 value;
    QList<QShortcut*> shortcuts;
};
