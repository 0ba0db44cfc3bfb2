#pragma once
// The mount points this process sees, from the kernel's mount table, and
// which of them holds a path, told from the path's text alone: nothing is
// asked of the mounted file system, which may be a share that stopped
// answering (a stat on it would wait as long as the share does).
//
//   const std::vector<std::string> points = currentMountPoints();
//   const std::string storage = mountPointOf("/mnt/share/a.mp3", points);   // "/mnt/share"
//
// Plain functions; reading the table asks only the kernel. Safe on any thread.

#include <string>
#include <vector>

namespace vyr::platform {

// One line of a /proc/<pid>/mountinfo text, its paths with the kernel's
// \ooo escapes decoded. The kernel writes
//   id parent major:minor root mount-point options [optional...] - type source super-options
struct MountTableLine
{
    std::string point;
    std::string type;
    std::string source;
};

// The lines of a mountinfo text, in its order; a malformed line (no
// separator, or fewer fields around it) is skipped.
std::vector<MountTableLine> mountTableLines(const std::string& mountInfo);

// The lines of /proc/self/mountinfo now; empty when it cannot be read.
std::vector<MountTableLine> currentMountTable();

// Whether a mount is of a device of this machine (a disk, a memory stick,
// an iPod mounted as a drive), as its type and source tell: the source
// names a device node, and the type is none of the network file systems'.
// A network file system names its server there ("host:/path",
// "//host/share") and a FUSE server with no device behind it (sshfs and the
// like) what it chose ("user@host:/path"). Every call on such a mount is
// handed to its server, and when that stops answering the kernel keeps the
// caller until it does, even a program that is ending: a look for drives
// passes these over.
bool isLocalDeviceMount(const MountTableLine& line);
// The same told by the source alone, where the type is not known.
bool namesLocalDevice(const std::string& source);

// The mount points of lines, in their order, each once. Automounter
// triggers (autofs) are left out: looking inside one would mount what it
// stands for.
std::vector<std::string> mountPointsOf(const std::vector<MountTableLine>& lines);

// The mount points listed in a /proc/<pid>/mountinfo text, as mountPointsOf
// gives them.
std::vector<std::string> mountPointsFromMountInfo(const std::string& mountInfo);

// Those of /proc/self/mountinfo now; empty when it cannot be read.
std::vector<std::string> currentMountPoints();

// The innermost of mountPoints that holds the absolute path (the path
// itself or a path below it, compared by text, letter case significant);
// empty when none does.
std::string mountPointOf(const std::string& path, const std::vector<std::string>& mountPoints);

} // namespace vyr::platform
