/*
 * Fills the message box's QML with its texts and buttons and turns a key press into the value of
 * its button. The constructor publishes the context properties, adds the shortcuts and then loads
 * the QML; returnValue() later finds the button by the shortcut that sent the signal.
 */
#include "gui/DeclarativeMessageBox.h"

#include "state/StateMap.h"

#include <QDebug>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QShortcut>
#include <QStringList>
#include <QVariantList>

DeclarativeMessageBox::DeclarativeMessageBox(QWidget* parent, ZorletScriptRoot* root, StateMap* map,
                                             const QString& qmlFile, const QString& type, const QString& title,
                                             const QString& message, const QList<MessageBoxButton>& buttons)
    : DeclarativeDialog(parent, root, qmlFile, true, title, nullptr, false), m_buttons(buttons), m_type(type),
      m_map(map)
{
    QQmlContext* context = view()->engine()->rootContext();
    context->setContextProperty(QStringLiteral("Type"), type);
    context->setContextProperty(QStringLiteral("Message"), message);
    context->setContextProperty(QStringLiteral("ButtonNumber"), m_buttons.size());
    QStringList labels;
    QVariantList values;
    // Works on the member's records by reference, not on the parameter, because returnValue()
    // searches these for the shortcut.
    for (MessageBoxButton& button : m_buttons) {
        // The caller's records may carry another box's shortcuts.
        button.shortcuts.clear();
        // Both lists must keep the same order: Yes and No give the values 1 and 0.
        labels << button.text;
        values << button.value;
        addButtonShortcuts(button);
    }
    context->setContextProperty(QStringLiteral("ButtonTextList"), labels);
    context->setContextProperty(QStringLiteral("ButtonValueList"), values);
    // Loaded last, so that the QML finds its context properties set from the start.
    loadSource();
    qDebug() << "MessageBox" << title << message;
}

DeclarativeMessageBox::~DeclarativeMessageBox()
{
    m_map = nullptr;
}

void DeclarativeMessageBox::returnValue()
{
    const QObject* from = sender();
    if (!from)
        return;
    for (const MessageBoxButton& button : qAsConst(m_buttons))
        for (const QShortcut* shortcut : button.shortcuts)
            if (shortcut == from) {
                // Closing deletes the box, so the search ends here and m_buttons is not touched
                // again.
                done(button.value);
                return;
            }
}
