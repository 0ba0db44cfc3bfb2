/*
 * Loads small scenes from a container into a real window and checks what is shown after start-up,
 * a new choice, a reload and a QML error. A test calls start, then choose, which sets the index of
 * the skin list, and then waitForView, which runs the event loop. An accepted change takes the
 * view away at once and builds the next one from the loop, so a test has to wait before it touches
 * the scene. Scenes made by namedScene carry their name in objectName and in a debug value, which
 * shows what was built and when.
 */
#include "GuiTestSupport.h"

#include "gui/ZorletDeclarativeView.h"
#include "qml/ZorletScriptRoot.h"
#include "translators/StringListTranslator.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QRegularExpression>

namespace {

// A scene that says its name through the debug value "built" once made.
QByteArray namedScene(const char* name, const QByteArray& extra = QByteArray())
{
    // The closing brace is added after extra, so the extra text becomes part of the root
    // rectangle.
    return QByteArray("import QtQuick 2.0\nRectangle {\n    objectName: \"") + name
           + "\"\n    width: 100; height: 100\n    Component.onCompleted: Zorlet.setDebugValue(\"built\", objectName)\n"
           + extra + "}\n";
}

QByteArray pngBytes(QSize size, QColor colour)
{
    // A new QImage has undefined pixels until it is filled.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into bytes and keeps a pointer to it, so bytes is declared first
    // and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class SkinLoadingTest : public GuiTest
{
protected:
    // Settings a test wants read at start-up must be stored before this call. A failed assertion
    // leaves this function but not the test that called it.
    void start(const QMap<QString, QByteArray>& files)
    {
        ASSERT_TRUE(skins.addContainer("skins.vfsb", files));
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
        gui->init();
        gui->loadZorletUI();
        ASSERT_NE(gui->view(), nullptr);
        select = map->property("/GUI/SelectSkin")->translator<StringListTranslator>();
        ASSERT_TRUE(select);
    }
    void TearDown() override
    {
        // The window was built on the map of the base fixture, so it goes before the base cleans
        // up.
        gui.reset();
        GuiTest::TearDown();
    }

    void choose(const QString& skin)
    {
        // The index is looked up by name because the position depends on which skins the container
        // holds. An unknown name gives -1 and stops here, before the selection is touched.
        const int index = int(select->entries().indexOf(skin));
        ASSERT_GE(index, 0) << skin.toStdString();
        select->setIndex(index);
    }
    // Runs the loop until the window shows a view again.
    bool waitForView() { return runUntil([this] { return gui->view() != nullptr; }); }
    QString rootName() const
    {
        // With no view, or a view whose scene failed to load, the name is empty, so this may be
        // called at any point of a change.
        QQuickItem* root = gui->view() ? gui->view()->rootObject() : nullptr;
        return root ? root->objectName() : QString();
    }

    std::unique_ptr<ZorletGUI> gui;
    vyr::ref_ptr<StringListTranslator> select;
};

TEST_F(SkinLoadingTest, StartUpShowsMainQmlOfTheSavedSkinAndLogsTheTimeToReady)
{
    // Capturing begins before start, or the messages of the start-up would be missed.
    LogCapture log;
    QSettings().setValue("Skin", "Other");
    start({{"Skins/Default/main.qml", namedScene("Default")}, {"Skins/Other/main.qml", namedScene("Other")}});
    EXPECT_EQ(gui->currentQmlFile(), "/vfs:/Skins/Other/main.qml");
    EXPECT_EQ(gui->view()->status(), QQuickWidget::Ready);
    EXPECT_EQ(rootName(), "Other");
    // Scenes reach the program through the name Zorlet, which must stand for this window's own
    // script root.
    EXPECT_EQ(gui->view()->rootContext()->contextProperty("Zorlet").value<QObject*>(), gui->scriptRoot());
    EXPECT_EQ(gui->view()->resizeMode(), QQuickWidget::SizeRootObjectToView);
    EXPECT_EQ(gui->declarativeView(), gui->view());
    EXPECT_EQ(select->index(), 1);
    EXPECT_EQ(log.of(QtDebugMsg).filter("ms after the main window was constructed").size(), 1);
}

TEST_F(SkinLoadingTest, ChoosingSkinsReloadsOnlyWhatChanges)
{
    start({{"Skins/Default/main.qml", namedScene("Default")}, {"Skins/Other/main.qml", namedScene("Other")}});
    // The current skin starts empty: the first choice reloads, even the skin in use.
    QPointer<ZorletDeclarativeView> first = gui->view();
    choose("Default");
    // The old view is no longer offered as soon as the choice is made, while the new one needs the
    // event loop.
    EXPECT_EQ(gui->view(), nullptr);
    ASSERT_TRUE(waitForView());
    // A QPointer turns null when its object is destroyed, so this shows that the old view was
    // deleted and not just hidden.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(rootName(), "Default");

    QPointer<ZorletDeclarativeView> second = gui->view();
    // Choosing the skin in use a second time must do nothing. Events are processed first so that a
    // queued reload would show as a different view.
    choose("Default");
    QCoreApplication::processEvents();
    EXPECT_EQ(gui->view(), second.data());

    // Another skin: the old scene is gone before the new one is built.
    QStringList order;
    QObject listening; // ends both connections before order goes
    QObject::connect(second->rootObject(), &QObject::destroyed, &listening, [&] { order << "old destroyed"; });
    // The new scene sets "built" when it is completed, so this entry marks the end of its
    // construction.
    QObject::connect(gui->scriptRoot(), &ZorletScriptRoot::debugValueChanged, &listening,
                     [&] { order << "built " + gui->scriptRoot()->debugValue("built"); });
    choose("Other");
    ASSERT_TRUE(waitForView());
    EXPECT_EQ(order, QStringList({"old destroyed", "built Other"}));
    EXPECT_EQ(gui->currentQmlFile(), "/vfs:/Skins/Other/main.qml");
    EXPECT_EQ(QSettings().value("Skin").toString(), "Other");
    // isVisibleTo asks about the view relative to the window, so the result does not depend on the
    // window itself being on screen.
    EXPECT_TRUE(gui->view()->isVisibleTo(gui.get()));
}

TEST_F(SkinLoadingTest, ReloadAlwaysBuildsANewView)
{
    start({{"Skins/Default/main.qml", namedScene("Default")}});
    QPointer<ZorletDeclarativeView> before = gui->view();
    // Here no choice changes, yet the view is replaced, unlike when the current skin is chosen
    // again.
    gui->reloadQML();
    EXPECT_EQ(gui->view(), nullptr);
    ASSERT_TRUE(waitForView());
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(rootName(), "Default");
}

TEST_F(SkinLoadingTest, SkinWithoutMainQmlOrNotListedIsRefusedAndTheChoiceReturns)
{
    QSettings().setValue("Skin", "Default");
    // Broken is a folder under Skins without a main.qml: it is listed and can be chosen, but it
    // cannot be loaded. Outside can be loaded but is not under Skins.
    start({{"Skins/Broken/other.qml", namedScene("Broken")},
           {"Skins/Default/main.qml", namedScene("Default")},
           {"Outside/main.qml", namedScene("Outside")}});
    ZorletDeclarativeView* view = gui->view();
    LogCapture log;

    choose("Broken");
    // The event loop has not run since the choice, so the refusal and the return to Default happen
    // within setIndex itself.
    EXPECT_EQ(select->string(), "Default");
    EXPECT_EQ(QSettings().value("Skin").toString(), "Default");

    // QML may rewrite the entries; a name that is no skin folder is refused too.
    select->setEntries({"Default", "../Outside"});
    choose("../Outside");
    EXPECT_EQ(select->string(), "Default");

    // Reloads are carried out from the event loop, so it runs once before the view is compared
    // with the one from the start.
    QCoreApplication::processEvents();
    EXPECT_EQ(gui->view(), view);
    EXPECT_EQ(rootName(), "Default");
    const QStringList warnings = log.of(QtWarningMsg);
    // Each refusal has its own warning: the first is for Broken, the second for "../Outside".
    EXPECT_EQ(warnings.filter("has no main.qml").size(), 1) << warnings.join('\n').toStdString();
    EXPECT_EQ(warnings.filter("is no skin").size(), 1) << warnings.join('\n').toStdString();
}

TEST_F(SkinLoadingTest, QmlErrorsAreLoggedOneLineEach)
{
    // Bad does not parse, while Unknown parses but uses two types that do not exist. The second
    // turn of the loop also shows that a window with a failed scene accepts another choice.
    start({{"Skins/Default/main.qml", namedScene("Default")},
           {"Skins/Bad/main.qml", "import QtQuick 2.0\nRectangle {\n    width: 10 +\n}\n"},
           {"Skins/Unknown/main.qml", "import QtQuick 2.0\nRectangle {\n    NoSuchThing {}\n    NoSuchOther {}\n}\n"}});
    for (const char* skin : {"Bad", "Unknown"}) {
        // A fresh capture for each skin keeps the heading of the first from being found again for
        // the second.
        LogCapture log;
        choose(skin);
        ASSERT_TRUE(waitForView()) << skin;
        ASSERT_EQ(gui->view()->status(), QQuickWidget::Error) << skin;
        const QStringList warnings = log.of(QtWarningMsg);
        const int heading = int(warnings.indexOf(QRegularExpression(".*_viewStatusChanged.*Error loading QML:.*")));
        ASSERT_GE(heading, 0) << warnings.join('\n').toStdString();
        const QList<QQmlError> errors = gui->view()->errors();
        ASSERT_FALSE(errors.isEmpty());
        // The errors follow the heading directly and in the order of errors(): with the heading at
        // index 4, error 0 is expected at 5 and error 1 at 6. Just the end of each line is
        // compared, since a log line may begin with a prefix.
        for (int i = 0; i < errors.size(); ++i) {
            ASSERT_LT(heading + 1 + i, warnings.size());
            EXPECT_TRUE(warnings.at(heading + 1 + i).endsWith("   " + errors.at(i).toString()))
                << warnings.at(heading + 1 + i).toStdString();
        }
        EXPECT_TRUE(gui->isVisible()) << skin;
    }
}

TEST_F(SkinLoadingTest, ComponentsOfSubFoldersAndImagesLoadThroughVfs)
{
    // The import and the image source are relative, so they resolve against the address of
    // main.qml and lead back into the container.
    start({{"Skins/Default/main.qml", namedScene("Default")},
           {"Skins/Parts/main.qml", "import QtQuick 2.0\nimport \"widgets\"\n"
                                    "Rectangle {\n    width: 64; height: 64\n"
                                    "    Panel { objectName: \"panel\" }\n"
                                    "    Image { objectName: \"picture\"; source: \"images/dot.png\" }\n}\n"},
           {"Skins/Parts/widgets/Panel.qml", "import QtQuick 2.0\nRectangle { width: 12; height: 8; color: \"red\" }\n"},
           {"Skins/Parts/images/dot.png", pngBytes(QSize(4, 3), Qt::blue)}});
    choose("Parts");
    ASSERT_TRUE(waitForView());
    ASSERT_EQ(gui->view()->status(), QQuickWidget::Ready);
    QQuickItem* root = gui->view()->rootObject();
    QQuickItem* panel = root->findChild<QQuickItem*>("panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), 12);
    QQuickItem* picture = root->findChild<QQuickItem*>("picture");
    ASSERT_NE(picture, nullptr);
    // An image may still be loading when the scene is ready. The wait ends on success and on
    // failure alike, and the next check tells which it was.
    ASSERT_TRUE(runUntil([picture] { return picture->property("status").toInt() != 2; })); // Loading
    EXPECT_EQ(picture->property("status").toInt(), 1); // Ready
    // The item sets no size of its own, so these are the dimensions of the PNG itself.
    EXPECT_EQ(picture->property("sourceSize").toSize(), QSize(4, 3));
}

// A skin's own button may choose another skin: its handler goes on running
// after the change, so its scene must still be there.
TEST_F(SkinLoadingTest, SwitchFromTheSkinsOwnHandlerIsASafeTeardown)
{
    // The timer fires once the event loop runs, with no input needed. Index 1 is Other, and the
    // statements after that assignment still run in the scene being replaced.
    start({{"Skins/Default/main.qml",
            namedScene("Default", "    Timer {\n        interval: 0; running: true\n        onTriggered: {\n"
                                  "            Zorlet.getProperty(\"/GUI/SelectSkin\").translator.index = 1\n"
                                  "            parent.color = \"blue\"\n            parent.width = 50\n        }\n    }\n")},
           {"Skins/Other/main.qml", namedScene("Other")}});
    // The debug value tells that the new scene was completed, and the view is needed for the name
    // check below, so both are awaited.
    ASSERT_TRUE(runUntil([this] { return gui->scriptRoot()->debugValue("built") == "Other" && gui->view(); }));
    EXPECT_EQ(rootName(), "Other");
    EXPECT_EQ(QSettings().value("Skin").toString(), "Other");
}

} // namespace
