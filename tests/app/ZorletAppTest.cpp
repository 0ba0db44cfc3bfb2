#include "app/ZorletApp.h"
#include "devices/vyrHost.h"
#include "gui/ZorletGUI.h"
#include "resources/BuiltinResources.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace {

class ZorletAppTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(registerBuiltinResources()); }
};

TEST_F(ZorletAppTest, PathMapNamesTheUserFoldersAndCreatesThem)
{
    const ZorletApp::PathMap paths = ZorletApp::buildPathMap();
    const QString userData =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("BRUSEC/Vesklin"));
    EXPECT_EQ(QString::fromStdString(paths.at("UserDataDir")), userData);
    const struct { const char* key; const char* folder; } folders[] = {
        {"StateDirectory", "State"}, {"ZORLETPlugins", "Plugins"}, {"ZORLETContent", "Content"}};
    for (const auto& f : folders) {
        EXPECT_EQ(QString::fromStdString(paths.at(f.key)), userData + QLatin1Char('/') + QLatin1String(f.folder));
        EXPECT_TRUE(QDir(userData).exists(QLatin1String(f.folder))) << f.folder;
    }
    EXPECT_EQ(paths.at("KnownDeviceList"), std::string("vfs:/Devices/KnownDevices.xml"));
    EXPECT_EQ(paths.size(), 5u);
}

// A start-up that cannot build its engine reports where and why, so main can
// end the process with a message instead of idling without an engine.
TEST_F(ZorletAppTest, InitializeReportsAFailedStartUp)
{
    const struct { const char* label; ZorletClient::EngineFactory factory; const char* reason; } cases[] = {
        {"no engine", [](StateMap*, ZorletTimer*, vyrDeviceManager*) { return vyr::ref_ptr<IZorletEngine>(); },
         "the engine could not be built"},
        {"throws",
         [](StateMap*, ZorletTimer*, vyrDeviceManager*) -> vyr::ref_ptr<IZorletEngine> {
             throw std::runtime_error("no constants");
         },
         "no constants"},
    };
    for (const auto& c : cases) {
        auto* app = new ZorletApp;
        app->setEngineFactory(c.factory);
        EXPECT_FALSE(app->initialize()) << c.label;
        EXPECT_TRUE(app->initializeError().contains(QStringLiteral("\"Initializing Engine\""))) << c.label;
        EXPECT_TRUE(app->initializeError().contains(QLatin1String(c.reason))) << c.label;
        EXPECT_NE(app->host(), nullptr);
        EXPECT_EQ(app->gui(), nullptr);
        delete app; // takes down what was built
    }
}

} // namespace
