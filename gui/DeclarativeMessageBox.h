#pragma once
// A question or notice to the user in the skin's own look: a modal dialog
// over the skin's message-box QML (by default "MessageBox.qml") that closes
// with the value of the button chosen.
//
//   auto* box = new DeclarativeMessageBox(nullptr, root, map, file, "Exclusive", tr("Warning"),
//                                         question, buttons);
//   connect(box, &QDialog::finished, filter, &ActionFilter::resendState);
//   box->show();
//
// Its QML sees "Type", "Message", "ButtonNumber", "ButtonTextList" (labels in
// button order) and "ButtonValueList" (their values in the same order); a
// mouse click on button i ends the box with Dialog.done(ButtonValueList[i]).
// Each key of a button is a window shortcut that ends it with that button's
// value. Closing deletes the box. Made only through the script root, on the
// main thread.

#include "qml/DeclarativeDialog.h"
#include "qml/ZorletScriptRoot.h"
#include "qml/MessageBoxButton.h"
#include "state/refcounted.h"

#include <QList>
#include <QString>

class StateMap;

class DeclarativeMessageBox : public DeclarativeDialog
{
    Q_OBJECT

public:
    DeclarativeMessageBox(QWidget* parent, ZorletScriptRoot* root, StateMap* map, const QString& qmlFile,
                          const QString& type, const QString& title, const QString& message,
                          const QList<MessageBoxButton>& buttons);
    ~DeclarativeMessageBox() override;

    QList<MessageBoxButton> buttons() const { return m_buttons; }
    QString type() const { return m_type; }

public slots:
    // Ends the box with the value of the button whose shortcut sent the
    // signal; any other sender does nothing.
    void returnValue() override;

protected slots:
    void disableKeyHandler() {}
    void enableKeyHandler() {}

private:
    QList<MessageBoxButton> m_buttons;
    QString m_type;
    vyr::ref_ptr<StateMap> m_map;
};
