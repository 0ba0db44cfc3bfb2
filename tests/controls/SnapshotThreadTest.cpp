#include "SnapshotRig.h"

#include "resources/BuiltinResources.h"
#include "state/ChildList.h"
#include "translators/IntegerTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

using mastertest::MasterRig;
using snapshottest::SnapshotRig;

// Controllers press Active on several snapshots while the user interface
// moves the knobs the snapshots cover; every apply and release runs at the
// main thread's idle, and once all buttons are up every stack is back to its
// bottom.
TEST(SnapshotThreadTest, ControllerPressesApplyOnTheMainThreadWhileTheUserMovesKnobs)
{
    SnapshotRig r;
    r.timer->idlePass(); // the test's thread is the main thread from here on
    std::vector<Snapshot*> snaps;
    for (const char* name : {"A", "B", "C"})
        snaps.push_back(r.snapshot(name, {"EqKnobs", "Volume", "EqKills"}));

    std::atomic<int> running{int(snaps.size())};
    std::vector<std::thread> controllers;
    for (Snapshot* s : snaps) {
        const vyr::ref_ptr<Property> active = r.leafOf(s, "Active");
        controllers.emplace_back([active, &running] {
            vyr::ref_ptr<Translator> t = active->translator();
            ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
            for (int i = 0; i < 200; ++i)
                c->setValue(i % 2 == 0 ? 1.0f : 0.0f, ChangeSource::Direct, ChangeKind::Plain);
            running.fetch_sub(1);
        });
    }
    int step = 0;
    while (running.load() > 0) {
        MasterRig::setPosition(r.deck(1 + step % 4, "Mixer/EqHigh"), float(step % 10) / 10.0f);
        MasterRig::setOn(r.deck(1 + step % 4, "Mixer/EqLowKill"), step % 3 == 0);
        r.timer->idlePass();
        ++step;
    }
    for (std::thread& t : controllers)
        t.join();
    r.timer->idlePass();
    for (Snapshot* s : snaps)
        EXPECT_FALSE(MasterRig::isOn(r.leafOf(s, "ActiveState")));
    for (int section : {Snapshot::EqKnobs, Snapshot::Volume, Snapshot::EqKills})
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ(r.control->stack(section, d).size(), 1u);
}

// A controller adds, duplicates and deletes snapshots while the user
// interface reads the list: every action runs at the main thread's idle, in
// the order pressed, and the list, its nodes and the folder agree at the end.
TEST(SnapshotThreadTest, ControllerAddsDuplicatesAndDeletesWhileTheMainThreadReadsTheList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SnapshotRig r;
    ASSERT_TRUE(registerBuiltinResources());
    r.control->setSnapshotFolder(QDir(dir.path()));
    r.control->loadSnapshots();
    r.timer->idlePass(); // the test's thread is the main thread from here on
    const vyr::ref_ptr<Property> children = r.list->childrenProperty();
    const QStringList builtIns = ChildList::names(children->state());
    ASSERT_EQ(builtIns.size(), 24);
    auto leaf = [&r](const char* name) { return r.at(QByteArray("/Engine/Snapshots/") + name); };

    // Each round: add one, duplicate the first user snapshot, delete that
    // first one again: one more user snapshot per round.
    constexpr int Rounds = 20;
    std::atomic<bool> running{true};
    // The actions are disabled while one runs, so a press that lands then is
    // refused as the user's would be: each press waits for the list to show
    // the one before it. The list is counted by the main thread's reads.
    std::atomic<int> reads{0};
    std::atomic<int> listed{int(builtIns.size())};
    std::thread controller([&] {
        const vyr::ref_ptr<IntegerTranslator> current = leaf("CurrentSnapshot")->translator<IntegerTranslator>();
        auto pressAndWait = [&](const vyr::ref_ptr<Property>& action, int size) {
            vyr::ref_ptr<Translator> t = action->translator();
            ExternalControllerTranslator::of(t.get())->setValue(1.0f, ChangeSource::Direct, ChangeKind::Plain);
            while (listed.load() != size)
                std::this_thread::yield();
        };
        const vyr::ref_ptr<Property> add = leaf("AddSnapshot");
        const vyr::ref_ptr<Property> duplicate = leaf("DuplicateSnapshot");
        const vyr::ref_ptr<Property> remove = leaf("DeleteSnapshot");
        for (int i = 0; i < Rounds; ++i) {
            const int before = 24 + i;
            pressAndWait(add, before + 1);
            current->setValue(24);
            pressAndWait(duplicate, before + 2);
            current->setValue(24);
            pressAndWait(remove, before + 1);
        }
        running.store(false);
    });
    QString problem;
    auto check = [&] {
        const QStringList names = ChildList::names(children->state());
        if (names.mid(0, 24) != builtIns)
            problem = "the built-ins moved: " + names.join(',');
        if (QSet<QString>(names.begin(), names.end()).size() != names.size())
            problem = "a name is listed twice: " + names.join(',');
        for (const QString& name : names)
            if (!Snapshot::isSafeName(name) || r.list->childrenNamed(name.toUtf8()).empty())
                problem = "no node for " + name;
        listed.store(int(names.size()));
        ++reads;
    };
    while (running.load()) {
        check();
        r.timer->idlePass();
    }
    controller.join();
    r.timer->idlePass();
    check();
    EXPECT_EQ(problem, "");
    EXPECT_GT(reads.load(), Rounds);

    const QStringList names = ChildList::names(children->state());
    ASSERT_EQ(names.size(), 24 + Rounds);
    EXPECT_EQ(names.mid(0, 24), builtIns);
    QStringList users = names.mid(24);
    users.sort();
    QStringList files = QDir(dir.path()).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(users, files);
    for (const QString& name : names.mid(24)) {
        const auto nodes = r.list->childrenNamed(name.toUtf8());
        ASSERT_EQ(nodes.size(), 1u) << name.toStdString();
        auto* s = dynamic_cast<Snapshot*>(nodes.front());
        ASSERT_NE(s, nullptr) << name.toStdString();
        EXPECT_EQ(s->sourceFile(), dir.filePath(name));
    }
    for (const char* action : {"AddSnapshot", "DuplicateSnapshot", "DeleteSnapshot"})
        EXPECT_TRUE(MasterRig::editable(leaf(action))) << action;
}
