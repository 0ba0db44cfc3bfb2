#pragma once
// A focusable widget that takes no text, standing for whatever has the
// keyboard while the decks are played (the surface, a list): it notes the
// key presses it is given and the text they carry.
//
//   KeyTarget target;  target.show();  target.setFocus();
//   ...                EXPECT_TRUE(target.typed.isEmpty());   // the filter kept the keys

#include <QKeyEvent>
#include <QList>
#include <QString>
#include <QWidget>

class KeyTarget : public QWidget
{
public:
    KeyTarget() { setFocusPolicy(Qt::StrongFocus); }

    QList<int> keys;
    QString typed;

protected:
    // Before the widget's own handling, which takes Tab for moving the focus.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            keys.append(static_cast<QKeyEvent*>(event)->key());
            typed += static_cast<QKeyEvent*>(event)->text();
        }
        return QWidget::event(event);
    }
};
