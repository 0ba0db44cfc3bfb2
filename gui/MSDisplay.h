#pragma once
// The frame-time graph of a QML view: a top-level window that draws the
// view's last 1000 frame times as bars hanging from its top edge, one pixel
// wide and one pixel long per millisecond, the newest at the left.
//
//   auto* graph = new MSDisplay(view);   // the view deletes it
//   graph->show();
//
// The view owns it and asks it to repaint after every frame. Main thread only.

#include <QWidget>

class ZorletDeclarativeView;

class MSDisplay : public QWidget
{
public:
    explicit MSDisplay(const ZorletDeclarativeView* view);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ZorletDeclarativeView* const m_view;
};
