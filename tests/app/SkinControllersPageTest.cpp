// The preferences' Controllers page of the shipped default skin in the
// running application, with a controller on an in-process loopback pair
// that answers like a device: the devices and their state, the beat clock's
// ports, the mapping's list with delete and save, and learn from the
// surface. Driven by QTest's mouse and keys, checked by the state tree.
// Every QML warning fails the test.

#include "tests/support/LogCapture.h"
#include "tests/support/QuickItemTree.h"
#include "tests/support/SkinAppFixture.h"
#include "EventLoopWait.h"

#include "app/StartupSettings.h"
#include "app/ZorletApp.h"
#include "gui/ZorletDeclarativeView.h"
#include "gui/ZorletGUI.h"
#include "qml/DeclarativeDialog.h"
#include "qml/PlatformDialogFactory.h"
#include "qml/ZorletScriptRoot.h"
#include "platform/MidiLoopback.h"
#include "resources/BuiltinResources.h"
#include "state/StateMap.h"
#include "translators/AssignmentInfoTranslator.h"
#include "translators/ChildListTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <mutex>

using namespace vyr::platform;

namespace {

const std::vector<uint8_t> IdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const std::vector<uint8_t> IdentityAnswer = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x33, 0xF7};
const char* const PairName = "Pad";

// Notes the file dialogs the program shows, so the test can answer them.
class AnsweringDialogs : public PlatformDialogFactory
{
public:
    AnsweringDialogs() { install(this); }
    ~AnsweringDialogs() override { install(nullptr); }
    void show(QDialog* dialog) override
    {
        last = dialog;
        PlatformDialogFactory::show(dialog);
    }
    bool answer(const QString& path)
    {
        auto* dialog = qobject_cast<QFileDialog*>(last.data());
        if (!dialog || !dialog->isVisible())
            return false;
        // Typed into the name field, as a user does: the dialog's view of
        // the folder fills in later.
        dialog->setDirectory(QFileInfo(path).absolutePath());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        name->setText(QFileInfo(path).fileName());
        static_cast<QDialog*>(dialog)->accept();
        return true;
    }
    QPointer<QDialog> last;
};

class SkinControllersPageTest : public SkinAppTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(useSkinCopy());
        // The program's files as the source tree has them, but with default
        // assignments of this test's own: a learned control change becomes a
        // fader.
        ASSERT_TRUE(content.isValid());
        const QDir shipped(QDir::cleanPath(QStringLiteral(VESKLIN_SKINS_FOLDER "/..")));
        // A user folder of its own: no mapping saved by an earlier run is loaded.
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(content.filePath(QStringLiteral("data"))));
        const QDir resources(content.filePath(QStringLiteral("resources")));
        ASSERT_TRUE(QDir().mkpath(resources.filePath(QStringLiteral("AssignmentFiles"))));
        ASSERT_TRUE(QDir().mkpath(content.filePath(QStringLiteral("bin"))));
        for (const QFileInfo& entry : shipped.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.fileName() != QLatin1String("AssignmentFiles")) {
                ASSERT_TRUE(QFile::link(entry.absoluteFilePath(), resources.filePath(entry.fileName())));
            }
        }
        const QDir assignments(shipped.filePath(QStringLiteral("AssignmentFiles")));
        for (const QFileInfo& entry : assignments.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.fileName() != QLatin1String("DefaultAssignments.xml")) {
                ASSERT_TRUE(QFile::link(entry.absoluteFilePath(),
                                        resources.filePath(QStringLiteral("AssignmentFiles/") + entry.fileName())));
            }
        }
        QFile defaults(resources.filePath(QStringLiteral("AssignmentFiles/DefaultAssignments.xml")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write("<Defaults><DefaultPath><CCAssignment>"
                       "<ContinuousValue ControllerType=\"Fader\" SoftTakeOver=\"Off\"/>"
                       "</CCAssignment></DefaultPath></Defaults>");
        defaults.close();
        QSettings().setValue(QStringLiteral("ApplicationPath"),
                             applicationPathSetting(content.filePath(QStringLiteral("bin"))));

        // The controller: listed as a MIDI port, it answers the identity
        // request and otherwise sends only what the test moves.
        controller = MidiLoopback::create(PairName, MidiLoopback::Echo::Off);
        controller->setSentHandler([this](const MidiLoopback::Sent& sent) {
            if (sent.isLong && sent.bytes == IdentityRequest)
                controller->injectLong(IdentityAnswer);
        });

        ASSERT_NO_FATAL_FAILURE(startApp(DesignSize::Fixed));
        // The pad is open once the mapping lists it beside the keyboard.
        ASSERT_TRUE(settleUntil([this] { return mappedDevices().size() >= 2; }))
            << mappedDevices().join('|').toStdString();
    }

    void TearDown() override
    {
        stopApp();
        if (controller) {
            controller->setSentHandler({});
            controller.reset();
        }
        qputenv("XDG_DATA_HOME", previousDataHome);
        QSettings().remove(QStringLiteral("ApplicationPath"));
        SkinAppTest::TearDown();
    }

    using SkinAppTest::click;
    void click(const char* name)
    {
        QQuickItem* target = item(QLatin1String(name));
        ASSERT_NE(target, nullptr) << name;
        click(target);
    }
    // Picks entry index of a preferences chooser with the keys.
    void choose(const char* name, int index)
    {
        QQuickItem* choice = item(QLatin1String(name));
        ASSERT_NE(choice, nullptr) << name;
        click(quicktree::find(choice, QStringLiteral("PreferencesChoiceBox")));
        // The list opens before the keys walk it, also on a busy machine.
        settle();
        const int steps = index - choice->property("currentIndex").toInt();
        for (int i = 0; i < std::abs(steps); ++i)
            QTest::keyClick(gui->view(), steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(gui->view(), Qt::Key_Return);
        settle();
    }
    QString textOf(const char* name) const
    {
        QQuickItem* i = item(QLatin1String(name));
        return i ? i->property("text").toString() : QString();
    }

    QStringList mappedDevices() const
    {
        vyr::ref_ptr<StringListTranslator> t =
            leaf("/Engine/AssignmentOperator/ControllerDevices")->translator<StringListTranslator>();
        return t ? t->entries() : QStringList();
    }
    // The display texts of the mapping's list, headlines included.
    QStringList listed() const
    {
        QStringList texts;
        vyr::ref_ptr<ChildListTranslator> t =
            leaf("/Engine/AssignmentOperator/Assignments")->translator<ChildListTranslator>();
        if (!t)
            return texts;
        for (const QString& path : t->toStringList()) {
            vyr::ref_ptr<Translator> record = leaf(path.toUtf8())->translator();
            auto* info = qobject_cast<AssignmentInfoTranslator*>(record.get());
            texts << (info ? info->path() : QString());
        }
        return texts;
    }
    // The preferences open on the Controllers page, the pad chosen for mapping.
    void openPage()
    {
        leaf("/GUI/ShowPreferences")->translator<TwoStateTranslator>()->setOn(true);
        settle();
        click("PreferencesTab4");
        QQuickItem* page = item(QStringLiteral("PreferencesControllersPage"));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible());
    }
    void choosePad()
    {
        const int pad = mappedDevices().indexOf(QRegularExpression(QStringLiteral(".*Pad.*")));
        ASSERT_GE(pad, 1) << mappedDevices().join('|').toStdString();
        choose("ControllersMappedDevice", pad);
        EXPECT_EQ(leaf("/Engine/AssignmentOperator/ControllerDevices")->translator<StringListTranslator>()->index(),
                  pad);
    }
    void move(int cc, int value)
    {
        controller->injectShort(uint32_t(0xB0) | uint32_t(cc) << 8 | uint32_t(value) << 16);
    }

    QTemporaryDir content;
    QByteArray previousDataHome;
    std::shared_ptr<MidiLoopback> controller;
};

TEST_F(SkinControllersPageTest, PageShowsEachDeviceWithItsStateTogglesItAndChoosesTheBeatClockPorts)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    EXPECT_FALSE(item(QStringLiteral("ControllersNoDevices"))->isVisible());
    // The pad's row (a machine with a sequencer may list more ports).
    vyr::ref_ptr<ChildListTranslator> devices =
        leaf("/Engine/ControllerDevicesControl/MIDIDevices/children")->translator<ChildListTranslator>();
    ASSERT_TRUE(devices);
    const QStringList listedDevices = devices->toStringList();
    const int row = listedDevices.indexOf(QRegularExpression(QStringLiteral(".*Pad$")));
    ASSERT_GE(row, 0) << listedDevices.join('|').toStdString();
    const QByteArray name = "ControllersDeviceName" + QByteArray::number(row);
    const QByteArray state = "ControllersDeviceState" + QByteArray::number(row);
    EXPECT_TRUE(textOf(name.constData()).endsWith(QLatin1String(PairName))) << textOf(name.constData()).toStdString();
    QString devicePath = listedDevices.at(row);
    if (!devicePath.startsWith('/'))
        devicePath = QStringLiteral("/Engine/ControllerDevicesControl/MIDIDevices/") + devicePath;
    vyr::ref_ptr<TwoStateTranslator> active = leaf(devicePath.toUtf8())->translator<TwoStateTranslator>();
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->isOn());
    EXPECT_EQ(textOf(state.constData()), QStringLiteral("Active"));

    click(state.constData());
    EXPECT_FALSE(active->isOn());
    EXPECT_EQ(textOf(state.constData()), QStringLiteral("Inactive"));
    click(state.constData());
    EXPECT_TRUE(active->isOn());
    EXPECT_EQ(textOf(state.constData()), QStringLiteral("Active"));

    // Each clock choice lists "None" and the pad's port.
    struct Clock
    {
        const char* chooser;
        const char* leaf;
    };
    for (const Clock& clock : {Clock{"ControllersClockIn", "/Engine/ControllerDevicesControl/MCInDevices"},
                               Clock{"ControllersClockOut", "/Engine/ControllerDevicesControl/MCOutDevices"}}) {
        vyr::ref_ptr<StringListTranslator> ports = leaf(clock.leaf)->translator<StringListTranslator>();
        ASSERT_TRUE(ports) << clock.leaf;
        const int pad = ports->entries().indexOf(QRegularExpression(QStringLiteral(".*Pad$")));
        ASSERT_GE(pad, 1) << ports->entries().join('|').toStdString();
        EXPECT_EQ(ports->entries().first(), QStringLiteral("None"));
        EXPECT_EQ(ports->index(), 0) << clock.leaf;
        choose(clock.chooser, pad);
        EXPECT_EQ(ports->index(), pad) << clock.leaf;
        choose(clock.chooser, 0);
        EXPECT_EQ(ports->index(), 0) << clock.leaf;
    }
}

TEST_F(SkinControllersPageTest, MappingListsTheChosenDevicesAssignmentsDeletesOneAndSavesThemToAFile)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_NO_FATAL_FAILURE(choosePad());
    EXPECT_TRUE(item(QStringLiteral("ControllersNoAssignments"))->isVisible());
    // Two new assignments on the pad, as the editor makes them.
    for (int i = 0; i < 2; ++i) {
        vyr::ref_ptr<TwoStateTranslator> add =
            leaf("/Engine/AssignmentOperator/NewInputAssignment")->translator<TwoStateTranslator>();
        ASSERT_TRUE(add);
        add->setOn(true);
        add->setOn(false);
        settle();
    }
    ASSERT_EQ(listed(), QStringList({"New Input Assignments", "Unassigned", "Unassigned"}));
    EXPECT_FALSE(item(QStringLiteral("ControllersNoAssignments"))->isVisible());
    EXPECT_EQ(textOf("ControllersAssignment0"), QStringLiteral("New Input Assignments"));
    EXPECT_EQ(textOf("ControllersAssignment1"), QStringLiteral("Unassigned"));
    EXPECT_FALSE(item(QStringLiteral("ControllersDelete0"))->isVisible());

    click("ControllersDelete2");
    EXPECT_EQ(listed(), QStringList({"New Input Assignments", "Unassigned"}));

    // Edited: the typed path becomes the assignment's target.
    click("ControllersEdit1");
    QQuickItem* field = item(QStringLiteral("ControllersTarget1"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("/Engine/Master/NoOperation"));
    click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    QTest::keyClick(gui->view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(gui->view(), QStringLiteral("/Engine/Deck2/Mixer/Volume"));
    QTest::keyClick(gui->view(), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return listed() == QStringList({"Engine", "Deck2 - Volume"}); }))
        << listed().join('|').toStdString();
    EXPECT_EQ(textOf("ControllersAssignment1"), QStringLiteral("Deck2 - Volume"));

    // Saved through the desktop's file dialog into the file the user names.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("Pad.xml"));
    AnsweringDialogs dialogs;
    click("ControllersSave");
    ASSERT_TRUE(settleUntil([&] { return dialogs.last && dialogs.last->isVisible(); }));
    ASSERT_TRUE(dialogs.answer(file));
    ASSERT_TRUE(settleUntil([&] { return QFile::exists(file); }));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_EQ(text.count("/Engine/Deck2/Mixer/Volume"), 1) << text.toStdString();
    EXPECT_EQ(text.count("/Engine/Master/NoOperation"), 0) << text.toStdString();

    click("ControllersDelete1");
    EXPECT_EQ(listed(), QStringList());
    EXPECT_TRUE(item(QStringLiteral("ControllersNoAssignments"))->isVisible());
}

TEST_F(SkinControllersPageTest, LearnTakesTheClickedSurfaceControlThenTheMovedHardwareControl)
{
    vyr::ref_ptr<Translator> volume = leaf("/Engine/Deck1/Mixer/Volume")->translator();
    ASSERT_TRUE(volume);
    const double before = static_cast<QObject*>(volume.get())->property("value").toDouble();
    vyr::ref_ptr<StringTranslator> learnPath =
        leaf("/Engine/AssignmentLearner/LearnPath")->translator<StringTranslator>();
    ASSERT_TRUE(learnPath);

    // Cancelled first: nothing is learned and the page comes back.
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_NO_FATAL_FAILURE(choosePad());
    click("ControllersLearn");
    QQuickItem* dialog = item(QStringLiteral("PreferencesDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->property("opened").toBool());
    click("Deck1Volume");
    EXPECT_EQ(learnPath->string(), QStringLiteral("/Engine/Deck1/Mixer/Volume"));
    EXPECT_TRUE(textOf("LearnOverlayMessage").contains(QLatin1String("/Engine/Deck1/Mixer/Volume")));
    click("LearnOverlayCancel");
    EXPECT_TRUE(learnPath->string().isEmpty());
    EXPECT_TRUE(dialog->property("opened").toBool());
    EXPECT_TRUE(item(QStringLiteral("PreferencesControllersPage"))->isVisible());
    EXPECT_EQ(listed(), QStringList());

    // Then learned: the click picks the fader without moving it, the pad's
    // fader gives the message.
    click("ControllersLearn");
    QQuickItem* overlay = item(QStringLiteral("LearnOverlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    click("Deck1Volume");
    EXPECT_EQ(static_cast<QObject*>(volume.get())->property("value").toDouble(), before);
    EXPECT_EQ(learnPath->string(), QStringLiteral("/Engine/Deck1/Mixer/Volume"));
    move(7, 64);
    ASSERT_TRUE(settleUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(learnPath->string().isEmpty());
    EXPECT_TRUE(item(QStringLiteral("PreferencesControllersPage"))->isVisible());
    ASSERT_TRUE(settleUntil([&] { return listed().contains(QStringLiteral("Deck1 - Volume")); }))
        << listed().join('|').toStdString();
    EXPECT_EQ(textOf("ControllersAssignment1"), QStringLiteral("Deck1 - Volume"));

    // A second learn right after: the first one ended on the device's side
    // and leaves learn ready for the next control.
    click("ControllersLearn");
    EXPECT_TRUE(overlay->isVisible());
    click("Deck2Volume");
    EXPECT_EQ(learnPath->string(), QStringLiteral("/Engine/Deck2/Mixer/Volume"));
    EXPECT_TRUE(textOf("LearnOverlayMessage").contains(QLatin1String("/Engine/Deck2/Mixer/Volume")));
    move(8, 32);
    ASSERT_TRUE(settleUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(learnPath->string().isEmpty());
    ASSERT_TRUE(settleUntil([&] { return listed().contains(QStringLiteral("Deck2 - Volume")); }))
        << listed().join('|').toStdString();
    EXPECT_TRUE(listed().contains(QStringLiteral("Deck1 - Volume"))) << listed().join('|').toStdString();

    // And a third, escaped while it waits, leaves nothing behind.
    click("ControllersLearn");
    click("Deck1Volume");
    EXPECT_EQ(learnPath->string(), QStringLiteral("/Engine/Deck1/Mixer/Volume"));
    QTest::keyClick(gui->view(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(learnPath->string().isEmpty());
    EXPECT_TRUE(dialog->property("opened").toBool());
}

} // namespace
