// The pool of the browser's background tasks: one task per key, forgotten
// tasks that run on without their hand-over, silent refusal of tasks that
// found nothing to do, and the busy counter every task holds.
#include "BrowserTestSupport.h"
#include "library/DataProviderWorker.h"
#include "library/DataProviderWorkerPool.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <QRegularExpression>

#include <random>
#include <set>
#include <vector>

namespace {

// Holds tasks in their work step until the test lets them go.
class Gate
{
public:
    // The flag is set under the mutex before the notify, so a task just about to wait cannot miss
    // it. Nothing sets it back: a gate once opened stays open for later tasks too.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers a task that arrives after open(), which passes at once, and a
        // spurious wake-up, which goes back to waiting.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Reads the child folders of its clone's folder; the hand-over notes its key
// and what it read. Its end removes it from the set of live probes.
class Probe : public DataProviderWorker
{
public:
    // The base constructor already takes the busy count, so a probe counts from here on and not
    // from the pool's start(). The live set has no lock, so probes that use it must be made and
    // deleted on the thread that reads it.
    Probe(const vyr::ref_ptr<Property>& busy, IDataProvider* provider, const QString& key, Gate* gate = nullptr,
          std::set<Probe*>* live = nullptr)
        : DataProviderWorker(busy), m_gate(gate), m_live(live)
    {
        init(key, provider);
        if (m_live)
            m_live->insert(this);
    }
    ~Probe() override
    {
        if (m_live)
            m_live->erase(this);
    }

    // Static because a probe is gone by the time a test looks. The fixture clears it, or results
    // of an earlier test would show up in the next.
    static std::vector<QString> handedOver;

protected:
    void proc() override
    {
        if (m_gate)
            m_gate->pass();
        clone()->fetchFolders(m_found);
    }
    // With the two folders of the fixture, key "K" is noted as "K:2"; "K:0" would mean a hand-over
    // without the read.
    void finish() override { handedOver.push_back(QStringLiteral("%1:%2").arg(key()).arg(m_found.size())); }

private:
    Gate* const m_gate;
    std::set<Probe*>* const m_live;
    QVector<FolderPtr> m_found;
};

std::vector<QString> Probe::handedOver;

class WorkerPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerLibraryMetaTypes();
        Probe::handedOver.clear();
        auto contents = std::make_shared<MemoryProvider::Contents>();
        contents->prefix = "/Snapshots/";
        contents->children.insert("/Snapshots/", {FolderPtr(new Folder("/Snapshots/A")),
                                                  FolderPtr(new Folder("/Snapshots/B"))});
        provider.reset(new MemoryProvider(contents));
    }

    // Forgotten tasks count as pending as well, so a settled pool has no work of either kind left.
    bool settle() { return waitUntil([this] { return pool.pendingCount() == 0; }); }

    // Members are destroyed in reverse order: the pool goes first, while the provider and the
    // counter that its tasks use still exist.
    BusyCounter busy;
    std::unique_ptr<MemoryProvider> provider;
    DataProviderWorkerPool pool;
};

} // namespace

TEST_F(WorkerPoolTest, DuplicateKeyIsRejectedWithAWarningAndItsBusyCountReturns)
{
    // Keeps the first task pending, so the second meets a taken key whatever the thread timing.
    Gate gate;
    ASSERT_TRUE(pool.start(new Probe(busy.property, provider.get(), "Read /Snapshots/", &gate)));
    EXPECT_EQ(busy.value(), 1);
    {
        LogCapture log;
        auto* second = new Probe(busy.property, provider.get(), "Read /Snapshots/");
        EXPECT_EQ(busy.value(), 2);
        // The pool owns a worker even when it refuses it. The busy count drops from 2 to 1 with no
        // delete here, so the pointer must not be used after this call.
        EXPECT_FALSE(pool.start(second));
        const QStringList warnings = log.of(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().startsWith("DataProviderWorkerPool::start(). Data provider reader task was rejected"));
        EXPECT_TRUE(warnings.first().contains("Read /Snapshots/"));
    }
    EXPECT_EQ(busy.value(), 1);
    gate.open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(Probe::handedOver, std::vector<QString>{"Read /Snapshots/:2"});
    EXPECT_EQ(busy.value(), 0);
    EXPECT_FALSE(pool.isRunning("Read /Snapshots/"));
}

TEST_F(WorkerPoolTest, ForgottenKeyStartsAgainAtOnceAndTheOldHandOverNeverRuns)
{
    // Two gates fix the order in which the tasks end.
    Gate oldGate;
    Gate newGate;
    auto* old = new Probe(busy.property, provider.get(), "K", &oldGate);
    ASSERT_TRUE(pool.start(old));
    // Forgetting frees the key at once but does not stop the work: the busy count still reaches 2
    // below.
    pool.forgetTask(old);
    EXPECT_FALSE(pool.isRunning("K"));
    ASSERT_TRUE(pool.start(new Probe(busy.property, provider.get(), "K", &newGate)));
    EXPECT_EQ(busy.value(), 2);

    // The forgotten task ends first: the key stays with the new one.
    oldGate.open();
    // The new task is still held at its gate, so a count of 1 means that the old one has ended.
    ASSERT_TRUE(waitUntil([this] { return pool.pendingCount() == 1; }));
    EXPECT_TRUE(Probe::handedOver.empty());
    EXPECT_EQ(busy.value(), 1);
    EXPECT_TRUE(pool.isRunning("K"));
    // Fails if the end of the old task released the key by its name alone.
    EXPECT_FALSE(pool.start(new Probe(busy.property, provider.get(), "K")));

    newGate.open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(Probe::handedOver, std::vector<QString>{"K:2"});
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(WorkerPoolTest, UninitialisedWorkerIsDeletedWithoutALogLine)
{
    LogCapture log;
    // Without a provider init() leaves the worker uninitialised, yet it holds a busy count until
    // start() deletes it.
    auto* idle = new Probe(busy.property, nullptr, "nothing to do");
    EXPECT_EQ(busy.value(), 1);
    EXPECT_FALSE(idle->isInitialized());
    EXPECT_FALSE(pool.start(idle));
    EXPECT_EQ(busy.value(), 0);
    EXPECT_EQ(pool.pendingCount(), 0);
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        EXPECT_TRUE(log.of(type).isEmpty());
}

TEST_F(WorkerPoolTest, TaskLogsCarryTheKeyAndTheTime)
{
    {
        LogCapture log;
        ASSERT_TRUE(pool.start(new Probe(busy.property, provider.get(), "Logged task")));
        ASSERT_TRUE(settle());
        const QStringList lines = log.of(QtDebugMsg);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines.at(0).startsWith("\"Task initialized\" \"Logged task\" \""));
        EXPECT_TRUE(lines.at(1).startsWith("\"Task started. Working threads: "));
        EXPECT_TRUE(lines.at(2).startsWith("\"Task finished. Working threads: "));
        // Each line must end in a quoted time with milliseconds, such as "2001-01-01
        // 00:00:00.000".
        const QRegularExpression time("\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\"$");
        for (const QString& line : lines)
            EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_EQ(DataProviderWorker::runningTaskCount(), 0);
}

TEST_F(WorkerPoolTest, DestroyedPoolWaitsAndReleasesTasksNotHandedBack)
{
    {
        DataProviderWorkerPool doomed;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(doomed.start(new Probe(busy.property, provider.get(), QString::number(i))));
        // No events were processed since the starts, so all five still count even if their work is
        // over.
        EXPECT_EQ(busy.value(), 5);
    }
    EXPECT_EQ(busy.value(), 0);
    // Gives a hand-over left in the event queue the chance to run; there must be none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Probe::handedOver.empty());
}

TEST_F(WorkerPoolTest, PoolStressWithForgetChurnEndsWithNothingCounted)
{
    LogCapture quiet;
    std::mt19937 random(40);
    std::set<Probe*> live;
    int started = 0;
    int forgotten = 0;
    // A start is refused while a task of the same key is pending, so how many
    // land in 600 rounds depends on the machine's load: churn on until enough
    // starts and forgets happened, with a bound far beyond any loaded machine.
    for (int i = 0; (i < 600 || started <= 100 || forgotten <= 10) && i < 500000; ++i) {
        // Twelve keys for hundreds of rounds make clashes with pending tasks common.
        const QString key = QStringLiteral("key %1").arg(random() % 12);
        if (pool.start(new Probe(busy.property, provider.get(), key, nullptr, &live)))
            ++started;
        if (random() % 3 == 0 && !live.empty()) {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            // A forgotten task stays in the live set while it runs. The sum below only works out
            // if such a task no longer passes this check, as a second pick would count it twice.
            if ((*it)->isInitialized()) {
                pool.forgetTask(*it);
                ++forgotten;
            }
        }
        if (random() % 4 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(settle());
    EXPECT_TRUE(live.empty());
    EXPECT_GT(started, 100);
    EXPECT_GT(forgotten, 10);
    // Each accepted task is either handed over or forgotten: 150 started and 30 forgotten must
    // give 120 hand-overs.
    EXPECT_EQ(int(Probe::handedOver.size()), started - forgotten);
    EXPECT_EQ(busy.value(), 0);
    EXPECT_EQ(DataProviderWorker::runningTaskCount(), 0);
}
