// The renderer the built program draws its QML with on a bare X server
// (Xvfb), where OpenGL contexts are made, but drawn by Mesa's software
// rasteriser. Qt's scene graph log says which renderer it loaded.
#include "app/SceneGraphChoice.h"
#include "ProgramRunFixture.h"
#include "tests/support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSize>

namespace {

class ProgramSceneGraphTest : public ProgramRunFixture
{
protected:
    void SetUp() override
    {
        ProgramRunFixture::SetUp();
        if (PrivateXServer::program().isEmpty())
            GTEST_SKIP() << "Xvfb is not installed";
    }

    // Runs the program under a private X server, with the variables given
    // (NAME, value) set, until its engine script ends it; its output.
    QString runUnderXvfb(const QList<QPair<QString, QString>>& variables)
    {
        PrivateXServer server;
        if (!server.start(QSize(1920, 1080))) {
            ADD_FAILURE() << "Xvfb did not start; " << server.printed(QStringLiteral("Xvfb"));
            return QString();
        }
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.general.debug=true"));
        environment.insert(QStringLiteral("DISPLAY"), server.display());
        for (const char* choice : QtRendererVariables)
            environment.remove(QString::fromLatin1(choice));
        for (const auto& variable : variables)
            environment.insert(variable.first, variable.second);
        process.setProcessEnvironment(environment);

        // The program quits after the script's last line, once started.
        const QString script = home.filePath(QStringLiteral("script.txt"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("0 /Engine/Master/MasterVolume 0.5\n") > 0);
        file.close();
        process.start(QStringLiteral(VESKLIN_BINARY),
                      {QStringLiteral("-d0"), QStringLiteral("--engine-script"), script});
        EXPECT_TRUE(process.waitForStarted(10000));
        const bool finished = process.waitForFinished(120000);
        const QString output = QString::fromLocal8Bit(process.readAll());
        EXPECT_TRUE(finished) << "the program did not end\n"
                              << output.toStdString() << "\n" << server.printed(QStringLiteral("Xvfb"));
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString() << "\n" << server.printed(QStringLiteral("Xvfb"));
        return output;
    }
};

TEST_F(ProgramSceneGraphTest, DrawsWithTheSoftwareRendererWhereOpenGLIsASoftwareRasteriser)
{
    const QString output = runUnderXvfb({});
    EXPECT_TRUE(output.contains(QStringLiteral("Loading backend software"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Scene graph: software"))) << output.toStdString();
}

TEST_F(ProgramSceneGraphTest, QtQuickBackendSetEmptyKeepsOpenGL)
{
    const QString output = runUnderXvfb({{QStringLiteral("QT_QUICK_BACKEND"), QString()}});
    EXPECT_FALSE(output.contains(QStringLiteral("Loading backend"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("GL_RENDERER:"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Scene graph: as QT_QUICK_BACKEND=\"\" asks"))) << output.toStdString();
}

} // namespace
