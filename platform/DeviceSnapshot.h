#pragma once
// A picture of the devices that matter for hot-plugging, taken where no
// udev is running: the ALSA sound cards and the mounted file systems (USB
// drives show up there). Two pictures compared tell whether something came
// or went; the number of sound cards is the number of multimedia devices.
// Plain values and free functions: safe on any thread.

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

// The ALSA card list and /proc/self/mountinfo now. A missing mountinfo
// leaves the mounts empty; only an unreadable card list makes it not ok.
DeviceSnapshot takeSystemSnapshot();

// /proc/self/mountinfo alone, for watchers of drives: no sound cards, and
// not ok when the mount table cannot be read.
DeviceSnapshot takeMountSnapshot();

} // namespace vyr::platform
