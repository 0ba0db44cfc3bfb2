// The picture of a QML item for a drag: asked for ahead, ready once the
// window has rendered it, and the plain text until then.
#include "qml/QuickItemSnapshot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

namespace {

const char* const DragItemQml = "import QtQuick 2.0\n"
                                "Rectangle { property string text; width: 120; height: 20; color: '#ff0000'\n"
                                "  Text { text: parent.text } }";

std::unique_ptr<QQuickItem> makeItem(QQmlEngine& engine)
{
    // The component may go at the end of this function; the item lives on, owned by the caller.
    // The engine must outlive it, so the tests declare the engine first. A failed creation gives
    // null.
    QQmlComponent component(&engine);
    component.setData(DragItemQml, QUrl());
    return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(component.create()));
}

TEST(QuickItemSnapshotTest, WithoutAShownWindowTheTextStandsIn)
{
    QQmlEngine engine;
    auto item = makeItem(engine);
    ASSERT_TRUE(item);
    QuickItemSnapshot snapshot;
    // The item is in no window, so nothing can render it, yet its text property is set at once.
    snapshot.request(item.get(), "/music/a.mp3");
    EXPECT_EQ(item->property("text").toString(), "/music/a.mp3");
    EXPECT_FALSE(snapshot.isReady("/music/a.mp3"));
    const QImage plain = snapshot.pixmap("/music/a.mp3").toImage();
    EXPECT_EQ(plain.size(), QSize(120, 20));
    EXPECT_EQ(qAlpha(plain.pixel(0, 0)), 0); // transparent around the text
    EXPECT_FALSE(QuickItemSnapshot::plainText("x", QSize()).isNull());
}

TEST(QuickItemSnapshotTest, PictureOfAShownItemArrivesLater)
{
    QQmlEngine engine;
    auto item = makeItem(engine);
    ASSERT_TRUE(item);
    QQuickWindow window;
    window.resize(200, 100);
    // Sets only the visual parent; the unique_ptr still owns the item.
    item->setParentItem(window.contentItem());
    window.show();
    QuickItemSnapshot snapshot;
    QSignalSpy ready(&snapshot, &QuickItemSnapshot::ready);
    snapshot.request(item.get(), "/music/b.mp3");
    QElapsedTimer clock;
    clock.start();
    // Rendering needs the event loop to turn, so the wait pumps events in slices of up to 50 ms
    // and gives up after 20 seconds.
    while (ready.isEmpty() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(ready.count(), 1);
    EXPECT_TRUE(snapshot.isReady("/music/b.mp3"));
    EXPECT_FALSE(snapshot.isReady("/music/c.mp3"));
    const QImage picture = snapshot.pixmap("/music/b.mp3").toImage();
    ASSERT_FALSE(picture.isNull());
    // The bottom right corner lies away from the text, which starts at the top left.
    EXPECT_EQ(QColor(picture.pixel(picture.width() - 1, picture.height() - 1)), QColor("#ff0000"));
    // The window was declared later and is destroyed first, so the item leaves its scene before
    // that.
    item->setParentItem(nullptr);
}

} // namespace
