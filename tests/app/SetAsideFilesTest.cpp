// The user's files that a start sets aside whole because it cannot read
// them (the settings, the engine state, the device configuration, the
// mappings, the library), each opened as the program opens it at start:
// the user is told of each once, also when the run that set it aside ended
// before its skin told them.

#include "app/StartupSettings.h"
#include "controllers/AssignmentFiles.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MIDIDevice.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "core/ZorletTimer.h"
#include "library/DatabaseController.h"
#include "state/StateDeSerializer.h"
#include "state/ZorletStateMap.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "UserSettingsFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

class SetAsideFilesTest : public UserSettingsFixture
{
};

// The hidden files in a folder: what marks a file as still to be told.
QStringList hiddenFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
}

} // namespace

// A run that set a file aside and ended before the user was told (its
// messages never taken) leaves the telling to the next start, which tells
// once, in the words the run would have used; the start after it says
// nothing. A run that told says nothing at its next start either.
TEST_F(SetAsideFilesTest, EachIsToldOnceAlsoWhenTheRunThatSetItAsideEndedBeforeTelling)
{
    vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));

    // One start of the program as far as the file goes, in folder.
    using Start = std::function<void(const QString& folder)>;
    const Start settings = [](const QString& folder) {
        // folder is the organisation's folder inside the settings' one.
        QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope, QFileInfo(folder).path());
        const QTemporaryDir kept;
        openUserSettings(kept.path()).reset();
    };
    const auto stateFile = [](const char* subset, const char* what) -> Start {
        return [=](const QString& folder) {
            vyr::ref_ptr<StateDeSerializer> reader(
                new StateDeSerializer(QDir(folder).filePath(QStringLiteral("State.xml")), nullptr,
                                      QStringLiteral("1.0.0"), QString(), false));
            reader->setAsideIfUnreadable(QString::fromUtf8(what), QString::fromUtf8(subset));
        };
    };
    // The controller's mapping is read only while its device is there; the
    // start tells of the mappings set aside whatever is plugged in.
    const auto mappings = [&](bool withDevices) -> Start {
        return [=](const QString& folder) {
            AssignmentFiles::tellUntoldSetAside(folder);
            if (!withDevices)
                return;
            AssignmentFiles files;
            KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr);
            files.loadKeyboardFile(&keys, folder, QDir(folder).filePath(QStringLiteral("preset")));
            ZorletTimer::Receiver<MIDIDevice> pad(1, QStringLiteral("Pad"), map.get(), nullptr, nullptr, nullptr,
                                                  nullptr);
            files.loadMIDIDeviceFile(&pad, QStringLiteral("Pad"), folder,
                                     QDir(folder).filePath(QStringLiteral("preset")));
        };
    };
    const Start library = [](const QString& folder) {
        DatabaseController controller;
        controller.open(folder);
    };

    const struct
    {
        const char* name;
        QString file; // inside the case's folder
        QByteArray bytes;
        Start first, later;
        QString told; // %1 the file, %2 where it went
    } cases[] = {
        {"settings", QStringLiteral("BRUSEC/Vesklin.conf"),
         QByteArray("\x01\x02garbled [settings\nno equals sign here\n\xff\xfe", 40), settings, settings,
         QStringLiteral("Your settings file %1 cannot be read: it is damaged. It is set aside as %2, and the "
                        "defaults are used.")},
        {"engine state", QStringLiteral("State.xml"), "<Something/>\n", stateFile("Engine", "The engine state"),
         stateFile("Engine", "The engine state"),
         QStringLiteral("The engine state %1 cannot be read: the root element is <Something>, not <StateXML>. It is "
                        "set aside as %2, and the defaults are used.")},
        {"device configuration", QStringLiteral("State.xml"),
         "<StateXML rev=\"1.0.0\"><subset name=\"Host\" type=\"\"><state name=\"Audio",
         stateFile("Host", "The device configuration"), stateFile("Host", "The device configuration"),
         QStringLiteral("The device configuration %1 cannot be read: it is damaged. It is set aside as %2, and the "
                        "defaults are used.")},
        {"keyboard mapping", QStringLiteral("KeyboardAssignments.xml"),
         "<ZorletKeyboardAssignments><Key name=\"Q\"/></ZorletKeyboardAssignments>", mappings(true), mappings(true),
         QStringLiteral("Your keyboard mapping %1 cannot be read: it holds no assignment, only <Key>. It is set aside "
                        "as %2; the preset mapping is used.")},
        {"controller mapping, its controller gone", QStringLiteral("PadAssignments.xml"),
         "<ZorletMIDIDeviceAssignments><ZorletMIDIInputAssignment", mappings(true), mappings(false),
         QStringLiteral("Your controller mapping %1 cannot be read: it is damaged. It is set aside as %2; the "
                        "controller's preset mapping is used where there is one.")},
        {"library", QStringLiteral("Zorlet.db"),
         QByteArray("this is not a database, only text that took its name\n").repeated(40), library, library,
         QStringLiteral("Your library %1 cannot be read: it is damaged. It is set aside as %2, and the library "
                        "starts empty.")},
    };
    for (const auto& c : cases) {
        for (const bool ended : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ended ? ", the run ended before it told" : ", the run told"));
            QTemporaryDir root;
            ASSERT_TRUE(root.isValid());
            const QString file = root.filePath(c.file);
            const QString folder = QFileInfo(file).absolutePath();
            const QString aside = asideOf(file);
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(testsupport::writeBytes(file, c.bytes));
            const QStringList toldOnce{c.told.arg(file, aside)};

            if (ended) {
                // The run ends as a killed one does: what it posted for its
                // skin is never taken.
                EXPECT_EQ(testsupport::runInChild([&] {
                              c.first(folder);
                              return std::string();
                          }),
                          "");
            } else {
                c.first(folder);
                EXPECT_EQ(toldAfterStart(), toldOnce);
            }
            ASSERT_EQ(testsupport::readBytes(aside), c.bytes) << "set aside whole";

            c.later(folder);
            EXPECT_EQ(toldAfterStart(), ended ? toldOnce : QStringList()) << "the next start";
            c.later(folder);
            EXPECT_EQ(toldAfterStart(), QStringList()) << "the start after it";
            EXPECT_EQ(hiddenFiles(folder), QStringList());
            EXPECT_EQ(testsupport::readBytes(aside), c.bytes);
        }
    }
}
