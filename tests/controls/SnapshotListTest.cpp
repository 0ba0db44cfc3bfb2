/*
 * Checks how the snapshot control fills and changes its list, starting from the snapshots in the
 * Qt resources and a user folder. The tests register the resources, set the folder and call
 * loadSnapshots, in that order, before they look at the outcome. Two views are compared
 * throughout: the names kept in the list's children property, read by listed, and the Snapshot
 * nodes themselves, found by listedSnapshot. Later tests use LoadedRig to add, duplicate and
 * delete, and also check the files in the folder, including when the disk or folder can't be
 * written.
 */
#include "SnapshotRig.h"

#include "resources/BuiltinResources.h"
#include "controls/ControlValues.h"
#include "state/ChildList.h"
#include "state/StateDeSerializer.h"
#include "translators/IntegerTranslator.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FullFilesystem.h"
#include "tests/support/LogCapture.h"
#include "state/UserMessages.h"

#include <sys/stat.h>

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using mastertest::MasterRig;
using snapshottest::SnapshotRig;

namespace {

// The names sort as text and not as numbers, so snap10 to snap19 come between snap1 and snap2.
// There are 24 of them, which makes snap25 the next free name in the tests below.
QStringList builtInOrder()
{
    QStringList names;
    for (int n : {1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 2, 20, 21, 22, 23, 24, 3, 4, 5, 6, 7, 8, 9})
        names << QStringLiteral("snap%1").arg(n);
    return names;
}

// Reads the names from the property's state and not from the nodes, so a name without a node, or a
// node without a name, shows up when both are checked.
QStringList listed(const SnapshotRig& r)
{
    return ChildList::names(r.list->childrenProperty()->state());
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A user file holding a built-in snapshot's bytes.
bool copyBuiltIn(const char* name, const QString& to)
{
    // The ":/" path is a Qt resource and opens only after registerBuiltinResources has run, so
    // callers register first.
    QFile builtIn(QStringLiteral(":/BuildInSnapShots/") + name);
    return builtIn.open(QIODevice::ReadOnly) && writeAll(to, builtIn.readAll());
}

// Matches a unit to its value by their shared index. An unknown path gives -1 with no failure of
// its own, so the caller's comparison has to catch it.
float storedAt(const Snapshot* s, const std::string& path)
{
    for (const auto& m : s->modules())
        for (size_t i = 0; i < m->units().size(); ++i)
            if (m->units()[i]->path() == path)
                return m->storedValues()[i];
    return -1;
}

// Counts the notifications that find the property on, so a switch back to off adds nothing. It
// holds a reference to keep the property alive while observed, and stops observing in the
// destructor body, before that reference is released.
class Watch : public Property::Observer
{
public:
    explicit Watch(const vyr::ref_ptr<Property>& p) : m_p(p) { p->addObserver(this); }
    ~Watch() override { stopObserving(); }
    void stateChanged(Property*) override
    {
        if (MasterRig::isOn(m_p))
            ++count;
    }
    int count = 0;

private:
    vyr::ref_ptr<Property> m_p;
};

// Returns the first child of that name that is a Snapshot. A child of another type is passed over,
// so nullptr means either no such child or only a plain node.
Snapshot* listedSnapshot(const SnapshotRig& r, const char* name)
{
    for (vyr::INode* c : r.list->childrenNamed(name))
        if (auto* s = dynamic_cast<Snapshot*>(c))
            return s;
    return nullptr;
}

} // namespace

TEST(SnapshotListTest, BuiltInsLoadInNameOrderWhateverTheFolder)
{
    ASSERT_TRUE(registerBuiltinResources());
    // Three states of the folder path that offer no snapshots: nothing there, a regular file in
    // its place, and an empty folder. None may keep the built-ins from loading.
    enum Folder { Missing, FileInItsPlace, Empty };
    for (Folder f : {Missing, FileInItsPlace, Empty}) {
        QTemporaryDir dir;
        const QString folder = dir.filePath("Snapshots");
        if (f == FileInItsPlace) {
            ASSERT_TRUE(writeAll(folder, "x"));
        }
        if (f == Empty) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        SnapshotRig r("5", 5);
        r.control->setSnapshotFolder(QDir(folder));
        r.control->loadSnapshots();
        EXPECT_EQ(listed(r), builtInOrder()) << f;
        Snapshot* s24 = listedSnapshot(r, "snap24");
        // Stops here on a missing node, since the lines below dereference it.
        ASSERT_NE(s24, nullptr);
        EXPECT_FLOAT_EQ(storedAt(s24, "/Engine/Deck2/Mixer/EqHigh"), 0.516667f);
        EXPECT_FLOAT_EQ(storedAt(s24, "/Engine/Deck2/Mixer/EqGain"), 0.420833f);
        EXPECT_TRUE(MasterRig::isOn(r.leafOf(s24, "FX")));
        EXPECT_TRUE(MasterRig::isOn(r.leafOf(s24, "DeckC")));
        EXPECT_TRUE(MasterRig::isOn(r.leafOf(listedSnapshot(r, "snap1"), "DeckB")));
        EXPECT_FALSE(MasterRig::isOn(r.leafOf(s24, "FileMissing")));
        EXPECT_EQ(s24->sourceFile(), QStringLiteral(":/BuildInSnapShots/snap24"));
    }
}

TEST(SnapshotListTest, BuiltInsLoadFromAnUnreadableOrUncreatableFolder)
{
    ASSERT_TRUE(registerBuiltinResources());
    QTemporaryDir dir;
    const QString unreadable = dir.filePath("unreadable");
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(unreadable) && QDir().mkpath(locked));
    // Gives the unreadable folder something to find. If it could be read after all, "mine" would
    // follow the built-ins and the comparison below would fail.
    ASSERT_TRUE(copyBuiltIn("snap7", unreadable + "/mine"));
    SnapshotRig first("5", 5);
    SnapshotRig second("5", 5);
    // Permission bits don't hold root back, so both loads run without privileges. Mode 0 stops the
    // folder from being listed, and 0555 on the parent stops "Snapshots" from being created in it.
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        if (::chmod(unreadable.toUtf8().constData(), 0) != 0 || ::chmod(locked.toUtf8().constData(), 0555) != 0)
            return "no permissions changed";
        first.control->setSnapshotFolder(QDir(unreadable));
        first.control->loadSnapshots();
        if (listed(first) != builtInOrder())
            return "unreadable folder: " + listed(first).join(',').toStdString();
        second.control->setSnapshotFolder(QDir(locked + "/Snapshots"));
        second.control->loadSnapshots();
        if (listed(second) != builtInOrder())
            return "uncreatable folder: " + listed(second).join(',').toStdString();
        return "";
    });
    ::chmod(unreadable.toUtf8().constData(), 0755);
    ::chmod(locked.toUtf8().constData(), 0755);
    // Checked only after the modes are restored, so that the temporary folder can be removed
    // whatever the outcome.
    EXPECT_EQ(failed, "");
}

TEST(SnapshotListTest, FolderSnapshotsFollowTheBuiltInsAndOthersAreSkipped)
{
    ASSERT_TRUE(registerBuiltinResources());
    QTemporaryDir dir;
    QFile builtIn(":/BuildInSnapShots/snap5");
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    const QByteArray good = builtIn.readAll();
    QByteArray otherRev = good;
    otherRev.replace("rev=\"1.0.0\"", "rev=\"0.9\"");
    ASSERT_TRUE(writeAll(dir.filePath("mine"), good));
    // Clashes with a built-in name. The built-in keeps "snap1", and the user file is listed as
    // "snap1_2" while its source path still ends in snap1.
    ASSERT_TRUE(writeAll(dir.filePath("snap1"), good));
    // A wrong rev and a file that isn't XML must both be left out of the list without stopping the
    // load.
    ASSERT_TRUE(writeAll(dir.filePath("old"), otherRev));
    ASSERT_TRUE(writeAll(dir.filePath("notes.txt"), "hello"));
    SnapshotRig r("5", 5);
    r.control->setSnapshotFolder(QDir(dir.path()));
    r.control->loadSnapshots();
    EXPECT_EQ(listed(r), builtInOrder() + QStringList({"mine", "snap1_2"}));
    Snapshot* mine = listedSnapshot(r, "mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->sourceFile(), dir.filePath("mine"));
    EXPECT_FLOAT_EQ(storedAt(mine, "/Engine/Deck2/Mixer/FXRack/FX3/ParamKnob"), 0.744f);
    EXPECT_EQ(listedSnapshot(r, "snap1_2")->sourceFile(), dir.filePath("snap1"));
}

TEST(SnapshotListTest, UnknownEntryBuildsASnapshotOnlyUnderASafeNewName)
{
    SnapshotRig r("2", 2);
    Property* children = r.list->childrenProperty().get();
    // The type given with an entry decides: "UNKNOWN" makes the list build a Snapshot, while
    // "Node" does not.
    ChildList::add(children, "x", "UNKNOWN");
    ChildList::add(children, "y", "Node");
    // Names with path parts, dots, a backslash or no characters at all, none of which would do as
    // a file name within the folder.
    for (const char* bad : {"../x", ".", "..", "a\\b", ""})
        ChildList::add(children, bad, "UNKNOWN");
    EXPECT_NE(listedSnapshot(r, "x"), nullptr);
    EXPECT_EQ(listedSnapshot(r, "y"), nullptr);
    EXPECT_EQ(r.list->childrenNamed(QByteArray()).size(), 1u);
}

TEST(SnapshotListTest, SavedNamesKeepTheirOrderAndAVanishedFileIsMarkedMissing)
{
    ASSERT_TRUE(registerBuiltinResources());
    QTemporaryDir dir;
    ASSERT_TRUE(copyBuiltIn("snap7", dir.filePath("mine")));
    SnapshotRig r("5", 5);
    // Names already listed when the load starts, as a restore lists them.
    Property* children = r.list->childrenProperty().get();
    // Entries of type "Node" build no Snapshot by themselves, so the snapshots checked below come
    // from loadSnapshots.
    for (const char* name : {"mine", "gone", "snap2", "../evil"})
        ChildList::add(children, name, "Node");
    r.control->setSnapshotFolder(QDir(dir.path()));
    r.control->loadSnapshots();
    // Names already listed keep their places at the front. The other built-ins follow in their
    // usual order, with snap2 not repeated and "../evil" dropped.
    QStringList want = {"mine", "gone", "snap2"};
    for (const QString& n : builtInOrder())
        if (n != "snap2")
            want << n;
    EXPECT_EQ(listed(r), want);
    // "gone" has neither a resource nor a file. It keeps its place but is marked with FileMissing
    // and can't be made active, so a saved reference to it isn't silently lost.
    EXPECT_EQ(r.control->missingNames(), QStringList{"gone"});
    EXPECT_TRUE(MasterRig::isOn(r.leafOf(listedSnapshot(r, "gone"), "FileMissing")));
    EXPECT_FALSE(MasterRig::editable(r.leafOf(listedSnapshot(r, "gone"), "Active")));
    EXPECT_FALSE(MasterRig::isOn(r.leafOf(listedSnapshot(r, "mine"), "FileMissing")));
    EXPECT_EQ(listedSnapshot(r, "snap2")->sourceFile(), QStringLiteral(":/BuildInSnapShots/snap2"));
    EXPECT_EQ(listedSnapshot(r, "../evil"), nullptr);
}

// The engine state file keeps List's children as node elements in their
// order; loading while its reader is attached lists them in that order.
TEST(SnapshotListTest, EngineStateReaderGivesTheSavedOrder)
{
    ASSERT_TRUE(registerBuiltinResources());
    QTemporaryDir dir;
    ASSERT_TRUE(copyBuiltIn("snap7", dir.filePath("mine")));
    SnapshotRig r("5", 5);
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral(
        "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\"><node name=\"Snapshots\" type=\"Node\">"
        "<node name=\"List\" type=\"Node\"><node name=\"snap9\" type=\"Node\"/><node name=\"mine\" type=\"Node\"/>"
        "<node name=\"gone\" type=\"Node\"/><node name=\"..\" type=\"Node\"/><node name=\"snap1\" type=\"Node\"/>"
        "</node></node></subset></StateXML>")));
    // Must exist before loadSnapshots, which takes the saved order from it, and is detached from
    // the map once the load is done.
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(document, r.map.get(), QString()));
    r.control->setSnapshotFolder(QDir(dir.path()));
    r.control->loadSnapshots();
    r.map->setDeSerializer(nullptr);
    // The saved ".." entry is dropped. The saved built-ins snap9 and snap1 keep their saved
    // places, and the remaining 22 follow them.
    QStringList want = {"snap9", "mine", "gone", "snap1"};
    for (const QString& n : builtInOrder())
        if (!want.contains(n))
            want << n;
    EXPECT_EQ(listed(r), want);
    EXPECT_EQ(r.control->missingNames(), QStringList{"gone"});
    EXPECT_EQ(listedSnapshot(r, "mine")->sourceFile(), dir.filePath("mine"));
    // snap1 to snap24 are taken by the built-ins, so the first free number is 25. "mine" and
    // "gone" don't affect the numbering.
    EXPECT_EQ(r.control->newSnapshotPath(), dir.filePath("snap25"));
}

namespace {

// A rig whose control loaded the built-ins and the folder.
struct LoadedRig : SnapshotRig
{
    explicit LoadedRig(const QString& folder) : SnapshotRig("2", 2)
    {
        // Comes first because loadSnapshots reads the built-ins from the resources. The folder
        // must be set before the load as well.
        registerBuiltinResources();
        control->setSnapshotFolder(QDir(folder));
        control->loadSnapshots();
    }
    vyr::ref_ptr<Property> leaf(const char* name) const { return at(QByteArray("/Engine/Snapshots/") + name); }
    // Sets the current index before the action is switched on, because the action works on
    // whatever index is set at that moment. The index is a position in listed(), and -1 selects
    // nothing.
    void trigger(const char* action, int current)
    {
        IntegerTranslator* t = leaf("CurrentSnapshot")->translator<IntegerTranslator>().get();
        t->setValue(current);
        setOn(leaf(action), true);
    }
};

// Sorted by name, so results can be compared with a fixed list. Subfolders and hidden files are
// not included.
QStringList filesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

TEST(SnapshotListTest, AddWritesTheNextFreeNameAndFiresNewSnapshot)
{
    QTemporaryDir dir;
    LoadedRig r(dir.path());
    // Attached after the load, so that only notifications caused by the add are counted.
    Watch fired(r.leaf("NewSnapshot"));
    r.trigger("AddSnapshot", -1);
    EXPECT_EQ(filesOf(dir.path()), QStringList{"snap25"});
    Snapshot* s = listedSnapshot(r, "snap25");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sourceFile(), dir.filePath("snap25"));
    EXPECT_TRUE(Snapshot::isSnapshotFile(dir.filePath("snap25"), "1.0.0"));
    // At least one, because the test doesn't fix how often the property notifies while it is on.
    EXPECT_GE(fired.count, 1);
    EXPECT_EQ(listed(r).last(), "snap25");
    r.trigger("AddSnapshot", -1);
    EXPECT_EQ(filesOf(dir.path()), QStringList({"snap25", "snap26"}));
}

TEST(SnapshotListTest, AddIntoAReadOnlyFolderLeavesNoNodeAndNoFile)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    LoadedRig r(dir.path());
    // Taken before the folder is locked, as the state that a failed add must return to.
    const QStringList before = listed(r);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string failed = testsupport::runUnprivileged({folder}, [&]() -> std::string {
        if (r.control->addSnapshot())
            return "added into a read-only folder";
        // The name and the node are checked separately, since undoing only one of them would leave
        // the list inconsistent.
        if (listed(r) != before || listedSnapshot(r, "snap25"))
            return "left a node";
        if (!QDir(dir.path()).entryList(QDir::Files).isEmpty())
            return "left a file";
        // The failure path must leave all three actions usable, or the user could not try again.
        for (const char* a : {"AddSnapshot", "DeleteSnapshot", "DuplicateSnapshot"})
            if (!MasterRig::editable(r.leaf(a)))
                return std::string(a) + " left not editable";
        return "";
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(failed, "");
}

TEST(SnapshotListTest, AddOnAFullDiskKeepsTheFolderAsItWasAndTellsTheUser)
{
    QTemporaryDir dir;
    LoadedRig r(dir.path());
    const QStringList before = listed(r);
    const QByteArray old = "<Snapshot rev=\"1.0.0\"/>\n";
    // Empties messages left from earlier, so the single message expected below can only come from
    // this add.
    vyr::takeUserMessages();
    // The first lambda writes "mine" and the second runs with no space left. "mine" appears after
    // the rig has loaded, so it is in the folder but not in the list.
    const std::string failed = testsupport::runOnFullFilesystem(
        dir.path().toStdString(), [&] { writeAll(dir.filePath("mine"), old); },
        [&]() -> std::string {
            LogCapture log;
            // Collects every broken expectation instead of returning at the first, so one run
            // shows all that went wrong.
            std::string out;
            if (r.control->addSnapshot())
                out += "a snapshot was added on a full disk; ";
            if (listed(r) != before || listedSnapshot(r, "snap25"))
                out += "a node was left; ";
            // "filler" isn't written by this test and comes from the full-disk helper. Any further
            // name would be a remnant of the failed add.
            if (filesOf(dir.path()) != QStringList({"filler", "mine"}))
                out += "files: " + filesOf(dir.path()).join(',').toStdString() + "; ";
            QFile mine(dir.filePath("mine"));
            if (!mine.open(QIODevice::ReadOnly) || mine.readAll() != old)
                out += "the other snapshot file changed; ";
            if (!log.of(QtWarningMsg).join('|').contains(QString::fromStdString(testsupport::fullDiskError())))
                out += "the reason was not logged; ";
            const QStringList told = vyr::takeUserMessages();
            // Exactly one message is allowed, and it must name both the path that could not be
            // written and the system's error text.
            if (told.size() != 1 || !told[0].contains(dir.filePath("snap25")) || !told[0].contains(QString::fromStdString(testsupport::fullDiskError())))
                out += "the user was told: " + told.join('|').toStdString();
            return out;
        });
    EXPECT_EQ(failed, "");
}

TEST(SnapshotListTest, DuplicateCopiesTheFileAndTheSettingsOfABuiltInToo)
{
    QTemporaryDir dir;
    LoadedRig r(dir.path());
    // Position 17: snap1, ten names from snap10 to snap19, snap2 and five from snap20 to snap24
    // come before it.
    const int snap3 = listed(r).indexOf("snap3");
    Snapshot* source = listedSnapshot(r, "snap3");
    // Latch, Volume and Name are changed on the node only, not in the read-only resource. They can
    // reach the duplicate only if the live settings are copied along with the file.
    MasterRig::setOn(r.leafOf(source, "Latch"), true);
    MasterRig::setOn(r.leafOf(source, "Volume"), true);
    controlvalue::setText(r.leafOf(source, "Name"), "Warm");
    r.trigger("DuplicateSnapshot", snap3);
    QFile builtIn(":/BuildInSnapShots/snap3");
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    QFile copy(dir.filePath("snap25"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Equal bytes show that the file itself is copied. Saving through writeFile would have dropped
    // its enable elements.
    EXPECT_EQ(copy.readAll(), builtIn.readAll());
    Snapshot* dup = listedSnapshot(r, "snap25");
    ASSERT_NE(dup, nullptr);
    EXPECT_TRUE(MasterRig::isOn(r.leafOf(dup, "Latch")));
    EXPECT_TRUE(MasterRig::isOn(r.leafOf(dup, "Volume")));
    EXPECT_TRUE(MasterRig::isOn(r.leafOf(dup, "FX")));
    EXPECT_TRUE(MasterRig::isOn(r.leafOf(dup, "DeckB")));
    EXPECT_EQ(MasterRig::text(r.leafOf(dup, "Name")), "Warm");
    EXPECT_EQ(storedAt(dup, "/Engine/Deck1/Mixer/Volume"), storedAt(source, "/Engine/Deck1/Mixer/Volume"));
}

TEST(SnapshotListTest, DeleteRemovesOnlyItsOwnFileWhateverItsFileName)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString victim = outside.filePath("State.xml");
    ASSERT_TRUE(writeAll(victim, "state"));
    LoadedRig r(dir.path());
    ASSERT_TRUE(r.control->addSnapshot());
    ASSERT_TRUE(r.control->addSnapshot());
    Snapshot* s = listedSnapshot(r, "snap25");
    // Points the FileName leaf at a file outside the folder. The delete must go by the snapshot's
    // own source file, so the victim has to survive.
    controlvalue::setText(r.leafOf(s, "FileName"), QStringLiteral("../../") + victim);
    MasterRig::setOn(r.leafOf(s, "Volume"), true);
    MasterRig::setOn(r.leafOf(s, "Latch"), true);
    // Makes the snapshot active before it is deleted, so the delete also has to clear away what an
    // active snapshot holds.
    r.press(s, true);
    ASSERT_TRUE(MasterRig::isOn(r.leafOf(s, "ActiveState")));
    // Copied while s is still in the list, because s must not be used once the delete has run.
    const QByteArray active = s->leafPath("Active");
    r.trigger("DeleteSnapshot", listed(r).indexOf("snap25"));
    EXPECT_EQ(listedSnapshot(r, "snap25"), nullptr);
    EXPECT_FALSE(listed(r).contains("snap25"));
    EXPECT_EQ(filesOf(dir.path()), QStringList{"snap26"});
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_EQ(MasterRig::text(r.at("/Engine/ControllerDevicesControl/DeletedProperty")), QString::fromUtf8(active));
    // Pressing with Volume on involved this stack, so the deleted snapshot must not leave it with
    // more than one entry.
    EXPECT_TRUE(r.control->stack(Snapshot::Volume, 0).size() <= 1u);
    // A built-in leaves the list only.
    r.trigger("DeleteSnapshot", listed(r).indexOf("snap1"));
    EXPECT_FALSE(listed(r).contains("snap1"));
    EXPECT_EQ(filesOf(dir.path()), QStringList{"snap26"});
    // An index of -1 or one past the end must delete nothing. After the two deletes 24 of the 26
    // names remain, so 1000 is far out of range.
    r.trigger("DeleteSnapshot", -1);
    r.trigger("DeleteSnapshot", 1000);
    EXPECT_EQ(filesOf(dir.path()), QStringList{"snap26"});
}
