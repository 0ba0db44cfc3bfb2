#pragma once
// The main window under test: a state map with the built-in translators and
// the few properties the window expects from the engine, and skins made by
// the test, packed into containers that a file system of the test's own
// shows under "/vfs:/Skins/", or written as plain folders.
//
//   GuiTest fixture:   skins.addContainer("a.vfsb", {{"Skins/Default/main.qml", qml}});
//                      ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
//
// Main thread only.

#include "gui/ZorletGUI.h"
#include "qml/RegisterQmlBridgeTypes.h"
#include "resources/BuiltinResources.h"
#include "tests/support/LogCapture.h"
#include "state/ZorletStateMap.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"
#include "vfs/tools/VfsPacker.h"
#include "vfs/tools/VfsbWriter.h"
#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFileEngineHandler.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A QML file that shows one rectangle.
inline QByteArray plainScene(const char* name = "scene")
{
    return QByteArray("import QtQuick 2.0\nRectangle { objectName: \"") + name + "\"; width: 100; height: 100 }\n";
}

// Skins for one test; the "vfs:" names work while it lives.
class TestSkins
{
public:
    TestSkins() : m_vfs(new vyrVfs), m_handler(std::make_unique<vyrVfsFileEngineHandler>(m_vfs))
    {
        EXPECT_TRUE(m_dir.isValid());
    }

    // Packs files (container path -> content) into the container name and
    // adds it to the file system.
    bool addContainer(const QString& name, const QMap<QString, QByteArray>& files)
    {
        VfsbWriter writer;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writer.addFile(it.key(), it.value());
        const QString file = m_dir.filePath(name);
        return writer.writeTo(file, VfsbWriter::Scrambled) && m_vfs->addContainer(QFile::encodeName(file));
    }

    // Packs folder as the build does (its sub-folders become "/vfs:/Skins/...")
    // into the container name and adds it to the file system.
    bool addPackedFolder(const QString& folder, const QString& name)
    {
        QByteArray bytes;
        QString error;
        const QString file = m_dir.filePath(name);
        const bool packed = VfsPacker::pack(folder, QStringLiteral("Skins"), VfsbWriter::Scrambled, bytes, &error)
                            && VfsPacker::write(file, bytes, &error);
        EXPECT_TRUE(packed) << error.toStdString();
        return packed && m_vfs->addContainer(QFile::encodeName(file));
    }

    // Writes a plain file below the temporary folder; its full path.
    QString writeFile(const QString& relative, const QByteArray& content)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size()) << path.toStdString();
        return path;
    }
    QString path(const QString& relative = QString()) const
    {
        return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
    }

private:
    QTemporaryDir m_dir;
    vyr::ref_ptr<vyrVfs> m_vfs;
    std::unique_ptr<vyrVfsFileEngineHandler> m_handler;
};

// Sets an environment variable while it lives.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Runs the event loop until done() holds; false after timeoutMs. For
// deletions and timers the window schedules, never for other threads.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The window's state map, without skins of the test's own: tests that read
// the shipped skins folder and run threads (no "vfs:" handler to go while
// QML's loader thread asks it about files).
class GuiMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerBuiltinResources());
        registerQmlBridgeTypes();
        QSettings().remove(QStringLiteral("Skin"));
        vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
        map = new ZorletStateMap(factory.get(), nullptr);
        map->createProperty(quit, "/Client/Quit", makeTwoStateState(0, 0, "", ""), true);
        map->createProperty(engineQuit, "/Engine/Quit", makeTwoStateState(0, 0, "Off", "On"), true);
        map->createProperty(active, "/Engine/GuiWindowActiveState", makeTwoStateState(0, 0, "Off", "On"), true);
        map->createProperty(pid, "/Engine/GuiPid", makeStringState(""), true);
    }
    void TearDown() override { QSettings().remove(QStringLiteral("Skin")); }

    bool quitIsOn() const { return quit->translator<TwoStateTranslator>()->isOn(); }
    // What the window announces of an accepted quit.
    bool engineQuitIsOn() const { return engineQuit->translator<TwoStateTranslator>()->isOn(); }

    vyr::ref_ptr<StateMap> map;
    vyr::ref_ptr<Property> quit, engineQuit, active, pid;
};

class GuiTest : public GuiMapTest
{
protected:
    TestSkins skins;
};
