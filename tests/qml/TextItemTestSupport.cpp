/*
 * Drives a QML view with synthetic input and measures the pictures it draws. Key and mouse events
 * go straight to the harness's view through QApplication::sendEvent, and each of them is followed
 * by a round of event processing, so a caller sees the items' reaction when the helper returns. A
 * view has to be shown before it can take focus, and an item needs focus before typed keys reach
 * it. The picture helpers are separate from that: they work on a QImage alone, converted to RGB32
 * first so that pixel reads have one format.
 */
#include "TextItemTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQuickWidget>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace textitems {

void showView(QmlHarness& h, int width, int height)
{
    h.view()->resize(width, height);
    h.view()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(h.view()));
    QmlHarness::processEvents();
}

void focusItem(QmlHarness& h, QQuickItem* item)
{
    h.view()->activateWindow();
    h.view()->setFocus();
    item->forceActiveFocus();
    QmlHarness::processEvents();
    // Keys are sent to the view, not to the item, so without active focus later typing would land
    // elsewhere; checking here puts the failure where it starts.
    EXPECT_TRUE(item->hasActiveFocus());
}

void typeKey(QmlHarness& h, Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(h.view(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(h.view(), &release);
    QmlHarness::processEvents();
}

void typeText(QmlHarness& h, const QString& text)
{
    for (const QChar c : text) {
        // '7' has digitValue 7 and becomes Qt::Key_7. A letter gets Key_unknown, so its text alone
        // tells the receiver what was typed.
        const Qt::Key key = c.isDigit() ? Qt::Key(Qt::Key_0 + c.digitValue())
                            : c == '.'  ? Qt::Key_Period
                            : c == ','  ? Qt::Key_Comma
                                        : Qt::Key_unknown;
        typeKey(h, key, QString(c));
    }
}

void sendMouse(QmlHarness& h, QQuickItem* item, QEvent::Type type, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    // The centre in scene coordinates doubles as the position within the view; toPoint rounds it
    // to whole pixels for the global position only.
    const QPointF local = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QMouseEvent event(type, local, h.view()->mapToGlobal(local.toPoint()), button, buttons, modifiers);
    QApplication::sendEvent(h.view(), &event);
    QmlHarness::processEvents();
}

void click(QmlHarness& h, QQuickItem* item, Qt::KeyboardModifiers modifiers)
{
    // The buttons argument is the state after the event: left is down after the press, nothing is
    // down after the release.
    sendMouse(h, item, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, modifiers);
    sendMouse(h, item, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, modifiers);
}

void doubleClick(QmlHarness& h, QQuickItem* item, Qt::KeyboardModifiers modifiers)
{
    click(h, item, modifiers);
    sendMouse(h, item, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, modifiers);
    sendMouse(h, item, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, modifiers);
}

QImage grabFrame(QmlHarness& h)
{
    QmlHarness::processEvents();
    return h.view()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

QImage boxDownsample(const QImage& image)
{
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    // Integer division drops an odd last column or row: 5x3 becomes 2x1.
    QImage out(src.width() / 2, src.height() / 2, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb c = src.pixel(2 * x + dx, 2 * y + dy);
                    r += qRed(c);
                    g += qGreen(c);
                    b += qBlue(c);
                }
            }
            // Adding 2 rounds to nearest: a sum of 10 gives 3, a sum of 9 gives 2, and the largest
            // sum, 1020, gives 255.
            out.setPixel(x, y, qRgb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4));
        }
    }
    return out;
}

double shareOfDetailedInkBlocks(const QImage& image)
{
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    int inked = 0;
    int detailed = 0;
    for (int y = 0; y + 1 < src.height(); y += 2) {
        for (int x = 0; x + 1 < src.width(); x += 2) {
            const QRgb c[4] = {src.pixel(x, y), src.pixel(x + 1, y), src.pixel(x, y + 1), src.pixel(x + 1, y + 1)};
            bool ink = false;
            int spread = 0;
            for (const QRgb p : c) {
                ink |= std::min({qRed(p), qGreen(p), qBlue(p)}) < 255 - 32;
                // Spread is the distance from the block's first pixel, not between the extremes:
                // grays 100, 90, 112 and 100 give 12, not 22.
                spread = std::max({spread, std::abs(qGray(p) - qGray(c[0]))});
            }
            if (!ink)
                continue;
            ++inked;
            if (spread > 16)
                ++detailed;
        }
    }
    // A blank picture has no ink blocks and yields 0 instead of a division by zero.
    return inked ? double(detailed) / inked : 0.0;
}


double shareOfEdgeInk(const QImage& image)
{
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    qint64 ink = 0;
    qint64 edge = 0;
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            const int gray = qGray(src.pixel(x, y));
            if (gray >= 255 - 32)
                continue;
            ++ink;
            // Grays below 48 are the solid body of a glyph; 209 to 222 still count as ink but not
            // as edge.
            if (gray >= 48 && gray <= 208)
                ++edge;
        }
    }
    return ink ? double(edge) / ink : 0.0;
}

} // namespace textitems
