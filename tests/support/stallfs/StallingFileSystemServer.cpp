// A file system whose every call can be made to stop answering, as a network
// share does when its server or the network drops out: it mirrors a backing
// folder through FUSE, and while it is stalled each call (a lookup, a stat,
// an open, a read, a write, a listing) waits inside the file system until it
// is answered again. Run and driven by tests/support/StallingFileSystem.h:
//
//   vesklin-stallfs <backing folder> <mount point> <last resort in seconds>
//                   [--source TEXT] [--subtype NAME] [--hold-dying]
//
// --source and --subtype give the mount table's source and type ("fuse."
// and the subtype) of the mount, so that it can look like a network share
// ("dj@studio:/music", "sshfs") or a drive.
// It prints "mounted" once the mount answers, then reads commands from its
// standard input, one a line, and answers each with one line:
//   stall   -> "ok"       every call from now on waits
//   stallat TEXT -> "ok"  the first call on a path that holds TEXT stalls
//                         everything from then on, itself included
//   stallonly TEXT -> "ok" from now on every open, read, write and change of
//                         a file whose path holds TEXT waits, while looks at
//                         it (a stat) and every other call answer: one bad
//                         file on a NAS
//   triggered -> "<path>" the path of the call that did so, "-" before
//   answer  -> "ok"       the waiting calls go on, and later ones do not wait
//   held    -> "<n>"      how many calls wait at this moment
//   waited  -> "<n>"      how many calls have waited since the start
//   dying   -> "<n>"      how many of the waiting calls are of callers that
//                         were killed or end (only with --hold-dying)
//   resort  -> "0" | "1"  whether the last resort answered a stall
// Only calls made by the test's process (the server's parent) and by the
// programs it started wait: other tests running beside it, which may look at
// every mount of the machine, are never held by its stall.
// A stall lasts at most the last resort, so that a program under test that
// waits for ever still ends its test. A call whose caller is killed while it
// waits (a fatal signal, or its program ending) is let go with EINTR, as a
// share whose calls a fatal signal ends does; with --hold-dying it waits on
// like any other, as on sshfs and the like: the kernel waits for the
// server's answer to a call it handed over, and keeps the dying program,
// until the stall ends. The end of its standard input (the
// test ended, or died) answers everything, unmounts and ends the server.

#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int g_backing = -1;
std::string g_mountPoint;
std::chrono::seconds g_lastResort{60};

std::mutex g_lock;
std::condition_variable g_changed;
bool g_stalled = false;
std::chrono::steady_clock::time_point g_stalledSince;
int g_held = 0;
long g_waited = 0;
bool g_resortUsed = false;
// Armed by "stallat": the first call on a path holding this text stalls all.
std::string g_trigger;
std::string g_triggeredBy;
// Set by "stallonly": the calls on the content of a file whose path holds
// this text wait.
std::string g_only;
std::atomic<int> g_inside{0};
bool g_holdDying = false;
int g_heldDying = 0;
pid_t g_test = 0;
std::map<pid_t, bool> g_fromTest;

pid_t parentOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0)
            return pid_t(std::atoi(line.c_str() + 5));
    return 0;
}

// Whether the caller (a thread id or a process id) is the test's process or
// one it started. Called with g_lock held; remembered per caller.
bool fromTest(pid_t caller)
{
    if (caller <= 0)
        return false;
    const auto known = g_fromTest.find(caller);
    if (known != g_fromTest.end())
        return known->second;
    bool result = false;
    // A thread's own status names its process's parent, so a thread of the
    // test is seen as its process.
    std::ifstream status("/proc/" + std::to_string(caller) + "/status");
    std::string line;
    pid_t process = caller;
    while (std::getline(status, line))
        if (line.rfind("Tgid:", 0) == 0)
            process = pid_t(std::atoi(line.c_str() + 5));
    for (pid_t pid = process, steps = 0; pid > 1 && steps < 64; pid = parentOf(pid), ++steps)
        if (pid == g_test) {
            result = true;
            break;
        }
    g_fromTest[caller] = result;
    return result;
}

// Whether the thread that made the current call is being killed (a fatal
// signal pending) or ends (its process ending closes its files as it goes).
// The kernel lets such a thread go only once its call is answered.
bool callerKilled()
{
    const fuse_context* context = fuse_get_context();
    if (!context || context->pid <= 0)
        return false;
    const std::string task = "/proc/" + std::to_string(context->pid);
    std::ifstream stat(task + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text))
        return true;
    // After the name in parentheses: the state, then six numbers, then the flags.
    constexpr unsigned long Exiting = 0x4;   // PF_EXITING
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string state;
    long skip = 0;
    unsigned long flags = 0;
    fields >> state;
    for (int i = 0; i < 5; ++i)
        fields >> skip;
    fields >> flags;
    if (state == "Z" || state == "X" || (flags & Exiting) != 0)
        return true;
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            const unsigned long long pending = std::strtoull(line.c_str() + 7, nullptr, 16);
            if (pending & (1ull << (SIGKILL - 1)))
                return true;
        }
    }
    return false;
}

// Every call passes here first, and waits while the file system is stalled.
// A caller that is killed or ends meanwhile is let go with EINTR, as a share
// whose calls a fatal signal ends lets it go (an NFS mount does): a program
// that ends while one of its threads waits in the share, or with a file of
// the share open, can end. With --hold-dying it is only counted, and waits
// on until the stall ends. A live caller waits on, whatever other signal it
// gets.
struct Gate
{
    // content: the call opens, reads, writes or changes the file at path.
    explicit Gate(const char* path, bool content = false)
    {
        ++g_inside;
        const fuse_context* context = fuse_get_context();
        std::unique_lock<std::mutex> lock(g_lock);
        if (!g_stalled && !g_trigger.empty() && path && std::strstr(path, g_trigger.c_str()) &&
            fromTest(context ? context->pid : 0)) {
            // The share drops out as the armed call arrives: it waits too.
            g_stalled = true;
            g_stalledSince = std::chrono::steady_clock::now();
            g_triggeredBy = path;
            g_trigger.clear();
        }
        const auto held = [path, content] {
            return g_stalled || (content && !g_only.empty() && path && std::strstr(path, g_only.c_str()));
        };
        if (!held() || !fromTest(context ? context->pid : 0))
            return;
        ++g_held;
        ++g_waited;
        while (held()) {
            const auto resort = g_stalledSince + g_lastResort;
            const auto look = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            if (g_changed.wait_until(lock, std::min(resort, look)) == std::cv_status::no_timeout || !held())
                continue;
            if (std::chrono::steady_clock::now() >= resort) {
                g_stalled = false;
                g_only.clear();
                g_resortUsed = true;
                g_changed.notify_all();
            } else if (!m_dying && callerKilled()) {
                if (!g_holdDying) {
                    m_callerGone = true;
                    break;
                }
                m_dying = true;
                ++g_heldDying;
            }
        }
        --g_held;
        if (m_dying)
            --g_heldDying;
    }
    ~Gate() { --g_inside; }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // The caller was killed while the call waited: answer EINTR, do nothing.
    bool callerGone() const { return m_callerGone; }

private:
    bool m_callerGone = false;
    bool m_dying = false;
};

// Opens each call: waits while stalled, and ends the call of a killed caller.
#define STALL_GATE(path)                                                                                               \
    Gate gate(path);                                                                                                   \
    if (gate.callerGone())                                                                                             \
    return -EINTR

// The same for a call on a file's content, which "stallonly" holds too.
#define STALL_CONTENT_GATE(path)                                                                                       \
    Gate gate(path, true);                                                                                             \
    if (gate.callerGone())                                                                                             \
    return -EINTR

std::string relative(const char* path)
{
    while (*path == '/')
        ++path;
    return *path ? std::string(path) : std::string(".");
}

int fail() { return -errno; }

void* fsInit(fuse_conn_info*, fuse_config* config)
{
    // Nothing is cached in the kernel: every look-up, stat and read of the
    // mount reaches this file system, so a stall holds all of them.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->use_ino = 0;
    config->hard_remove = 1;
    return nullptr;
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    STALL_GATE(path);
    if (fi && fi->fh)
        return fstat(int(fi->fh), st) == 0 ? 0 : fail();
    return fstatat(g_backing, relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int fsAccess(const char* path, int mask)
{
    STALL_GATE(path);
    return faccessat(g_backing, relative(path).c_str(), mask, 0) == 0 ? 0 : fail();
}

int fsReadlink(const char* path, char* buffer, size_t size)
{
    STALL_GATE(path);
    if (size == 0)
        return -EINVAL;
    const ssize_t n = readlinkat(g_backing, relative(path).c_str(), buffer, size - 1);
    if (n < 0)
        return fail();
    buffer[n] = '\0';
    return 0;
}

int fsOpendir(const char* path, fuse_file_info* fi)
{
    STALL_GATE(path);
    const int fd = openat(g_backing, relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return -error;
    }
    fi->fh = reinterpret_cast<uint64_t>(dir);
    return 0;
}

int fsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    STALL_GATE(path);
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    rewinddir(dir);
    while (dirent* entry = readdir(dir)) {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        st.st_mode = mode_t(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    return 0;
}

int fsReleasedir(const char* path, fuse_file_info* fi)
{
    // The listing goes whoever asked, killed or not.
    Gate gate(path);
    closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int fsMkdir(const char* path, mode_t mode)
{
    STALL_GATE(path);
    return mkdirat(g_backing, relative(path).c_str(), mode) == 0 ? 0 : fail();
}

int fsUnlink(const char* path)
{
    STALL_CONTENT_GATE(path);
    return unlinkat(g_backing, relative(path).c_str(), 0) == 0 ? 0 : fail();
}

int fsRmdir(const char* path)
{
    STALL_GATE(path);
    return unlinkat(g_backing, relative(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : fail();
}

int fsSymlink(const char* target, const char* path)
{
    STALL_GATE(path);
    return symlinkat(target, g_backing, relative(path).c_str()) == 0 ? 0 : fail();
}

int fsRename(const char* from, const char* to, unsigned int flags)
{
    STALL_CONTENT_GATE(from);
    return renameat2(g_backing, relative(from).c_str(), g_backing, relative(to).c_str(), flags) == 0 ? 0 : fail();
}

int fsLink(const char* from, const char* to)
{
    STALL_GATE(from);
    return linkat(g_backing, relative(from).c_str(), g_backing, relative(to).c_str(), 0) == 0 ? 0 : fail();
}

int fsChmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    STALL_GATE(path);
    if (fi && fi->fh)
        return fchmod(int(fi->fh), mode) == 0 ? 0 : fail();
    return fchmodat(g_backing, relative(path).c_str(), mode, 0) == 0 ? 0 : fail();
}

int fsChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    STALL_GATE(path);
    if (fi && fi->fh)
        return fchown(int(fi->fh), uid, gid) == 0 ? 0 : fail();
    return fchownat(g_backing, relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int fsTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    if (fi && fi->fh)
        return ftruncate(int(fi->fh), size) == 0 ? 0 : fail();
    const int fd = openat(g_backing, relative(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    const int result = ftruncate(fd, size) == 0 ? 0 : fail();
    close(fd);
    return result;
}

int fsUtimens(const char* path, const timespec times[2], fuse_file_info* fi)
{
    STALL_GATE(path);
    if (fi && fi->fh)
        return futimens(int(fi->fh), times) == 0 ? 0 : fail();
    return utimensat(g_backing, relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int fsCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    const int fd = openat(g_backing, relative(path).c_str(), (fi->flags & ~O_NOFOLLOW) | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return fail();
    fi->fh = uint64_t(fd);
    fi->direct_io = 1;
    return 0;
}

int fsOpen(const char* path, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    const int fd = openat(g_backing, relative(path).c_str(), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return fail();
    fi->fh = uint64_t(fd);
    fi->direct_io = 1;
    return 0;
}

int fsRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    const ssize_t n = pread(int(fi->fh), buffer, size, offset);
    return n < 0 ? fail() : int(n);
}

int fsWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    const ssize_t n = pwrite(int(fi->fh), buffer, size, offset);
    return n < 0 ? fail() : int(n);
}

int fsStatfs(const char* path, struct statvfs* st)
{
    STALL_GATE(path);
    const int fd = openat(g_backing, relative(path).c_str(), O_RDONLY | O_CLOEXEC | O_PATH);
    if (fd < 0)
        return fail();
    const int result = fstatvfs(fd, st) == 0 ? 0 : fail();
    close(fd);
    return result;
}

int fsFlush(const char* path, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    const int copy = dup(int(fi->fh));
    if (copy < 0)
        return fail();
    return close(copy) == 0 ? 0 : fail();
}

int fsRelease(const char* path, fuse_file_info* fi)
{
    // The kernel sends a release after the last close and waits for no
    // answer: it is not held, so a close after the stall never hangs on it.
    close(int(fi->fh));
    return 0;
}

int fsFsync(const char* path, int dataOnly, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    return (dataOnly ? fdatasync(int(fi->fh)) : fsync(int(fi->fh))) == 0 ? 0 : fail();
}

int fsFallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi)
{
    STALL_CONTENT_GATE(path);
    return fallocate(int(fi->fh), mode, offset, length) == 0 ? 0 : fail();
}

void answerAll()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_stalled = false;
    g_only.clear();
    g_changed.notify_all();
}

// The test's commands; the end of its input ends the server.
void control()
{
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        std::string reply = "unknown";
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (command == "stall") {
                if (!g_stalled)
                    g_stalledSince = std::chrono::steady_clock::now();
                g_stalled = true;
                reply = "ok";
            } else if (command == "answer") {
                g_stalled = false;
                g_only.clear();
                g_changed.notify_all();
                reply = "ok";
            } else if (command.rfind("stallat ", 0) == 0 && command.size() > 8) {
                g_trigger = command.substr(8);
                g_triggeredBy.clear();
                reply = "ok";
            } else if (command.rfind("stallonly ", 0) == 0 && command.size() > 10) {
                if (!g_stalled && g_only.empty())
                    g_stalledSince = std::chrono::steady_clock::now();
                g_only = command.substr(10);
                reply = "ok";
            } else if (command == "triggered") {
                reply = g_triggeredBy.empty() ? "-" : g_triggeredBy;
            } else if (command == "held") {
                reply = std::to_string(g_held);
            } else if (command == "waited") {
                reply = std::to_string(g_waited);
            } else if (command == "dying") {
                reply = std::to_string(g_heldDying);
            } else if (command == "resort") {
                reply = g_resortUsed ? "1" : "0";
            }
        }
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
    }
    answerAll();
    // The calls just answered get their replies out before the mount goes.
    for (int i = 0; i < 200 && g_inside.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    umount2(g_mountPoint.c_str(), MNT_DETACH);
    _exit(0);
}

void onTerminate(int)
{
    umount2(g_mountPoint.c_str(), MNT_DETACH);
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    std::string source = "vesklin-stallfs";
    std::string subtype = "stall";
    bool usage = argc < 4;
    for (int i = 4; i < argc && !usage; ++i) {
        const std::string option = argv[i];
        if (option == "--hold-dying")
            g_holdDying = true;
        else if (option == "--source" && i + 1 < argc)
            source = argv[++i];
        else if (option == "--subtype" && i + 1 < argc)
            subtype = argv[++i];
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: %s <backing folder> <mount point> <last resort in seconds> [--source TEXT] "
                     "[--subtype NAME] [--hold-dying]\n",
                     argv[0]);
        return 2;
    }
    // The test that started the server may die without a word: the server
    // then unmounts and ends as well.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    g_test = getppid();
    if (g_test == 1)
        return 1;
    g_backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_backing < 0) {
        std::printf("error the backing folder %s cannot be opened: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    g_mountPoint = argv[2];
    g_lastResort = std::chrono::seconds(std::max(1, std::atoi(argv[3])));
    umask(0);

    static fuse_operations ops = {};
    ops.init = fsInit;
    ops.getattr = fsGetattr;
    ops.access = fsAccess;
    ops.readlink = fsReadlink;
    ops.opendir = fsOpendir;
    ops.readdir = fsReaddir;
    ops.releasedir = fsReleasedir;
    ops.mkdir = fsMkdir;
    ops.unlink = fsUnlink;
    ops.rmdir = fsRmdir;
    ops.symlink = fsSymlink;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.truncate = fsTruncate;
    ops.utimens = fsUtimens;
    ops.create = fsCreate;
    ops.open = fsOpen;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.statfs = fsStatfs;
    ops.flush = fsFlush;
    ops.release = fsRelease;
    ops.fsync = fsFsync;
    ops.fallocate = fsFallocate;

    char program[] = "vesklin-stallfs";
    char optionFlag[] = "-o";
    // A comma or backslash in the source is taken as itself, not as the
    // option list's.
    std::string escaped;
    for (const char c : source) {
        if (c == ',' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    std::string options = "allow_other,default_permissions,fsname=" + escaped + ",subtype=" + subtype;
    char* fuseArgv[] = {program, optionFlag, options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs) {
        std::printf("error the file system could not be made\n");
        return 1;
    }
    if (fuse_mount(fs, argv[2]) != 0) {
        std::printf("error %s could not be mounted (no /dev/fuse, or mounts are not allowed here)\n", argv[2]);
        fuse_destroy(fs);
        return 1;
    }
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    std::signal(SIGHUP, onTerminate);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("mounted\n");
    std::fflush(stdout);
    std::thread(control).detach();

    fuse_loop_config* config = fuse_loop_cfg_create();
    // Every call that waits holds a thread of the loop: enough of them that
    // calls that wait never keep a later call from being seen.
    fuse_loop_cfg_set_max_threads(config, 256);
    fuse_loop_cfg_set_idle_threads(config, 8);
    fuse_loop_mt(fs, config);
    fuse_loop_cfg_destroy(config);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return 0;
}
