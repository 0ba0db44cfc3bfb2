/*
 * Loads the splash scene from the built-in resources and checks both directions of its link to the
 * host. While the scene is created it calls setup() with its size, which the host records;
 * afterwards the host changes its progress and the notify signal makes the scene resize its bar,
 * whose width is read back at once. Resources and QML types must be registered before the
 * component is loaded.
 */
#include "app/RegisterQmlTypes.h"
#include "resources/BuiltinResources.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopedPointer>

namespace {

// The host side the splash QML binds to: "progress", version() and setup().
class SplashHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float progress MEMBER progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMsg MEMBER statusMsg NOTIFY progressChanged)

public:
    float progress = 0.0f;
    QString statusMsg;
    // No real size is -1, so the comparison fails if the scene never calls setup().
    int setupWidth = -1;
    int setupHeight = -1;

    // Assigning the member from C++ notifies nobody; the signal must follow the assignment, since
    // the bindings read the value again when it arrives.
    void setProgress(float value)
    {
        progress = value;
        emit progressChanged();
    }

public slots:
    QString version() const { return QStringLiteral("1.0.0.0ca6d5c"); }
    void setup(int width, int height)
    {
        setupWidth = width;
        setupHeight = height;
    }

signals:
    void progressChanged();
};

// Depth first through the visual children, the item itself included. An item without a source
// gives an empty URL and is passed over; null means no match.
QQuickItem* findByImage(QQuickItem* item, const QString& source)
{
    if (item->property("source").toUrl().toString() == source)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findByImage(child, source))
            return found;
    return nullptr;
}

TEST(SplashScreenQmlTest, LoadsCallsSetupAndFillsTheBarWithTheProgress)
{
    ASSERT_TRUE(registerBuiltinResources());
    registerQmlTypes(); // the scene draws its texts with the program's own types
    QQmlEngine engine;
    SplashHost host;
    engine.rootContext()->setContextObject(&host);
    engine.rootContext()->setContextProperty(QStringLiteral("GUI"), &host);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    QScopedPointer<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(root.data());
    ASSERT_TRUE(item);
    EXPECT_EQ(host.setupWidth, int(item->width()));
    EXPECT_EQ(host.setupHeight, int(item->height()));

    QQuickItem* bar = findByImage(item, QStringLiteral("qrc:/Progress.png"));
    ASSERT_TRUE(bar);
    QQuickItem* track = bar->parentItem();
    const double inner = track->width() - 2 * track->property("barPadding").toDouble();
    // Progress beyond 1 must stop at the full inner width: 1.5 gives the same bar as 1.0.
    const struct { float progress; double fraction; } cases[] = {{0.0f, 0.0}, {0.5f, 0.5}, {1.0f, 1.0}, {1.5f, 1.0}};
    for (const auto& c : cases) {
        host.setProgress(c.progress);
        EXPECT_DOUBLE_EQ(bar->width(), inner * c.fraction) << c.progress;
    }
}

} // namespace

#include "SplashScreenQmlTest.moc"
