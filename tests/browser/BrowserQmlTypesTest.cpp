// The browser's QML types as a skin declares them.
#include "tests/library/BrowserTestSupport.h"
#include "browser/BrowserItemsModel.h"
#include "browser/PseudoTreeModel.h"
#include "browser/RegisterBrowserQmlTypes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

namespace {

TEST(BrowserQmlTypesTest, SkinDeclaresTheModelsAndSetsTheFolder)
{
    // Must come before the component compiles, as the import of Zorlet 1.0 below resolves against
    // these registrations.
    registerBrowserQmlTypes();
    registerBrowserQmlTypes(); // twice is harmless
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile song(dir.path() + "/a.mp3");
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.close();

    // Declared before component and root, so the engine outlives both when the locals are
    // destroyed in reverse.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick 2.0\nimport Zorlet 1.0\n"
                                     "Item { property var tree: PseudoTreeModel {}\n"
                                     "       property var files: BrowserItemsModel { rootPath: \"%1\" } }")
                          .arg(dir.path())
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // qobject_cast gives null for an object of another class, so the check below proves the type
    // of both models, not just that they exist.
    auto* tree = qobject_cast<PseudoTreeModel*>(root->property("tree").value<QObject*>());
    auto* files = qobject_cast<BrowserItemsModel*>(root->property("files").value<QObject*>());
    ASSERT_TRUE(tree && files);
    EXPECT_EQ(tree->rowCount(), 0);
    EXPECT_EQ(files->rootPath(), dir.path());
    // rootPath is already set when create() returns, but the row may arrive later, so the count is
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return files->rowCount() == 1; }));
    EXPECT_EQ(files->dataByRoleName(0, "display").toString(), "a.mp3");
}

} // namespace
