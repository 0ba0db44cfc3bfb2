/*
 * Runs the saving and restoring of the engine state, and the loading of the constants, against a
 * temporary folder. A test puts folders or files into the map as location properties, calls the
 * engine functions that look them up there, and checks the map, the disk, the captured log and the
 * queued user messages. Restoring has a fixed order: attach the reader to the map, create the
 * properties while it is attached, then take it off again. The state passes from one map to
 * another through the file on disk.
 */
#include "core/EngineState.h"

#include "tests/support/DropPrivileges.h"
#include "tests/support/LogCapture.h"

#include "resources/BuiltinResources.h"
#include "state/StateNode.h"
#include "state/UserMessages.h"
#include "state/ZorletStateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ConstantsReader.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <unistd.h>

namespace {

class EngineStateTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(registerBuiltinResources()); }

    // The local factory reference ends on return, so from then on the map has to keep the factory
    // alive.
    static vyr::ref_ptr<StateMap> newMap()
    {
        vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
        return vyr::ref_ptr<StateMap>(new ZorletStateMap(factory.get(), nullptr));
    }

    // Called again for the same name on the same map, this has to replace the earlier text; the
    // failed-save test moves StatePath from a plain file to a real folder that way.
    static void setLocation(StateMap* map, const char* name, const QString& text)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, QByteArray("/Engine/Locations/") + name, makeStringState(text.toUtf8()), true);
    }

    // The two placeholders tell an absent property from one without a translator, so a failed
    // comparison prints which of them it was.
    static QString text(StateMap* map, const char* path)
    {
        if (!map->hasProperty(path))
            return QStringLiteral("<none>");
        vyr::ref_ptr<Translator> t = map->property(path)->translator();
        return t ? t->string() : QStringLiteral("<no translator>");
    }

    // GoogleTest builds a new fixture for each test, so each starts with an empty folder, and
    // QTemporaryDir deletes it with the fixture.
    QTemporaryDir dir;
};

TEST_F(EngineStateTest, LocationWithoutTranslatorGivesEmptyTextAndWarning)
{
    vyr::ref_ptr<StateMap> map = newMap();
    LogCapture log;
    EXPECT_TRUE(getLocationText(map.get(), "StatePath").isEmpty());
    EXPECT_TRUE(log.contains("Location \"StatePath\" has no value yet") || log.contains("Location StatePath"))
        << log.lines().join('\n').toStdString();
    // Without a state folder there is no file name to build, so the name is empty, the save
    // reports false and no reader comes back.
    EXPECT_TRUE(engineStateFile(map.get()).isEmpty());
    EXPECT_FALSE(saveEngineState(map.get()));
    EXPECT_FALSE(attachEngineStateReader(map.get()));
    // A null map is allowed and reads like a location without a value.
    EXPECT_TRUE(getLocationText(nullptr, "StatePath").isEmpty());
}

TEST_F(EngineStateTest, LocationLookupsReadTheirProperties)
{
    vyr::ref_ptr<StateMap> map = newMap();
    const struct { const char* name; QDir (*get)(StateMap*); } cases[] = {
        {"StatePath", getStatePath}, {"ConstantsPath", getConstantsPath},
        {"MetronomeSamplePath", getMetronomeSamplePath}, {"AssignmentPath", getAssignmentPath},
        {"UserAssignmentPath", getUserAssignmentPath}, {"MIDITranslatorPath", getMIDITranslatorPath},
        {"SnapshotPath", getSnapshotPath}, {"LogPath", getLogPath},
    };
    for (const auto& c : cases) {
        // Each folder is named after its own property, so a getter that reads the wrong location
        // returns a different path and fails.
        const QString folder = dir.filePath(c.name);
        setLocation(map.get(), c.name, folder);
        EXPECT_EQ(c.get(map.get()).path(), folder) << c.name;
    }
    EXPECT_EQ(engineStateFile(map.get()), dir.filePath("StatePath/ZorletEngineState.xml"));
}

TEST_F(EngineStateTest, SavedStateIsRestoredByAFreshMap)
{
    {
        // The block ends the first map, its node and its properties before the second half starts,
        // so the value found there can come from nowhere but the file.
        vyr::ref_ptr<StateMap> map = newMap();
        setLocation(map.get(), "StatePath", dir.path());
        StateNode engine(nullptr, "Engine", map.get(), false);
        vyr::ref_ptr<Property> mode, action;
        engine.createProperty(mode, "MixerMode", makeStringState("Internal"), false, false, true);
        engine.createProperty(action, "SaveState", makeTriggerActionState(0, 0, "Idle", "Save"), false, true, true);
        // The value is moved away from the starting "Internal", so that a restored "External"
        // cannot be mistaken for the default.
        mode->translator<StringTranslator>()->setString("External");

        // Declared after the map, the node and the property it watches, so it is destroyed before
        // them.
        SaveStateAction saver(map.get(), action.get());
        action->translator<TwoStateTranslator>()->setOn(true);
        // The count is checked straight after the switch: the save runs within setOn, not at some
        // later pass.
        EXPECT_EQ(saver.saveCount(), 1);
        ASSERT_TRUE(QFile::exists(dir.filePath("ZorletEngineState.xml")));
        // Going back to idle saves nothing; a second trigger saves again.
        action->translator<TwoStateTranslator>()->setOn(false);
        EXPECT_EQ(saver.saveCount(), 1);
        // The file is removed so that finding it again proves the second trigger wrote it and did
        // not merely raise the count.
        QFile::remove(dir.filePath("ZorletEngineState.xml"));
        action->translator<TwoStateTranslator>()->setOn(true);
        EXPECT_EQ(saver.saveCount(), 2);
        EXPECT_TRUE(QFile::exists(dir.filePath("ZorletEngineState.xml")));
    }

    vyr::ref_ptr<StateMap> fresh = newMap();
    setLocation(fresh.get(), "StatePath", dir.path());
    LogCapture log;
    // The reader must be on the map before the properties below are created, as that is when the
    // saved value can take the place of "Internal".
    vyr::ref_ptr<StateDeSerializer> reader = attachEngineStateReader(fresh.get());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isAttached());
    EXPECT_TRUE(log.contains(QStringLiteral("engine state read from ") + dir.filePath("ZorletEngineState.xml")))
        << log.lines().join('\n').toStdString();

    StateNode engine(nullptr, "Engine", fresh.get(), false);
    vyr::ref_ptr<Property> mode, supported;
    engine.createProperty(mode, "MixerMode", makeStringState("Internal"), false, false, true);
    engine.createProperty(supported, "SupportedFileTypes", makeStringState("*.wav;"), false, true, true);
    fresh->setDeSerializer(nullptr);
    EXPECT_EQ(text(fresh.get(), "/Engine/MixerMode"), "External");
    // The first map never had this property, so the file holds no value for it and it keeps the
    // text it was created with.
    EXPECT_EQ(text(fresh.get(), "/Engine/SupportedFileTypes"), "*.wav;");
}

TEST_F(EngineStateTest, MissingStateFileIsLoggedByName)
{
    vyr::ref_ptr<StateMap> map = newMap();
    setLocation(map.get(), "StatePath", dir.path());
    LogCapture log;
    vyr::ref_ptr<StateDeSerializer> reader = attachEngineStateReader(map.get());
    ASSERT_TRUE(reader);
    // A reader object comes back even when there is no file, so a non-null result does not mean
    // that a state was read; isAttached tells the two apart.
    EXPECT_FALSE(reader->isAttached());
    EXPECT_FALSE(map->hasDeSerializer());
    EXPECT_TRUE(log.contains(QStringLiteral("no engine state read from ") + dir.filePath("ZorletEngineState.xml")))
        << log.lines().join('\n').toStdString();
}

// The engine state file holds what the engine saves of itself: a file of
// another kind would be read as the defaults and saved over at the next
// "SaveState". It is moved aside first, the user told why; a state file the
// reader takes stays where it is.
TEST_F(EngineStateTest, AStateFileOfAnotherKindIsSetAsideBeforeTheSaveReplacesIt)
{
    // Each reason is the exact wording expected inside the user message. The cases draw the line
    // between kinds of file: a StateXML root with nothing in it is accepted, one that holds just a
    // Host subset is refused, and an older revision or an unknown element is no ground for
    // refusal.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* reason; // empty: the reader takes it
    } cases[] = {
        {"another root", "<Something/>", "the root element is <Something>, not <StateXML>"},
        {"the device configuration",
         "<?xml version=\"1.0\"?>\n<StateXML rev=\"1.0.0.0ca6d5c\">\n    <subset name=\"Host\" type=\"\"/>\n</StateXML>\n",
         "it holds no <subset name=\"Engine\">"},
        {"damaged", "<StateXML rev=\"1.0.0\"><subset name=\"Engine\"", "it is damaged"},
        {"empty state", "<StateXML rev=\"1.0.0\"/>", ""},
        {"an older engine", "<StateXML rev=\"0.9\"><subset name=\"Engine\" type=\"\"><Unknown/></subset></StateXML>", ""},
    };
    const QString file = dir.filePath("ZorletEngineState.xml");
    // The new name is the full file name with ".damaged-" and the current day as year, month and
    // day appended, so the file stays in the same folder.
    const QString aside = file + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The block closes the file, which flushes its bytes to disk, before the reader opens
            // it.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        // Empties the message queue, so that what is taken further down belongs to this case
        // alone.
        vyr::takeUserMessages();
        vyr::ref_ptr<StateMap> map = newMap();
        setLocation(map.get(), "StatePath", dir.path());
        vyr::ref_ptr<StateDeSerializer> reader = attachEngineStateReader(map.get());
        ASSERT_TRUE(reader);
        StateNode engine(nullptr, "Engine", map.get(), false);
        vyr::ref_ptr<Property> mode;
        engine.createProperty(mode, "MixerMode", makeStringState("Internal"), false, false, true);
        map->setDeSerializer(nullptr);
        const QStringList told = vyr::takeUserMessages();
        const QString reason = QString::fromUtf8(c.reason);
        if (reason.isEmpty()) {
            // An accepted file gives no message and no second file, and reading leaves its bytes
            // as they were. The check for the second file relies on each refused case having
            // removed its own.
            EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
            EXPECT_FALSE(QFile::exists(aside));
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), c.bytes);
            continue;
        }
        ASSERT_EQ(told.size(), 1);
        // Comparing just the start leaves the rest of the message free to change.
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("The engine state %1 cannot be read: %2. It is set aside as %3")
                                           .arg(file, reason, aside)))
            << told[0].toStdString();
        // The save writes to the original path. Had the refused file still been there, its bytes
        // would now be replaced.
        ASSERT_TRUE(saveEngineState(map.get()));
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes) << "the user's bytes are kept";
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().contains("<subset name=\"Engine\"")) << "a fresh state in its place";
        // Cleans up for the next case, which builds the same name. QFile closes the open file
        // before it removes it.
        kept.remove();
    }
}

TEST_F(EngineStateTest, FailedSaveKeepsTheOldFile)
{
    vyr::ref_ptr<StateMap> map = newMap();
    // The state folder is a regular file: nothing can be written below it.
    const QString notAFolder = dir.filePath("plain");
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    setLocation(map.get(), "StatePath", notAFolder);
    StateNode engine(nullptr, "Engine", map.get(), false);
    LogCapture log;
    EXPECT_FALSE(saveEngineState(map.get()));
    EXPECT_TRUE(log.contains("could not be saved")) << log.lines().join('\n').toStdString();

    // With a good folder and an existing file, a refused write keeps it.
    setLocation(map.get(), "StatePath", dir.path());
    // This first save must succeed, as it writes the file whose bytes the refused save has to
    // leave alone.
    ASSERT_TRUE(saveEngineState(map.get()));
    QFile old(dir.filePath("ZorletEngineState.xml"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();
    // Read and execute rights let the owner still open files in the folder but not create, rename
    // or delete any there.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    // Root is not held back by permission bits, so the save goes through a helper that runs it
    // unprivileged. The lambda returns an empty string for the expected refusal and a text if the
    // save went through.
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        return saveEngineState(map.get()) ? "saved into a read-only folder" : "";
    });
    // The rights come back before any check can end the test, as QTemporaryDir could not empty a
    // read-only folder.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(failed, "");
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), before);
}

TEST_F(EngineStateTest, ConstantsComeFromTheConfiguredFile)
{
    vyr::ref_ptr<StateMap> map = newMap();
    const QString file = dir.filePath("Constants.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Name and value are separated by a tab and the lines end in CR LF. The blank after 0.04
        // is deliberate: it must not spoil the number.
        f.write("/Constants/NumFX\t3\r\n/Constants/MeterDecay\t0.04 \r\n");
    }
    // ConstantsPath names the file itself, unlike StatePath, which names a folder.
    setLocation(map.get(), "ConstantsPath", file);
    LogCapture log;
    EXPECT_EQ(loadEngineConstants(map.get()), ConstantsSource::File);
    EXPECT_TRUE(log.contains("Constants file loaded from")) << log.lines().join('\n').toStdString();
    ConstantsReader constants(map.get(), "/Constants/");
    // 3 is neither the fallback 4 nor the built-in 5, so it must come from the file written above.
    EXPECT_EQ(constants.readInt("NumFX", 4), 3);
    EXPECT_FLOAT_EQ(constants.readFloat("MeterDecay", 0.0f), 0.04f);
}

TEST_F(EngineStateTest, MissingConstantsFileFallsBackToTheBuiltInCopy)
{
    // Two ways of having no file: a path that leads nowhere, and no ConstantsPath property at all.
    for (const QString& configured : {dir.filePath("missing/Constants.txt"), QString()}) {
        vyr::ref_ptr<StateMap> map = newMap();
        if (!configured.isEmpty())
            setLocation(map.get(), "ConstantsPath", configured);
        LogCapture log;
        EXPECT_EQ(loadEngineConstants(map.get()), ConstantsSource::BuiltIn);
        EXPECT_TRUE(log.contains("Constants loaded from qrc!")) << log.lines().join('\n').toStdString();
        EXPECT_EQ(ConstantsReader(map.get(), "/Constants/").readInt("NumFX", 4), 5);
    }
}

TEST_F(EngineStateTest, NoConstantsAtAllIsReported)
{
    // With the bundle gone and the configured path leading nowhere, neither source is left.
    unregisterBuiltinResources();
    vyr::ref_ptr<StateMap> map = newMap();
    setLocation(map.get(), "ConstantsPath", dir.filePath("missing.txt"));
    // A failed EXPECT lets the test go on, so the bundle is registered again below whatever the
    // loader returned.
    EXPECT_EQ(loadEngineConstants(map.get()), ConstantsSource::None);
    ASSERT_TRUE(registerBuiltinResources());
}

} // namespace
