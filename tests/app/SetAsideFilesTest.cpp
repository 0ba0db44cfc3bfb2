// The user's files that a start sets aside whole because it cannot read
// them (the settings, the engine state, the device configuration, the
// mappings, the library), each opened as the program opens it at start:
// the user is told of each once, also when the run that set it aside ended
// before its skin told them, and in the run itself when its folder is full.

#include "app/StartupSettings.h"
#include "controllers/AssignmentFiles.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MIDIDevice.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "core/ZorletTimer.h"
#include "library/DatabaseController.h"
#include "state/StateDeSerializer.h"
#include "state/StateSerializer.h"
#include "state/ZorletStateMap.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FullFilesystem.h"
#include "tests/support/LogCapture.h"
#include "UserSettingsFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace {

// One start of the program as far as the file goes, in folder.
using Start = std::function<void(const QString& folder)>;

// A kind of file that a start sets aside whole.
struct SetAsideKind
{
    const char* name;
    QString file; // inside the case's folder
    QByteArray bytes;
    Start first, later;
    QString told; // %1 the file, %2 where it went
    Start save;   // the run's own save of the file, where it makes one
};

class SetAsideFilesTest : public UserSettingsFixture
{
protected:
    // Each kind, opened as the program opens it at start.
    std::vector<SetAsideKind> kinds()
    {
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
        StateMap* stateMap = map.get();
        const auto mappings = [stateMap](bool withDevices) -> Start {
            return [=](const QString& folder) {
                AssignmentFiles::tellUntoldSetAside(folder);
                if (!withDevices)
                    return;
                AssignmentFiles files;
                KeyboardDevice keys(0, QStringLiteral("Keyboard"), stateMap, nullptr, nullptr);
                files.loadKeyboardFile(&keys, folder, QDir(folder).filePath(QStringLiteral("preset")));
                ZorletTimer::Receiver<MIDIDevice> pad(1, QStringLiteral("Pad"), stateMap, nullptr, nullptr, nullptr,
                                                      nullptr);
                files.loadMIDIDeviceFile(&pad, QStringLiteral("Pad"), folder,
                                         QDir(folder).filePath(QStringLiteral("preset")));
            };
        };
        const Start library = [](const QString& folder) {
            DatabaseController controller;
            controller.open(folder);
        };
        const Start saveSettings = [](const QString&) {
            QSettings settings;
            settings.setValue(QStringLiteral("Language"), QStringLiteral("en_US"));
            settings.sync();
            vyr::tellIfSettingsUnsaved(settings);
        };
        const Start saveState = [stateMap](const QString& folder) {
            stateMap->property("/Engine/Deck1/Deck/Volume");
            vyr::ref_ptr<StateSerializer> writer(new StateSerializer(stateMap));
            writer->write(QDir(folder).filePath(QStringLiteral("State.xml")), {QStringLiteral("/Engine/")},
                          QStringLiteral("1.0.0"), nullptr);
        };
        const Start saveKeyboard = [stateMap](const QString& folder) {
            AssignmentFiles files;
            KeyboardDevice keys(0, QStringLiteral("Keyboard"), stateMap, nullptr, nullptr);
            keys.createAssignment(10)->setKey(Qt::Key_A);
            files.saveKeyboardAssignments(&keys, QDir(folder).filePath(QStringLiteral("KeyboardAssignments.xml")));
        };
        return {
            {"settings", QStringLiteral("BRUSEC/Vesklin.conf"),
             QByteArray("\x01\x02garbled [settings\nno equals sign here\n\xff\xfe", 40), settings, settings,
             QStringLiteral("Your settings file %1 cannot be read: it is damaged. It is set aside as %2, and the "
                            "defaults are used."),
             saveSettings},
            {"engine state", QStringLiteral("State.xml"), "<Something/>\n", stateFile("Engine", "The engine state"),
             stateFile("Engine", "The engine state"),
             QStringLiteral("The engine state %1 cannot be read: the root element is <Something>, not <StateXML>. It "
                            "is set aside as %2, and the defaults are used."),
             saveState},
            {"device configuration", QStringLiteral("State.xml"),
             "<StateXML rev=\"1.0.0\"><subset name=\"Host\" type=\"\"><state name=\"Audio",
             stateFile("Host", "The device configuration"), stateFile("Host", "The device configuration"),
             QStringLiteral("The device configuration %1 cannot be read: it is damaged. It is set aside as %2, and the "
                            "defaults are used."),
             saveState},
            {"keyboard mapping", QStringLiteral("KeyboardAssignments.xml"),
             "<ZorletKeyboardAssignments><Key name=\"Q\"/></ZorletKeyboardAssignments>", mappings(true),
             mappings(true),
             QStringLiteral("Your keyboard mapping %1 cannot be read: it holds no assignment, only <Key>. It is set "
                            "aside as %2; the preset mapping is used."),
             saveKeyboard},
            {"controller mapping, its controller gone", QStringLiteral("PadAssignments.xml"),
             "<ZorletMIDIDeviceAssignments><ZorletMIDIInputAssignment", mappings(true), mappings(false),
             QStringLiteral("Your controller mapping %1 cannot be read: it is damaged. It is set aside as %2; the "
                            "controller's preset mapping is used where there is one."),
             nullptr},
            {"library", QStringLiteral("Zorlet.db"),
             QByteArray("this is not a database, only text that took its name\n").repeated(40), library, library,
             QStringLiteral("Your library %1 cannot be read: it is damaged. It is set aside as %2, and the library "
                            "starts empty."),
             nullptr},
        };
    }

    vyr::ref_ptr<TranslatorFactory> factory{new ZorletTranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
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
    for (const SetAsideKind& c : kinds()) {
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

// A start whose folder is full sets the file aside but cannot write the mark
// that would leave its telling to a later start: the user is told in that
// run, once, in the same words, and no mark cut short is left behind for a
// later start to misread. A save of the run that fails there says that
// there is no previous file, never that one is kept.
TEST_F(SetAsideFilesTest, EachIsToldInTheRunThatSetItAsideWhenItsFolderIsFull)
{
    for (const SetAsideKind& c : kinds()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString file = root.filePath(c.file);
        const QString folder = QFileInfo(file).absolutePath();
        const QString aside = asideOf(file);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString told = c.told.arg(file, aside);
        const std::string failed = testsupport::runOnFullFilesystem(
            folder.toStdString(), [&] { testsupport::writeBytes(file, c.bytes); },
            [&]() -> std::string {
                std::string out;
                LogCapture log;
                c.first(folder);
                const QStringList first = toldAfterStart();
                if (first.count(told) != 1)
                    out += "told in the run: [" + first.join('|').toStdString() + "]; ";
                if (testsupport::readBytes(aside) != c.bytes)
                    out += "not set aside whole; ";
                if (!hiddenFiles(folder).isEmpty())
                    out += "left " + hiddenFiles(folder).join(',').toStdString() + "; ";
                if (c.save) {
                    c.save(folder);
                    toldAfterStart();
                    if (log.count(QStringLiteral("previous file is kept")) != 0
                        || log.count(QStringLiteral("no previous file")) == 0)
                        out += "the failed save said: " + log.lines().join('|').toStdString() + "; ";
                }
                c.later(folder);
                const QStringList later = toldAfterStart();
                if (later.contains(told))
                    out += "told again at the next start; ";
                return out;
            });
        EXPECT_EQ(failed, "");
    }
}
