#include "gui/MSDisplay.h"

#include "gui/ZorletDeclarativeView.h"

#include <QPainter>

#include <algorithm>

MSDisplay::MSDisplay(const ZorletDeclarativeView* view) : QWidget(nullptr), m_view(view)
{
    setWindowTitle(QStringLiteral("Zorlet - MS Graph"));
    setGeometry(50, 50, 1000, 200);
}

void MSDisplay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    const auto& times = m_view->paintTimes();
    // Bars past the window are cut off anyway; the bound keeps the length an int.
    for (int i = 0; i < ZorletDeclarativeView::HistorySize; ++i)
        painter.drawLine(i, 0, i, int(std::min(times[size_t(i)], 1.0e6f) * 1000.0f));
}
