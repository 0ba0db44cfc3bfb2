#pragma once
// Input and pictures for the text item tests: events sent to the harness's
// view as the window system sends them, and frames grabbed from it.

#include "tests/support/PictureDifference.h"
#include "QmlTestHarness.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QString>

#include <memory>

namespace textitems {

// Shows the view at this size and waits until it has been exposed.
void showView(QmlHarness& h, int width, int height);

// Gives the item the keyboard (the view and the item take focus).
void focusItem(QmlHarness& h, QQuickItem* item);

// One key press and release carrying this text (as a keyboard without an
// input method sends it: a whole character, a surrogate pair included).
void typeKey(QmlHarness& h, Qt::Key key, const QString& text = QString(),
             Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Each character of text as one key (no surrogate pairs in it).
void typeText(QmlHarness& h, const QString& text);

// A mouse event at the centre of item, delivered to the view.
void sendMouse(QmlHarness& h, QQuickItem* item, QEvent::Type type, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void click(QmlHarness& h, QQuickItem* item, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A double-click as a widget window delivers it: press, release, double-click
// (the window system's second press is folded into it), release.
void doubleClick(QmlHarness& h, QQuickItem* item, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The view's frame as the screen shows it (device pixels, opaque).
QImage grabFrame(QmlHarness& h);

// Each 2x2 block averaged into one pixel.
QImage boxDownsample(const QImage& image);
// Of the 2x2 blocks holding ink (a channel more than 32 levels from white),
// the share whose four pixels are not alike: 0 for a picture magnified by
// pixel repetition, high for glyphs drawn at the finer resolution.
double shareOfDetailedInkBlocks(const QImage& image);
// Of the ink pixels, the share of mid-tones (the glyphs' antialiased edges):
// an edge is about one pixel wide at any resolution when glyphs are drawn
// there, twice as wide when a picture is magnified smoothly.
double shareOfEdgeInk(const QImage& image);

} // namespace textitems
