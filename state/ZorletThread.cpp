/*
 * Runs a subclass's run() on a boost thread and looks after its start, stop, priority and name.
 * The start counter ties the two sides together: 0 means no thread, 1 one being created, 2 one
 * whose object is stored. start() takes it from 0 to 2, the new thread holds back while it is 1,
 * and stop() returns it to 0 after the join. Levels become a platform priority first, then a
 * scheduling policy and a niceness.
 */
#include "state/ZorletThread.h"

#include <QDebug>
#include <QtGlobal>

#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace {

std::string demangle(const char* name)
{
    int status = 0;
    // The result is allocated with malloc, so it is copied into the string and then freed; on
    // failure the mangled name is used.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && out) ? out : name;
    std::free(out);
    return result;
}

// Niceness per platform priority; the real-time class stands for time critical.
int niceFor(int32_t priority)
{
    switch (priority) {
    case -15: return 19;
    case -2: return 2;
    case -1: return 1;
    case 0: return 0;
    case 1: return -1;
    case 2: return -2;
    default: return 0;
    }
}

bool applyPriority(pthread_t thread, pid_t tid, int32_t level)
{
    const int32_t priority = threadPriorityForLevel(level);
    if (priority == 15) {
        sched_param param{};
        // The lowest SCHED_FIFO priority on Linux is 1, so this asks for 11.
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
    }
    sched_param param{};
    // SCHED_OTHER and SCHED_IDLE accept only a static priority of 0; finer steps come from the
    // niceness.
    param.sched_priority = 0;
    const int policy = priority == -15 ? SCHED_IDLE : SCHED_OTHER;
    if (pthread_setschedparam(thread, policy, &param) != 0)
        return false;
    // Linux keeps a niceness per thread; the id is only known to the thread
    // itself or through its native handle on the calling thread.
    if (tid <= 0)
        return priority == 0 || priority == -15;
    // Levels 7 to 9 need a negative niceness, which Linux refuses to a process without the right
    // to raise priorities; the result is then false.
    return setpriority(PRIO_PROCESS, id_t(tid), niceFor(priority)) == 0;
}

} // namespace

// Levels beyond 0 to 10 take the nearest end. Level 7 gives 1, which niceFor turns into niceness
// -1.
int32_t threadPriorityForLevel(int32_t level)
{
    if (level <= 0) return -15;
    if (level == 1) return -2;
    if (level <= 4) return -1;
    if (level <= 6) return 0;
    if (level <= 8) return 1;
    if (level == 9) return 2;
    return 15;
}

bool setThreadPriorityLevel(pthread_t thread, int32_t level)
{
    // For another thread the id is 0: its policy is set but its niceness is left alone, so level 3
    // returns false there. threadMain therefore applies the stored level from inside the worker.
    const pid_t tid = pthread_equal(thread, pthread_self()) ? pid_t(syscall(SYS_gettid)) : 0;
    return applyPriority(thread, tid, level);
}

bool setThreadPriorityLevel(boost::thread* thread, int32_t level)
{
    if (!thread)
        return false;
    return setThreadPriorityLevel(thread->native_handle(), level);
}

void setCurrentThreadName(const char* name)
{
    if (!name)
        return;
    char shortName[16] = {};
    // Cuts to 15 characters and always terminates; pthread_setname_np rejects a longer name
    // instead of shortening it.
    qstrncpy(shortName, name, sizeof shortName);
    pthread_setname_np(pthread_self(), shortName);
}

void threadSleepMs(int32_t ms)
{
    if (ms > 0)
        usleep(useconds_t(ms) * 1000);
}

void threadSleepUs(int32_t us)
{
    if (us > 0)
        usleep(useconds_t(us));
}

void initComAndMediaFoundation(int32_t) {}
void shutdownComAndMediaFoundation(int32_t) {}

ZorletThread::ZorletThread(int32_t level, int32_t flags) : m_priority(level), m_flags(flags) {}

// The subclass part is already gone, so className() gives the base name here and run() can no
// longer be reached.
ZorletThread::~ZorletThread()
{
    stop(-1);
}

std::string ZorletThread::className() const
{
    return demangle(typeid(*this).name());
}

void ZorletThread::start(int32_t level)
{
    stop(-1);
    ++m_startCounter;
    if (level != -2)
        m_priority = level;
    // Cleared only after the old worker has ended; earlier, that worker could miss its stop.
    m_stop = false;
    boost::thread* created = nullptr;
    try {
        created = new boost::thread([this]() { threadMain(); });
    } catch (...) {
        // Leave the counter as after a successful stop, so that a later stop
        // and the destructor do not wait for a thread that never came.
        m_startCounter = 0;
        throw;
    }
    delete m_thread.exchange(created);
    ++m_startCounter;
}

bool ZorletThread::stop(int32_t timeoutMs)
{
    const std::string name = className();
    qDebug() << "Stopping thread: " << name.c_str();
    if (m_startCounter.load() == 0)
        return true;
    while (m_startCounter.load() == 1)
        threadSleepMs(1);

    bool ended = true;
    if (boost::thread* thread = m_thread.load()) {
        // Three ways to reach the worker: the flag for a body that polls, the wake for one that
        // waits, and the interruption, which throws from boost's blocking calls.
        m_stop = true;
        wake();
        thread->interrupt();
        if (timeoutMs < 0) {
            thread->join();
        } else {
            ended = thread->try_join_for(boost::chrono::milliseconds(timeoutMs));
        }
        if (ended)
            delete m_thread.exchange(nullptr);
    }
    qDebug() << "Thread stopped: " << name.c_str();
    // After a time-out the counter, the thread object and the stop flag all stay as they are, so
    // stop() can be called again to go on waiting.
    if (ended)
        m_startCounter = 0;
    return ended;
}

bool ZorletThread::stopRequested() const
{
    if (m_stop.load())
        return true;
    boost::thread* thread = m_thread.load();
    return thread && thread->interruption_requested();
}

bool ZorletThread::isRunning() const
{
    // Stays true after run() returns by itself, until stop() has joined the thread.
    return m_thread.load() != nullptr;
}

void ZorletThread::setPriority(int32_t level)
{
    if (boost::thread* thread = m_thread.load())
        setThreadPriorityLevel(thread, level);
    m_priority = level;
}

void ZorletThread::wake()
{
    m_wakeCondition.notify_one();
}

void ZorletThread::wait()
{
    boost::unique_lock<boost::mutex> lock(m_wakeMutex);
    m_wakeCondition.wait(lock);
}

bool ZorletThread::waitFor(int32_t ms)
{
    boost::unique_lock<boost::mutex> lock(m_wakeMutex);
    return m_wakeCondition.wait_for(lock, boost::chrono::milliseconds(ms < 0 ? 0 : ms))
        == boost::cv_status::no_timeout;
}

void ZorletThread::sleep(int32_t ms)
{
    // A boost interruption point: a stop throws thread_interrupted from here, which unwinds run()
    // up to threadMain.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(ms < 0 ? 0 : ms));
}

void ZorletThread::threadMain()
{
    // Not an interruptible sleep: a stop that arrives while the starter is
    // still storing the thread object must reach the body, not unwind the
    // entry function before it ran.
    while (m_startCounter.load() == 1)
        threadSleepMs(1);
    if (!m_thread.load())
        qFatal("There was no thread pointer ?!");
    setThreadPriorityLevel(pthread_self(), m_priority.load());
    initComAndMediaFoundation(m_flags);
    // The kernel keeps 15 characters: name the thread after the class alone.
    const std::string name = className();
    // A class A::B::Scanner is named Scanner; a name without a scope is used whole.
    const size_t scope = name.rfind("::");
    setCurrentThreadName((scope == std::string::npos ? name : name.substr(scope + 2)).c_str());
    try {
        run();
    } catch (const boost::thread_interrupted&) {
        // The owner is stopping us: not a failure.
    } catch (const std::exception& e) {
        qFatal("Exception thrown in thread: %s", e.what());
    } catch (...) {
        qFatal("Exception thrown in thread!");
    }
    shutdownComAndMediaFoundation(m_flags);
}
