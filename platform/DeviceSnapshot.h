#pragma once
// A picture of the devices that matter for hot-plugging, taken where no
// udev is running: the ALSA sound cards and the mounted file systems (USB
// drives show up there). Two pictures compared tell whether something came
// or went; the number of sound cards is the number of multimedia devices.
// Plain values, free functions and a locked watch: safe on any thread.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vyr::platform {

struct DeviceSnapshot
{
    bool ok = false;                     // false when the card list could not be read
    std::vector<std::string> soundCards; // "card<N> <name>"
    std::vector<std::string> mounts;     // "<source> <mount point>"
};

struct DeviceSnapshotChange
{
    std::vector<std::string> added;   // sound cards and mounts, in that order
    std::vector<std::string> removed;
    bool any() const { return !added.empty() || !removed.empty(); }
};

// Entries of after that are not in before, and the other way round, counted
// as multisets (two identical mounts are two entries).
DeviceSnapshotChange compareSnapshots(const DeviceSnapshot& before, const DeviceSnapshot& after);

// The mounts listed in a /proc/<pid>/mountinfo text; malformed lines are skipped.
std::vector<std::string> parseMountInfo(const std::string& text);

// The numbers of the ALSA sound cards present, read from their control
// nodes ("controlC<N>") in devFolder, ascending: one directory read instead
// of trying every possible card. Empty when the folder does not exist (no
// sound driver loaded); nothing when it cannot be read.
std::optional<std::vector<int>> soundCardNumbers(const std::string& devFolder = "/dev/snd");

// The mount table of the process (/proc/self/mountinfo), kept open: the
// kernel marks it when a mount comes or goes, and only then is it read and
// parsed again; a look that finds nothing new costs one system call. The
// table is the one of the mount namespace the watch first read in. Safe on
// any thread.
class MountTableWatch
{
public:
    MountTableWatch() = default;
    ~MountTableWatch();
    MountTableWatch(const MountTableWatch&) = delete;
    MountTableWatch& operator=(const MountTableWatch&) = delete;

    // The mounts, as parseMountInfo gives them; false when the table cannot be read.
    bool read(std::vector<std::string>& mounts);
    // How many times the table was read from the kernel.
    int tableReads() const;

private:
    bool changed();

    mutable std::mutex m_lock;
    int m_fd = -1;
    bool m_valid = false;
    int m_reads = 0;
    std::vector<std::string> m_mounts;
};

// The ALSA card list and /proc/self/mountinfo now. A missing mountinfo
// leaves the mounts empty; only an unreadable card list makes it not ok.
DeviceSnapshot takeSystemSnapshot();

// /proc/self/mountinfo alone, for watchers of drives: no sound cards, and
// not ok when the mount table cannot be read. The table is kept open and
// read again only when the kernel reports a change to it, so a poll that
// finds nothing new costs one system call.
DeviceSnapshot takeMountSnapshot();

} // namespace vyr::platform
