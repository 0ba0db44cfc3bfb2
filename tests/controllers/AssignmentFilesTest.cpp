// Assignment files of a MIDI device and of the keyboard: the bytes written,
// what reading makes of a file, saving that never loses the old file, and
// files that must not reach the device.
#include "MIDIDeviceTestSupport.h"

#include "tests/support/FileBytes.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FullFilesystem.h"
#include "tests/support/LogCapture.h"
#include "controllers/AssignmentFiles.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MappingRunner.h"
#include "controllers/MIDIOutputAssignment.h"
#include "translators/AssignmentTranslator.h"
#include "state/UserMessages.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <random>

using namespace assignmenttest;

namespace {

// ASSERT_TRUE returns from the function it stands in, so the helper has to be void, and a failed
// write ends the helper but not the test that called it. The path is streamed as the failure
// message.
void writeFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(testsupport::writeBytes(path, bytes)) << path.toStdString();
}

// The body goes in as raw bytes, without escaping, so broken markup in it breaks the whole
// document. The tests use that to build damaged files under a correct root as well as good ones.
QByteArray deviceDoc(const QByteArray& body)
{
    return "<!DOCTYPE ZorletMIDIDeviceAssignments>\n<ZorletMIDIDeviceAssignments>\n" + body
        + "</ZorletMIDIDeviceAssignments>\n";
}

// Works on the device of MIDIDeviceFixture, emptied at set-up, so that the counts of a test come
// from what the test itself made or loaded. GoogleTest builds a new fixture for each test, which
// gives every test its own folder, number counter and list of sleeps.
class AssignmentFilesTest : public MIDIDeviceFixture
{
protected:
    // Removed with its contents when the fixture is destroyed, so files set aside or left by one
    // test cannot be met by the next.
    QTemporaryDir dir;
    AssignmentFiles files;
    // Waits asked for by the reader, in milliseconds and in order. The sleeper set in SetUp
    // records them instead of waiting, so the pacing can be compared exactly and costs a test no
    // time.
    std::vector<int32_t> sleeps;

    // The base set-up comes first, because the device is used on the very next line. The sleeper
    // holds a pointer to this fixture, which owns both the file object and the list the sleeper
    // fills.
    void SetUp() override
    {
        MIDIDeviceFixture::SetUp();
        device->clearAssignments(true);
        files.setSleeper([this](int32_t ms) { sleeps.push_back(ms); });
    }
    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }

    MIDIInputAssignment* input(int32_t type, int32_t index, int32_t channel, int32_t controllerType, const char* path)
    {
        return addAssignment(type, index, channel, controllerType, path);
    }
    // Each output takes the next number of the fixture's counter, so two outputs made by one test
    // do not share a number. The source path is set after the type, index and channel.
    MIDIOutputAssignment* output(int32_t type, int32_t index, int32_t channel, const char* source)
    {
        MIDIOutputAssignment* o = device->createOutputAssignment(nextNumber++, nullptr);
        o->setOutput(type, index, channel);
        o->setSourcePath(source);
        return o;
    }
    int inputs() const { return device->inputAssignments().size(); }
    int outputs() const { return device->outputAssignmentList().size(); }
};

// Saves, loads and saves again, and compares the bytes of the second save. The golden text
// therefore checks the reader too: an attribute it dropped or changed would be missing from or
// different in the final file.
TEST_F(AssignmentFilesTest, DeviceFileHasTheGoldenBytes)
{
    input(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    MIDIInputAssignment* b = input(MIDIMessageKind::Note, 36, -1, MIDIControllerType::Button, "/Engine/Deck1/Deck/Play");
    b->addCondition("Shift");
    b->setConditionValue("Shift", "Pressed");
    output(MIDIOutputKind::NoteOnOff, 36, 1, "/Engine/Deck1/Deck/Play");
    device->setInitialOutputSendDelay(20);

    ASSERT_TRUE(files.saveMIDIAssignments(device.get(), file("Golden.xml")));
    // Loading replaces what the device holds instead of adding to it: the two inputs made above
    // and the two in the file leave two, not four.
    ASSERT_TRUE(files.loadMIDIAssignments(device.get(), file("Golden.xml")));
    ASSERT_EQ(inputs(), 2);
    // The order of the file is kept, so the fader comes first with list index 1 and the button
    // second with 0.
    EXPECT_EQ(device->inputAssignments()[0]->assignmentTranslator()->controlStateListIndex(), 1);
    EXPECT_EQ(device->inputAssignments()[1]->assignmentTranslator()->controlStateListIndex(), 0);
    ASSERT_TRUE(files.saveMIDIAssignments(device.get(), file("Golden.xml")));
    // Compared as std::string so that a mismatch prints as readable text. HoldAction and ShowValue
    // are not set by the test, so they are defaults that are written out; ButtonInteraction
    // appears for the button but not for the fader. The delay stands between the inputs and the
    // outputs.
    EXPECT_EQ(QString::fromUtf8(testsupport::readBytes(file("Golden.xml"))).toStdString(),
              "<!DOCTYPE ZorletMIDIDeviceAssignments>\n"
              "<ZorletMIDIDeviceAssignments>\n"
              " <ZorletMIDIInputAssignment DestinationPath=\"/Engine/Deck1/Mixer/Volume\" ControllerType=\"Fader\" "
              "InputType=\"ControlChange\" InputIndex1=\"7\" InputChannel=\"0\"/>\n"
              " <ZorletMIDIInputAssignment DestinationPath=\"/Engine/Deck1/Deck/Play\" ControllerType=\"Button\" "
              "ButtonInteraction=\"HoldAction\" InputType=\"Note\" InputIndex1=\"36\" InputChannel=\"-1\">\n"
              "  <Condition Name=\"Shift\" Value=\"Pressed\"/>\n"
              " </ZorletMIDIInputAssignment>\n"
              " <InitialOutputSendDelay>20</InitialOutputSendDelay>\n"
              " <ZorletMIDIOutputAssignment SourcePath=\"/Engine/Deck1/Deck/Play\" Mode=\"ShowValue\" "
              "OutputType=\"NoteOnNoteOff\" OutputIndex=\"36\" OutputChannel=\"1\"/>\n"
              "</ZorletMIDIDeviceAssignments>\n");
    // A save goes through a file of the same name with .temp added. After a successful save
    // nothing of it may be left in the folder.
    EXPECT_FALSE(QFile::exists(file("Golden.xml.temp")));
}

// Pins which attributes are optional. The first key has no UseScanCode, as it was not set; the
// second has no DestinationPath, as it was given none. Qt::Key_Space is written as its number, 32,
// and the numbers passed to createAssignment do not reach the file.
TEST_F(AssignmentFilesTest, KeyboardFileHasTheGoldenBytes)
{
    KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
    KeyInputAssignment* a = keys.createAssignment(2);
    a->setKey(Qt::Key_Space);
    a->setKeyInteraction(ButtonInteractionType::ToggleValues);
    a->setDestinationPath("/Engine/Deck1/Deck/Play");
    KeyInputAssignment* s = keys.createAssignment(3);
    s->setKey(65);
    s->setUseScanCode(true);

    ASSERT_TRUE(files.saveKeyboardAssignments(&keys, file("KeyboardAssignments.xml")));
    EXPECT_EQ(QString::fromUtf8(testsupport::readBytes(file("KeyboardAssignments.xml"))).toStdString(),
              "<!DOCTYPE ZorletKeyboardAssignments>\n"
              "<ZorletKeyboardAssignments>\n"
              " <KeyAssignment DestinationPath=\"/Engine/Deck1/Deck/Play\" Key=\"32\" KeyInteraction=\"ToggleValues\"/>\n"
              " <KeyAssignment Key=\"65\" KeyInteraction=\"HoldAction\" UseScanCode=\"True\"/>\n"
              "</ZorletKeyboardAssignments>\n");

    // And back: a fresh keyboard reads the same two.
    KeyboardDevice other(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
    ASSERT_TRUE(files.loadKeyboardAssignments(&other, file("KeyboardAssignments.xml")));
    ASSERT_EQ(other.assignments().size(), 2u);
    // The entry without a destination path is read back too, and its key 65 is still marked as a
    // scan code.
    EXPECT_EQ(other.assignments()[1]->settings().key, 65);
    EXPECT_TRUE(other.assignments()[1]->settings().useScanCode);
}

// Follows one damaged file through the whole cycle: load, set aside, fall back to the preset, load
// again and save. The user's bytes are compared after the load and once more after the save.
TEST_F(AssignmentFilesTest, AMalformedKeyboardMappingIsSetAsideBeforeThePresetTakesItsPlace)
{
    QDir(dir.path()).mkdir("user");
    QDir(dir.path()).mkdir("preset");
    KeyboardDevice preset(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
    preset.createAssignment(2)->setKey(Qt::Key_Q);
    ASSERT_TRUE(files.saveKeyboardAssignments(&preset, file("preset/KeyboardAssignments.xml")));
    // Cut off in the middle of an attribute name, so no XML parser can accept it, although the
    // entry already names a key.
    const QByteArray mine = "<ZorletKeyboardAssignments><KeyAssignment Key=\"32\" KeyInteract";
    const QString user = file("user/KeyboardAssignments.xml");
    writeFile(user, mine);
    // Taking the messages also empties the list. Called before the load, it makes sure that what
    // is read afterwards was told by that load.
    vyr::takeUserMessages();

    KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
    // True although the user's file is unusable, because the result speaks for the mapping that
    // was loaded in the end, here the preset with its single key.
    ASSERT_TRUE(files.loadKeyboardFile(&keys, file("user"), file("preset")));
    EXPECT_EQ(keys.assignments().size(), 1u) << "the preset is used";
    // The new name is the full old name followed by .damaged- and today's date in ISO form,
    // year-month-day, so the file stays in the user's folder beside the place it had.
    const QString aside = user + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
    EXPECT_EQ(testsupport::readBytes(aside), mine);
    EXPECT_FALSE(QFile::exists(user)) << "moved, not copied";
    const QStringList told = vyr::takeUserMessages();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("Your keyboard mapping %1 cannot be read: it is damaged. It is set "
                                                "aside as %2")
                                     .arg(user, aside)))
        << told[0].toStdString();
    // Loading again finds no file of the user's: nothing more is set aside or told.
    ASSERT_TRUE(files.loadKeyboardFile(&keys, file("user"), file("preset")));
    // The listing must hold exactly the file set aside. A second copy, a temporary or a preset
    // copied into the user's folder would make it differ.
    EXPECT_EQ(QDir(file("user")).entryList(QDir::Files), QStringList{QFileInfo(aside).fileName()});
    EXPECT_TRUE(vyr::takeUserMessages().isEmpty());
    // The save at exit puts a fresh file in its place; the user's stays aside.
    EXPECT_TRUE(files.saveKeyboardAssignments(&keys, user));
    // 81 is Qt::Key_Q, the key of the preset. The keyboard was filled from the preset, so that is
    // what its save writes to the user's path.
    EXPECT_TRUE(testsupport::readBytes(user).contains("Key=\"81\""));
    EXPECT_EQ(testsupport::readBytes(aside), mine);
}

// The protection has to outlast the load: the same AssignmentFiles object that failed to read the
// file must later refuse to save to that path. With a new object in between, the test would not
// check this.
TEST_F(AssignmentFilesTest, AKeyboardMappingThatCannotBeReadNorCopiedIsNeverSavedOver)
{
    QDir(dir.path()).mkdir("user");
    const QByteArray mine = "<ZorletKeyboardAssignments><KeyAssignment Key=\"32\" KeyInteract";
    const QString user = file("user/KeyboardAssignments.xml");
    writeFile(user, mine);
    // A file its user may write but not read: no copy can be made of it,
    // and a save into the folder would replace it.
    QFile::setPermissions(user, QFileDevice::WriteOwner);
    vyr::takeUserMessages();
    // Root passes over permission bits, so the steps run without those rights. What goes wrong is
    // gathered as text and returned, and an empty string means that every check held.
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
        // No preset folder exists in this test, so the load has nothing to fall back on. Its
        // result does not matter here; the refusal of the save after it does.
        files.loadKeyboardFile(&keys, file("user"), file("preset"));
        std::string out;
        if (files.saveKeyboardAssignments(&keys, user))
            out += "saved over the unread file; ";
        // The right to read is given back so that the bytes can be compared. This has to come
        // after the save, which must meet the file as the load left it.
        QFile::setPermissions(user, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (testsupport::readBytes(user) != mine)
            out += "the file changed; ";
        const QStringList told = vyr::takeUserMessages();
        // The messages are taken after both the load and the save, so exactly one message also
        // shows that the refused save does not tell the user a second time.
        if (told.size() != 1 || !told[0].contains("your file is left as it is"))
            out += "told: " + told.join('|').toStdString();
        return out;
    });
    EXPECT_EQ(failed, "");
}

// The user's own mapping of a device, which the program saves over when the
// device closes or the program ends: one that parses but gives the reader
// nothing of a mapping is moved aside like a damaged one, the user told why,
// and the preset takes its place; after the save the user's bytes are still
// there beside it.
TEST_F(AssignmentFilesTest, UserMappingsOfAnotherKindAreSetAsideWithTheReason)
{
    // Fifty entries with codes 65 to 114 that look complete but carry KeyCode where the reader
    // looks for Key. The file is well-formed and has the right root, so it can be refused only for
    // what its entries lack.
    QByteArray keyCodes = "<!DOCTYPE ZorletKeyboardAssignments>\n<ZorletKeyboardAssignments>\n";
    for (int i = 0; i < 50; ++i)
        keyCodes += " <KeyAssignment DestinationPath=\"/Engine/Deck1/Deck/Play\" KeyCode=\"" + QByteArray::number(65 + i)
            + "\" KeyInteraction=\"ToggleValues\"/>\n";
    keyCodes += "</ZorletKeyboardAssignments>\n";
    // Kinds that parse are mixed with damaged ones. In the case of inputs named by Index, the
    // output does have its OutputIndex, yet the file is refused: a named output does not make up
    // for inputs that all lack theirs. The last case holds 4097 entries, one above the limit.
    const struct
    {
        const char* name;
        // Chooses the loader, the saver and the file name for the case. A document of the other
        // kind is given on purpose in some cases.
        bool keyboard;
        QByteArray bytes;
        // The exact words between "cannot be read: " and the sentence that names the new place of
        // the file. A change of wording in the program has to be repeated here.
        QString reason;
    } cases[] = {
        {"keys named by KeyCode", true, keyCodes, "no entry names its key"},
        {"another root", true, "<Something/>", "the root element is <Something>, not <ZorletKeyboardAssignments>"},
        {"a MIDI mapping", true, deviceDoc("<ZorletMIDIInputAssignment InputIndex1=\"7\"/>"),
         "the root element is <ZorletMIDIDeviceAssignments>, not <ZorletKeyboardAssignments>"},
        {"unknown entries only", true, "<ZorletKeyboardAssignments><Key name=\"Q\"/></ZorletKeyboardAssignments>",
         "it holds no assignment, only <Key>"},
        {"keyboard, malformed", true, "<ZorletKeyboardAssignments><KeyAssignment Key=", "it is damaged"},
        {"MIDI, another root", false, "<Something/>", "the root element is <Something>, not <ZorletMIDIDeviceAssignments>"},
        {"inputs named by Index", false,
         deviceDoc("<ZorletMIDIInputAssignment InputType=\"Note\" Index=\"36\" InputChannel=\"0\"/>"
                   "<ZorletMIDIInputAssignment InputType=\"Note\" Index=\"37\" InputChannel=\"0\"/>"
                   "<ZorletMIDIOutputAssignment OutputIndex=\"36\"/>"),
         "no input entry names its note or controller"},
        {"a keyboard mapping", false, "<ZorletKeyboardAssignments><KeyAssignment Key=\"81\"/></ZorletKeyboardAssignments>",
         "the root element is <ZorletKeyboardAssignments>, not <ZorletMIDIDeviceAssignments>"},
        {"MIDI, malformed", false, "<ZorletMIDIDeviceAssignments><ZorletMIDIInputAssignment", "it is damaged"},
        {"too many", false, deviceDoc(QByteArray("<ZorletMIDIOutputAssignment/>").repeated(4097)),
         "it holds more than 4096 assignments"},
    };
    const QString preset = dir.filePath("preset");
    QDir().mkpath(preset);
    KeyboardDevice presetKeys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
    presetKeys.createAssignment(2)->setKey(Qt::Key_Q);
    ASSERT_TRUE(files.saveKeyboardAssignments(&presetKeys, preset + "/KeyboardAssignments.xml"));
    // Index 9 occurs in none of the user files above, so finding it on the device proves that the
    // preset was loaded.
    writeFile(preset + "/PadAssignments.xml", deviceDoc("<ZorletMIDIInputAssignment InputIndex1=\"9\"/>"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, user1, user2 and so on. The name of a file set aside depends
        // only on the path and the day, so cases sharing a folder would collide.
        const QString userFolder = dir.filePath(QStringLiteral("user%1").arg(++n));
        QDir().mkpath(userFolder);
        const QString user = userFolder + (c.keyboard ? "/KeyboardAssignments.xml" : "/PadAssignments.xml");
        const QString aside = user + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
        writeFile(user, c.bytes);
        vyr::takeUserMessages();
        KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
        if (c.keyboard) {
            ASSERT_TRUE(files.loadKeyboardFile(&keys, userFolder, preset));
            ASSERT_EQ(keys.assignments().size(), 1u) << "the preset is used";
            EXPECT_EQ(keys.assignments()[0]->settings().key, int(Qt::Key_Q));
        } else {
            ASSERT_TRUE(files.loadMIDIDeviceFile(device.get(), "Pad", userFolder, preset));
            // The device is shared by the cases and still holds the preset of the one before. One
            // input, not two, shows that each load replaces it.
            ASSERT_EQ(inputs(), 1) << "the preset is used";
            EXPECT_EQ(device->inputAssignments()[0]->inputIndex1(), 9);
        }
        const QStringList told = vyr::takeUserMessages();
        ASSERT_EQ(told.size(), 1);
        // The three texts are filled in by one call of arg, so a percent sign with a digit inside
        // a path would not be taken for a later placeholder.
        EXPECT_TRUE(told[0].contains(QStringLiteral("%1 cannot be read: %2. It is set aside as %3")
                                         .arg(user, c.reason, aside)))
            << told[0].toStdString();
        EXPECT_FALSE(QFile::exists(user));

        // The save to the user's path is allowed here, unlike after a file that could not be
        // moved, because the user's bytes are already kept under the other name.
        ASSERT_TRUE(c.keyboard ? files.saveKeyboardAssignments(&keys, user)
                               : files.saveMIDIAssignments(device.get(), user));
        EXPECT_EQ(testsupport::readBytes(aside), c.bytes) << "the user's bytes are kept";
        EXPECT_TRUE(testsupport::readBytes(user).contains(c.keyboard ? "Key=\"81\"" : "InputIndex1=\"9\""));
    }
}

// What the reader takes of the user's file stays where it is, also when it
// is empty, holds elements or attributes the reader does not know, names
// the key of only some entries, or sits under another root.
TEST_F(AssignmentFilesTest, UserMappingsTheReaderTakesAreNotSetAside)
{
    // The counterpart of the test before. What decides is whether the reader gets something out of
    // the file or finds the right root with no entries in it: <Something/> alone is refused there,
    // while <Old> with one named key is taken here. An entry that does not name its key still
    // counts when another one does, which gives 2 in those cases.
    const struct
    {
        const char* name;
        bool keyboard;
        QByteArray bytes;
        // Keys for a keyboard; inputs and outputs added together for a device.
        int assignments;
    } cases[] = {
        {"keyboard, empty", true, "<!DOCTYPE ZorletKeyboardAssignments>\n<ZorletKeyboardAssignments/>\n", 0},
        {"keyboard, unknown extras", true,
         "<ZorletKeyboardAssignments><Note text=\"mine\"/><KeyAssignment Key=\"81\" Colour=\"red\"><Hint/>"
         "</KeyAssignment></ZorletKeyboardAssignments>",
         1},
        {"keyboard, one key unnamed", true,
         "<ZorletKeyboardAssignments><KeyAssignment Key=\"81\"/><KeyAssignment KeyInteraction=\"HoldAction\"/>"
         "</ZorletKeyboardAssignments>",
         2},
        {"keyboard, under another root", true, "<Old><KeyAssignment Key=\"87\"/></Old>", 1},
        {"keyboard, with a declaration", true,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZorletKeyboardAssignments>\n <KeyAssignment Key=\"65\"/>\n"
         "</ZorletKeyboardAssignments>\n",
         1},
        {"MIDI, empty", false, deviceDoc(""), 0},
        {"MIDI, only a delay", false, deviceDoc("<InitialOutputSendDelay>20</InitialOutputSendDelay>"), 0},
        {"MIDI, outputs with their defaults", false, deviceDoc("<ZorletMIDIOutputAssignment/><ZorletMIDIOutputAssignment/>"), 2},
        {"MIDI, one input unnamed", false,
         deviceDoc("<ZorletMIDIInputAssignment InputIndex1=\"7\"/><ZorletMIDIInputAssignment InputType=\"PitchWheel\"/>"
                   "<Group/>"),
         2},
        {"MIDI, under another root", false, "<Other><Group><ZorletMIDIInputAssignment InputIndex1=\"5\"/></Group></Other>", 1},
    };
    // Left empty on purpose. With no preset to fall back on, the assignments counted below can
    // only come from the user's file.
    const QString preset = dir.filePath("preset");
    QDir().mkpath(preset);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString userFolder = dir.filePath(QStringLiteral("user%1").arg(++n));
        QDir().mkpath(userFolder);
        const QString user = userFolder + (c.keyboard ? "/KeyboardAssignments.xml" : "/PadAssignments.xml");
        writeFile(user, c.bytes);
        vyr::takeUserMessages();
        KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
        if (c.keyboard) {
            ASSERT_TRUE(files.loadKeyboardFile(&keys, userFolder, preset));
            EXPECT_EQ(int(keys.assignments().size()), c.assignments);
        } else {
            ASSERT_TRUE(files.loadMIDIDeviceFile(device.get(), "Pad", userFolder, preset));
            // The device is not cleared between cases. Two outputs are followed by a file with two
            // inputs, and the sum is 2 again, not 4, because a load drops the earlier ones of both
            // sorts.
            EXPECT_EQ(inputs() + outputs(), c.assignments);
        }
        EXPECT_TRUE(vyr::takeUserMessages().isEmpty());
        // One file under its old name: nothing was set aside and no temporary was left.
        EXPECT_EQ(QDir(userFolder).entryList(QDir::Files), QStringList{QFileInfo(user).fileName()});
        EXPECT_EQ(testsupport::readBytes(user), c.bytes);
    }
}

// Seeded: whatever a user's mapping holds, loading it either takes it (the
// file stays, nothing is told) or sets it aside whole and tells so once.
TEST_F(AssignmentFilesTest, RandomUserMappingsAreTakenOrSetAsideWhole)
{
    // The fixed seed gives the same files on every run, so a failing round can be repeated; its
    // number is in the trace.
    std::mt19937 random(53);
    const QByteArray roots[] = {"ZorletKeyboardAssignments", "ZorletMIDIDeviceAssignments", "Something", "Old"};
    // Pieces that a mapping can use, pieces that only look like it, and pieces that can spoil the
    // document: a Group opened or closed alone, a byte that is not valid UTF-8 and a bare angle
    // bracket.
    const QByteArray parts[] = {"<KeyAssignment Key=\"81\"/>", "<KeyAssignment KeyCode=\"81\"/>", "<KeyAssignment/>",
                                "<ZorletMIDIInputAssignment InputIndex1=\"7\"/>",
                                "<ZorletMIDIInputAssignment Index=\"7\"/>", "<ZorletMIDIOutputAssignment/>",
                                "<InitialOutputSendDelay>5</InitialOutputSendDelay>", "<Group>", "</Group>",
                                "<Unknown a=\"1\"/>", "<Condition Name=\"Shift\"/>", "<!-- note -->", "\xff", "<"};
    const QString preset = dir.filePath("preset");
    const QString userFolder = dir.filePath("user");
    QDir().mkpath(preset);
    QDir().mkpath(userFolder);
    int taken = 0;
    int setAside = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Even rounds load a keyboard and odd rounds a device, 100 of each. The root is drawn
        // without regard to this, so a file is often of the other kind.
        const bool keyboard = round % 2 == 0;
        const QByteArray root = roots[random() % std::size(roots)];
        QByteArray body;
        // Zero to seven pieces. The number is drawn once, at the start of the loop, and the draws
        // inside the loop pick the pieces.
        for (int i = int(random() % 8); i > 0; --i)
            body += parts[random() % std::size(parts)];
        const QByteArray bytes = "<" + root + ">" + body + "</" + root + ">";
        const QString user = userFolder + (keyboard ? "/KeyboardAssignments.xml" : "/PadAssignments.xml");
        const QString aside = user + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
        writeFile(user, bytes);
        vyr::takeUserMessages();
        KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
        if (keyboard)
            files.loadKeyboardFile(&keys, userFolder, preset);
        else
            files.loadMIDIDeviceFile(device.get(), "Pad", userFolder, preset);
        const QStringList told = vyr::takeUserMessages();
        // The result of the load is not used, since the preset folder is empty and a file set
        // aside leaves nothing to load. Whether the user's file is still in its place tells the
        // two outcomes apart, and each one is then checked in full.
        if (QFile::exists(user)) {
            EXPECT_TRUE(told.isEmpty()) << bytes.constData() << ": " << told.join('|').toStdString();
            EXPECT_FALSE(QFile::exists(aside)) << bytes.constData();
            EXPECT_EQ(testsupport::readBytes(user), bytes);
            ++taken;
        } else {
            EXPECT_EQ(told.size(), 1) << bytes.constData();
            EXPECT_EQ(testsupport::readBytes(aside), bytes);
            // The name is the same for all rounds of one kind on one day. Left in place, the file
            // would fail the check of a later round that its mapping was not set aside.
            QFile::remove(aside);
            ++setAside;
        }
    }
    // Guards the test itself: if nearly all files went one way, the checks of the other branch
    // would hardly run and the test would pass without showing much.
    EXPECT_GT(taken, 10);
    EXPECT_GT(setAside, 20);
}

// A user's mapping that must be set aside in a folder the program may not
// write stays as it is, is told about, and is not saved over in this run
// even when the folder opens up; so does one the program may not read,
// which is no damaged file.
TEST_F(AssignmentFilesTest, AUserMappingThatCannotBeMovedIsNeverSavedOver)
{
    // Two causes with one outcome. In a locked folder the file can be read and is found unusable
    // but cannot be renamed; in the last case the content is good and only the right to read it is
    // missing.
    const struct
    {
        const char* name;
        bool keyboard;
        QByteArray bytes;
        bool mayNotRead; // else the folder is locked
    } cases[] = {
        {"keyboard, malformed", true, "<ZorletKeyboardAssignments><KeyAssignment Key=\"32\" KeyInteract", false},
        {"keyboard, another kind", true, "<Something/>", false},
        {"MIDI, malformed", false, "<ZorletMIDIDeviceAssignments><ZorletMIDIInputAssignment", false},
        {"MIDI, another kind", false, "<Something/>", false},
        {"MIDI, may not be read", false, deviceDoc("<ZorletMIDIInputAssignment InputIndex1=\"7\"/>"), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString userFolder = dir.filePath(QStringLiteral("locked%1").arg(++n));
        QDir().mkpath(userFolder);
        const QString user = userFolder + (c.keyboard ? "/KeyboardAssignments.xml" : "/PadAssignments.xml");
        writeFile(user, c.bytes);
        vyr::takeUserMessages();
        const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
            // Mode 0200 lets the owner write the file but not read it. Mode 0555 lets the folder
            // be listed and entered but not changed, and a rename needs the right to change the
            // folder.
            if (::chmod((c.mayNotRead ? user : userFolder).toLocal8Bit().constData(), c.mayNotRead ? 0200 : 0555) != 0)
                return "cannot take the right";
            KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
            if (c.keyboard)
                files.loadKeyboardFile(&keys, userFolder, dir.filePath("preset"));
            else
                files.loadMIDIDeviceFile(device.get(), "Pad", userFolder, dir.filePath("preset"));
            std::string out;
            const QStringList told = vyr::takeUserMessages();
            // The sentence ends right after "cannot be read", with no reason such as damage, which
            // sets it apart from the message for a file that was moved.
            if (told.size() != 1 || !told[0].contains(user + " cannot be read.")
                || !told[0].contains("your file is left as it is"))
                out += "told: " + told.join('|').toStdString() + "; ";
            ::chmod(userFolder.toLocal8Bit().constData(), 0755);
            // The folder has just been made writable again, so its rights no longer stand in the
            // way. The refusal has to come from what the object remembers of the failed load.
            if (c.keyboard ? files.saveKeyboardAssignments(&keys, user) : files.saveMIDIAssignments(device.get(), user))
                out += "saved over the file; ";
            ::chmod(user.toLocal8Bit().constData(), 0600);
            // The file was made readable just before this, as otherwise the last case could not be
            // compared.
            if (testsupport::readBytes(user) != c.bytes)
                out += "the file changed; ";
            if (QDir(userFolder).entryList(QDir::Files) != QStringList{QFileInfo(user).fileName()})
                out += "files: " + QDir(userFolder).entryList(QDir::Files).join(',').toStdString() + "; ";
            // Loading again tells nothing new.
            if (c.keyboard)
                files.loadKeyboardFile(&keys, userFolder, dir.filePath("preset"));
            else
                files.loadMIDIDeviceFile(device.get(), "Pad", userFolder, dir.filePath("preset"));
            // The messages were last taken before the save, so this covers the refused save as
            // well as the second load: neither may add one.
            if (!vyr::takeUserMessages().isEmpty())
                out += "told twice; ";
            return out;
        });
        EXPECT_EQ(failed, "");
    }
}

// One document that gathers the reader's rules: elements found at any depth, the index offset, the
// limit on conditions, the first delay winning, the defaults of outputs and the numbering.
TEST_F(AssignmentFilesTest, ReadingFindsNestedElementsUnderAnyRootAndCountsNumbers)
{
    writeFile(file("Nested.xml"),
              "<Other><Group><ZorletMIDIInputAssignment InputType=\"PitchWheel\" InputIndex1=\"0\" ChangeIndex=\"5\"/>"
              "</Group><ZorletMIDIInputAssignment InputType=\"ControlChange\" InputIndex1=\"10\" ChangeIndex=\"5\">"
              "<Condition Name=\"QuickCueModeDeck1\" Value=\"On\"/><Condition Name=\"A\" Value=\"1\"/>"
              "<Condition Name=\"B\"/><Condition Name=\"C\"/><Condition Name=\"D\"/><Condition Name=\"E\"/>"
              "</ZorletMIDIInputAssignment>"
              "<InitialOutputSendDelay>30</InitialOutputSendDelay><InitialOutputSendDelay>99</InitialOutputSendDelay>"
              "<ZorletMIDIOutputAssignment/><ZorletMIDIOutputAssignment OutputIndex=\"200\"/></Other>");
    ASSERT_TRUE(files.loadMIDIAssignments(device.get(), file("Nested.xml")));
    const QList<MIDIInputAssignment*> in = device->inputAssignments();
    ASSERT_EQ(in.size(), 2);
    // ChangeIndex is added to the index in the file: 0 + 5 gives 5 for the first input and 10 + 5
    // gives 15 for the second.
    EXPECT_EQ(in[0]->inputIndex1(), 5);
    EXPECT_EQ(in[1]->inputIndex1(), 15);
    QStringList names;
    // The list can hold empty places, null or without a name, so these are passed over before the
    // names are compared.
    for (const auto& c : *in[1]->conditions())
        if (c && !c->name().isEmpty())
            names << c->name();
    // Seven conditions are in the file and four are kept. QuickCueModeDeck1 is left out without
    // using up a place, so A to D fit and E is the first one too many.
    EXPECT_EQ(names, (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(in[1]->conditionValue("A"), "1");
    // The first delay element counts; the 99 of the second is ignored.
    EXPECT_EQ(device->initialOutputSendDelay(), 30);
    // One wait for each of the two outputs, with the delay taken from the same file.
    EXPECT_EQ(sleeps, (std::vector<int32_t>{30, 30}));

    const QList<Assignment*> out = device->outputAssignmentList();
    ASSERT_EQ(out.size(), 2);
    // Both outputs end up with the same values. The first has no attributes and shows the
    // defaults; the second asks for index 200 and is kept with index 0, whereas an input with an
    // index out of range is skipped.
    for (Assignment* a : out) {
        auto* o = dynamic_cast<MIDIOutputAssignment*>(a);
        EXPECT_EQ(o->outputType(), MIDIOutputKind::NoteOnOff);
        EXPECT_EQ(o->outputChannel(), 0);
        EXPECT_EQ(o->outputIndex(), 0);
        EXPECT_EQ(o->noteRange(), 12);
    }
    // Inputs take two numbers, outputs one; numbers are never reused.
    EXPECT_EQ(files.assignmentCounter(), AssignmentFiles::FirstAssignmentNumber + 2 * 2 + 2);
    ASSERT_TRUE(files.loadMIDIAssignments(device.get(), file("Nested.xml")));
    EXPECT_EQ(files.assignmentCounter(), AssignmentFiles::FirstAssignmentNumber + 2 * (2 * 2 + 2));
}

// The device has a delay of 7 and the file has an output, yet nothing is waited for: the pacing
// depends on the element in the file, not on the value already set on the device.
TEST_F(AssignmentFilesTest, NoDelayElementKeepsTheDelayAndDoesNotSleep)
{
    device->setInitialOutputSendDelay(7);
    writeFile(file("NoDelay.xml"), deviceDoc(" <ZorletMIDIOutputAssignment/>\n"));
    ASSERT_TRUE(files.loadMIDIAssignments(device.get(), file("NoDelay.xml")));
    EXPECT_EQ(device->initialOutputSendDelay(), 7);
    EXPECT_TRUE(sleeps.empty());
}

// Compares two files instead of two sets of objects: save, load, save. Whatever the writer puts
// out and the reader loses or alters makes the second file differ from the first.
TEST_F(AssignmentFilesTest, FortyMixedAssignmentsRoundTripIdentically)
{
    const int32_t controllerTypes[] = {MIDIControllerType::Button, MIDIControllerType::Fader,
                                       MIDIControllerType::Relative, MIDIControllerType::OnOffSwitch};
    const int32_t outputTypes[] = {MIDIOutputKind::ControlChange, MIDIOutputKind::NoteOnOff,
                                   MIDIOutputKind::PitchWheel, MIDIOutputKind::NoteRange, MIDIOutputKind::Text};
    // The remainders differ so that the settings combine in many ways. i % 17 - 1 runs from -1 to
    // 15 and so covers every input channel, with -1 again at i = 17; i % 16 does the same for the
    // output channels 0 to 15.
    for (int i = 0; i < 20; ++i) {
        MIDIInputAssignment* a = input(i % 3 ? MIDIMessageKind::ControlChange : MIDIMessageKind::Note, 10 + i, i % 17 - 1,
                                       controllerTypes[i % 4], i % 2 ? "/Engine/Deck1/Mixer/Volume" : "/Engine/Deck2/Deck/Play");
        a->setInvert(i % 5 == 0);
        // The lower end is at most 0.3 and the upper at least 0.9, so a range is never reversed.
        // Values such as 0.1f have no exact binary form, which puts the text form of the numbers
        // to the test.
        a->setRangeMin(0.1f * float(i % 4));
        a->setRangeMax(1.0f - 0.05f * float(i % 3));
        if (i % 6 == 0) {
            a->addCondition("Shift");
            a->setConditionValue("Shift", "Pressed");
        }
        MIDIOutputAssignment* o = output(outputTypes[i % 5], 20 + i, i % 16, "/Engine/Deck1/Mixer/Volume");
        o->setInvert(i % 4 == 1);
    }
    device->setInitialOutputSendDelay(1);
    ASSERT_TRUE(files.saveMIDIAssignments(device.get(), file("First.xml")));
    ASSERT_TRUE(files.loadMIDIAssignments(device.get(), file("First.xml")));
    EXPECT_EQ(inputs(), 20);
    EXPECT_EQ(outputs(), 20);
    ASSERT_TRUE(files.saveMIDIAssignments(device.get(), file("Second.xml")));
    EXPECT_EQ(testsupport::readBytes(file("First.xml")), testsupport::readBytes(file("Second.xml")));
}

// Three ways for a save to fail: the temporary holds something else, the temporary does not parse,
// or none can be made. After each one the old bytes must be in place and no temporary left beside
// them.
TEST_F(AssignmentFilesTest, FailedSavesKeepTheOldFileAndLeaveNoTemporary)
{
    input(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    const QString target = file("Old.xml");
    writeFile(target, "old contents");

    // A read-back that does not hold what was written.
    files.setTempWrittenHook([](const QString& temp) {
        QFile f(temp);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write("<ZorletMIDIDeviceAssignments/>");
    });
    EXPECT_FALSE(files.saveMIDIAssignments(device.get(), target));
    EXPECT_EQ(testsupport::readBytes(target), QByteArray("old contents"));
    EXPECT_FALSE(QFile::exists(target + ".temp"));

    // A read-back that does not parse.
    files.setTempWrittenHook([](const QString& temp) {
        QFile f(temp);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write("<ZorletMIDIDeviceAssignments>");
    });
    EXPECT_FALSE(files.saveMIDIAssignments(device.get(), target));
    EXPECT_EQ(testsupport::readBytes(target), QByteArray("old contents"));
    EXPECT_FALSE(QFile::exists(target + ".temp"));
    // Taken out again so that the next save can fail only because of the folder's rights.
    files.setTempWrittenHook(nullptr);

    // A folder the user cannot write.
    const QString folder = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString locked = folder + "/Locked.xml";
    writeFile(locked, "old contents");
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        if (::chmod(folder.toLocal8Bit().constData(), 0555) != 0)
            return "cannot lock the folder";
        if (files.saveMIDIAssignments(device.get(), locked))
            return "saved into a read-only folder";
        if (testsupport::readBytes(locked) != QByteArray("old contents"))
            return "the old file changed";
        if (QFile::exists(locked + ".temp"))
            return "a temporary was left";
        return "";
    });
    EXPECT_EQ(failed, "");
    // A missing device is answered with false.
    EXPECT_FALSE(files.saveMIDIAssignments(nullptr, locked));
}

// A save on a full disk keeps the old file and logs the system's reason with
// the file's name, also when the disk took part of the new file first (one
// page left free).
TEST_F(AssignmentFilesTest, ASaveOnAFullDiskSaysWhyWithTheFileName)
{
    const QString folder = dir.filePath(QStringLiteral("full"));
    ASSERT_TRUE(QDir().mkpath(folder));
    KeyboardDevice keys(0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr, timer.get());
    // Each entry takes over 90 bytes, so the 120 together pass 10000 bytes. That is far more than
    // the one free page of 4096, and the save runs out of room partway through the file.
    for (int i = 0; i < 120; ++i) {
        KeyInputAssignment* a = keys.createAssignment(10 + i);
        a->setKey(Qt::Key_A + i % 26);
        a->setDestinationPath(QStringLiteral("/Engine/Deck%1/Deck/Cue%2").arg(i % 4 + 1).arg(i));
    }
    // Sixty inputs of well over 100 bytes each, so the controller's file outgrows the free page as
    // well.
    for (int i = 0; i < 60; ++i)
        input(MIDIMessageKind::ControlChange, i, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    const struct
    {
        const char* what;
        bool keyboard;
        // Room left when the save begins. With 0 not a byte of the new file fits; with 4096 its
        // start can be written before the disk is full.
        long freeBytes;
    } cases[] = {
        {"keyboard, no room", true, 0},
        {"keyboard, one page", true, 4096},
        {"controller, one page", false, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString target = folder + (c.keyboard ? "/KeyboardAssignments.xml" : "/PadAssignments.xml");
        // The first function writes the old file while there is still room, and the second one
        // makes the save and its checks once the disk is full.
        const std::string failed = testsupport::runOnFullFilesystem(
            folder.toStdString(), [&] { writeFile(target, "old contents"); },
            [&]() -> std::string {
                // Has to exist before the save, so that it catches the lines logged during it.
                LogCapture log;
                if (c.keyboard ? files.saveKeyboardAssignments(&keys, target)
                               : files.saveMIDIAssignments(device.get(), target))
                    return "saved on a full disk";
                std::string out;
                if (testsupport::readBytes(target) != QByteArray("old contents"))
                    out += "the old file changed; ";
                if (QFile::exists(target + ".temp"))
                    out += "a temporary was left; ";
                const QString reason = QString::fromStdString(testsupport::fullDiskError());
                // The file name and the system's reason must each be logged once. "Unknown error"
                // is what Qt returns for a file with no error recorded, so finding it would mean
                // that the real reason was lost before it was logged.
                if (log.count(QStringLiteral("file %1 not saved").arg(target)) != 1 || log.count(reason) != 1
                    || log.count(QStringLiteral("Unknown error")) != 0)
                    out += "logged: " + log.lines().join('|').toStdString();
                return out;
            },
            c.freeBytes);
        EXPECT_EQ(failed, "");
    }
}

// Reserves the full size first, so that the largest document, a million pieces of 44 bytes, is
// built without being copied again and again as it grows.
QByteArray repeated(const QByteArray& part, int times)
{
    QByteArray out;
    out.reserve(part.size() * times);
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// The load has to decide on the whole file before it touches the device. One input and one output
// are there beforehand, and both must still be there after every refusal.
TEST_F(AssignmentFilesTest, HostileFilesAreRefusedAndTheDeviceKeepsItsAssignments)
{
    input(MIDIMessageKind::ControlChange, 7, 0, MIDIControllerType::Fader, "/Engine/Deck1/Mixer/Volume");
    output(MIDIOutputKind::ControlChange, 7, 0, "/Engine/Deck1/Mixer/Volume");
    // Limits on size, number and depth are each passed in turn, the number by just one with 4097.
    // The entity case expands to only 6 * 10 = 60 characters, so it is refused for its entities
    // and not for its size.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"40 MB", deviceDoc(repeated("<ZorletMIDIInputAssignment InputIndex1=\"1\"/>", 1000000))},
        {"100000 elements", deviceDoc(repeated("<ZorletMIDIOutputAssignment/>", 100000))},
        {"4097 assignments", deviceDoc(repeated("<ZorletMIDIOutputAssignment/>", 4097))},
        {"depth 10000", deviceDoc(repeated("<a>", 10000) + repeated("</a>", 10000))},
        {"billion laughs",
         "<!DOCTYPE ZorletMIDIDeviceAssignments [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
         "<ZorletMIDIDeviceAssignments><ZorletMIDIInputAssignment DestinationPath=\"&b;\"/>"
         "</ZorletMIDIDeviceAssignments>"},
        {"malformed", "<ZorletMIDIDeviceAssignments><ZorletMIDIInputAssignment>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("Hostile.xml"), c.bytes);
        EXPECT_FALSE(files.loadMIDIAssignments(device.get(), file("Hostile.xml")));
        EXPECT_EQ(inputs(), 1);
        EXPECT_EQ(outputs(), 1);
    }
    // A file that does not exist is refused in the same way and leaves the device as it was.
    EXPECT_FALSE(files.loadMIDIAssignments(device.get(), file("Missing.xml")));
    EXPECT_EQ(inputs(), 1);
}

// One bad value costs its own element and not the file: the load still succeeds. This differs from
// a damaged or oversized file, which is refused as a whole.
TEST_F(AssignmentFilesTest, ElementsWithValuesOutOfRangeAreSkippedAndTheDelayClamped)
{
    // Values beyond the range, a note range of 0 and a channel that is no number are all skipped.
    // The last case has the highest channel, 15, and the highest index, 127, and is taken.
    const struct
    {
        const char* element;
        int inputs;
        int outputs;
    } cases[] = {
        {"<ZorletMIDIInputAssignment InputChannel=\"99\"/>", 0, 0},
        {"<ZorletMIDIInputAssignment InputIndex1=\"300\"/>", 0, 0},
        {"<ZorletMIDIInputAssignment InputType=\"NoteRange\" NoteRange=\"0\"/>", 0, 0},
        {"<ZorletMIDIInputAssignment InputType=\"NoteRange\" NoteRange=\"1000\"/>", 0, 0},
        {"<ZorletMIDIInputAssignment InputChannel=\"x\"/>", 0, 0},
        {"<ZorletMIDIOutputAssignment OutputChannel=\"16\"/>", 0, 0},
        {"<ZorletMIDIOutputAssignment OutputType=\"NoteOnRange\" NoteRange=\"1000\"/>", 0, 0},
        {"<ZorletMIDIInputAssignment InputChannel=\"15\" InputIndex1=\"127\"/>", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // A plain output follows the element under test, hence the 1 added to the expected
        // outputs. It shows that reading goes on after a skipped element.
        writeFile(file("Range.xml"), deviceDoc(QByteArray(c.element) + "<ZorletMIDIOutputAssignment/>"));
        ASSERT_TRUE(files.loadMIDIAssignments(device.get(), file("Range.xml")));
        EXPECT_EQ(inputs(), c.inputs);
        EXPECT_EQ(outputs(), c.outputs + 1);
    }

    // 2^31 ms: clamped to a second, and the pacing of one load ends at 5 s.
    sleeps.clear();
    // 2147483648 is one more than a signed 32-bit integer can hold, so reading it into one without
    // care would fail or wrap before the clamp was reached.
    writeFile(file("Delay.xml"), deviceDoc("<InitialOutputSendDelay>2147483648</InitialOutputSendDelay>"
                                           + repeated("<ZorletMIDIOutputAssignment/>", 9)));
    ASSERT_TRUE(files.loadMIDIAssignments(device.get(), file("Delay.xml")));
    EXPECT_EQ(device->initialOutputSendDelay(), AssignmentFiles::MaxInitialOutputSendDelayMs);
    // Nine outputs at 1000 ms would take 9 s. The waiting stops after five, at 5000 ms in all, and
    // the other four outputs are made without a wait.
    EXPECT_EQ(sleeps, std::vector<int32_t>(5, 1000));
    EXPECT_EQ(outputs(), 9);
}

TEST_F(AssignmentFilesTest, FileChoiceFollowsNamesFoldersAndNumberedTwins)
{
    // Spaces are dropped from the port's name. The base name also loses a number in brackets at
    // the end, which marks a second controller of the same kind. The 32 of "Mixer 32" has no
    // brackets and belongs to the name, so there is no base name and the result is empty.
    EXPECT_EQ(AssignmentFiles::midiFileName("My Controller (2)"), "MyController(2)Assignments.xml");
    EXPECT_EQ(AssignmentFiles::baseFileName("My Controller (2)"), "MyControllerAssignments.xml");
    EXPECT_EQ(AssignmentFiles::baseFileName("Mixer 32"), "");
    EXPECT_EQ(AssignmentFiles::midiFileCandidates("Mixer 32", "/u", "/p"),
              (QStringList{"/u/Mixer32Assignments.xml", "/p/Mixer32Assignments.xml"}));
    // The full name is tried in both folders before the base name, and the user's folder before
    // the presets each time. A preset made for the numbered twin therefore goes before the user's
    // file for the plain name.
    EXPECT_EQ(AssignmentFiles::midiFileCandidates("My Controller (2)", "/u", "/p"),
              (QStringList{"/u/MyController(2)Assignments.xml", "/p/MyController(2)Assignments.xml",
                           "/u/MyControllerAssignments.xml", "/p/MyControllerAssignments.xml"}));
    // Slashes and the leading dot become underscores: "../../x" turns into "_._.._x". The dots
    // that are left are harmless without a slash, since the result is a single file name.
    const QString hostile = AssignmentFiles::fileIn("/u", AssignmentFiles::midiFileName("../../x"));
    EXPECT_EQ(hostile, "/u/_._.._xAssignments.xml");
    EXPECT_EQ(AssignmentFiles::midiFileName(QString("a\\b\tc")), "a_b_cAssignments.xml");

    const QString user = dir.filePath("user");
    const QString preset = dir.filePath("preset");
    QDir().mkpath(user);
    QDir().mkpath(preset);
    // Only the last of the four candidates exists, so the load has to go through the whole list to
    // find it.
    writeFile(preset + "/MyControllerAssignments.xml", deviceDoc("<ZorletMIDIOutputAssignment/>"));
    ASSERT_TRUE(files.loadMIDIDeviceFile(device.get(), "My Controller (2)", user, preset));
    EXPECT_EQ(outputs(), 1);
    writeFile(user + "/MyController(2)Assignments.xml",
              deviceDoc("<ZorletMIDIOutputAssignment/><ZorletMIDIOutputAssignment/>"));
    // The user's file under the full name is now the first candidate, and its two outputs take the
    // place of the preset's one.
    ASSERT_TRUE(files.loadMIDIDeviceFile(device.get(), "My Controller (2)", user, preset));
    EXPECT_EQ(outputs(), 2);
    // Neither folder has a file for this name. The load says so and leaves the two outputs alone.
    EXPECT_FALSE(files.loadMIDIDeviceFile(device.get(), "Mixer 32", user, preset));
    EXPECT_EQ(outputs(), 2);

    // Reads from the preset folder alone: the one output of the preset comes back although the
    // user's file with two is still there. The numbered name again falls back to the base name.
    EXPECT_TRUE(files.loadPresetAssignments(device.get(), nullptr, 0, "My Controller (2)", preset));
    EXPECT_EQ(outputs(), 1);
    // Stricter than the load just above: for the numbered name it answers false, though the load
    // found the base file. The exact name is needed here, and with a second argument of false even
    // that is not enough.
    EXPECT_FALSE(AssignmentFiles::hasPresetAssignments(0, true, "My Controller (2)", preset));
    EXPECT_TRUE(AssignmentFiles::hasPresetAssignments(0, true, "My Controller", preset));
    EXPECT_FALSE(AssignmentFiles::hasPresetAssignments(0, false, "My Controller", preset));
    // With 1 as the first argument the answer is true without a name; with 2 it is false even for
    // a name that has a preset.
    EXPECT_TRUE(AssignmentFiles::hasPresetAssignments(1, false, "", preset));
    EXPECT_FALSE(AssignmentFiles::hasPresetAssignments(2, true, "My Controller", preset));

    // A port named "../../x" saves inside the user folder.
    ASSERT_TRUE(files.saveMIDIAssignments(device.get(), files.userFileOf(user, "../../x")));
    // The name made from the port is checked on disk as well: the file lies directly in the user's
    // folder.
    EXPECT_TRUE(QFile::exists(user + "/_._.._xAssignments.xml"));
}

// Works with fragments below the level of elements, so most files break inside a tag or an
// attribute. The seed is fixed, which makes a failing round repeatable.
TEST_F(AssignmentFilesTest, RandomFilesNeverBreakTheReader)
{
    std::mt19937 random(52);
    // Numbers below and far above the valid ranges, a stray entity declaration, a control
    // character that XML 1.0 forbids and a byte that is not valid UTF-8.
    const QByteArray parts[] = {"<ZorletMIDIInputAssignment", "<ZorletMIDIOutputAssignment", "<Condition",
                                " InputChannel=\"", " InputIndex1=\"", " NoteRange=\"", " ChangeIndex=\"",
                                " Name=\"", "\"", "/>", ">", "</ZorletMIDIInputAssignment>", "<InitialOutputSendDelay>",
                                "-1", "999999999999", "7", "&amp;", "<!ENTITY", "\x01", "\xff"};
    for (int round = 0; round < 300; ++round) {
        QByteArray body;
        const int n = int(random() % 40);
        for (int i = 0; i < n; ++i)
            body += parts[random() % std::size(parts)];
        writeFile(file("Random.xml"), deviceDoc(body));
        files.loadMIDIAssignments(device.get(), file("Random.xml"));
        // Holds whether or not the file was accepted, which is why the result of the load is not
        // looked at: after a refusal the device still has the assignments of an earlier round, and
        // these were within the limit too.
        EXPECT_LE(inputs() + outputs(), AssignmentFiles::MaxAssignments);
    }
}

} // namespace

namespace {

// A mapping run outside the program: a fader moved on the controller is
// reported by path and value and sent back as feedback.
TEST_F(AssignmentFilesTest, RunnerReportsChangesAndSendsFeedbackOverTheLoopback)
{
    // Two inputs but one output: the volume fader has feedback on the same controller number, 7,
    // while /Run/Fresh is only reported.
    writeFile(file("Run.xml"),
              deviceDoc("<ZorletMIDIInputAssignment DestinationPath=\"/Engine/Deck1/Mixer/Volume\" ControllerType=\"Fader\""
                        " InputType=\"ControlChange\" InputIndex1=\"7\" InputChannel=\"0\" SoftTakeOver=\"Off\"/>"
                        "<ZorletMIDIInputAssignment DestinationPath=\"/Run/Fresh\" ControllerType=\"Fader\""
                        " InputType=\"ControlChange\" InputIndex1=\"8\" InputChannel=\"0\" SoftTakeOver=\"Off\"/>"
                        "<ZorletMIDIOutputAssignment SourcePath=\"/Engine/Deck1/Mixer/Volume\" OutputType=\"ControlChange\""
                        " OutputIndex=\"7\" OutputChannel=\"0\"/>"));
    // Guards the lines, which the callback may add from another thread. Mutex and list are
    // declared before the runner, so they are destroyed after it and the callback cannot outlive
    // what it refers to.
    std::mutex mutex;
    QStringList lines;
    MappingRunner runner(map.get(), [&](const QString& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines << line;
    });
    ASSERT_TRUE(runner.load(device.get(), file("Run.xml"), files));
    // Nothing in this test makes this property by hand; it has to be there once the mapping that
    // names it is loaded.
    ASSERT_TRUE(map->hasProperty("/Run/Fresh"));
    // Flushed first and read after that, so that the feedback of the load is complete when it is
    // thrown away and cannot be taken for the answer to the fader.
    pair->flush();
    sent(); // the feedback of the load
    // Set up after the load and before the messages go in, so that the changes waited for are
    // those made by the faders.
    PropertyWatch volumeWatch(volume[0].get());
    PropertyWatch freshWatch(map->property("/Run/Fresh").get());

    // 0xB0 is a control change on the first channel, followed by the controller number and the
    // value. 127 is the highest value and arrives as 1 on both paths.
    inject(0xB0, 7, 127);
    inject(0xB0, 8, 127);
    pair->flush();
    ASSERT_TRUE(volumeWatch.waitFor(1));
    ASSERT_TRUE(freshWatch.waitFor(1));
    {
        // The block ends the lock before the next flush, so a callback that still wants to add a
        // line is not held up by the test.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(lines.contains("/Engine/Deck1/Mixer/Volume 1")) << lines.join(" | ").toStdString();
        EXPECT_TRUE(lines.contains("/Run/Fresh 1")) << lines.join(" | ").toStdString();
    }
    pair->flush();
    // The same message in hexadecimal on its way back: controller 07 with 7F, which is 127, so the
    // value 1 was turned back into the full MIDI range.
    EXPECT_TRUE(sent().contains("B0 07 7F"));
}

} // namespace

namespace {

// Only builds names: "/a" need not exist. Before a folder is set, the list of known devices is
// looked for in the Qt resources, at a path beginning with a colon, and here reading it from there
// gives false.
TEST_F(AssignmentFilesTest, HandlerNamesItsControllerFilesFromTheAssignmentFolder)
{
    EXPECT_EQ(handler->knownDevicesPath(), ":/KnownMIDIDevices.xml");
    EXPECT_FALSE(handler->knownDevices().readKnownDevices(handler->knownDevicesPath()));
    handler->setAssignmentPath("/a");
    EXPECT_EQ(handler->knownDevicesPath(), "/a/KnownMIDIDevices.xml");
    EXPECT_EQ(handler->presetAssignmentPath(), "/a/PresetAssignmentFiles/");
    // No file has been loaded through the handler yet, so its counter still stands at the first
    // number.
    EXPECT_EQ(handler->assignmentFiles().assignmentCounter(), AssignmentFiles::FirstAssignmentNumber);
}

} // namespace
