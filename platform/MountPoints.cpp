#include "platform/MountPoints.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vyr::platform {

namespace {

// The kernel writes a blank, tab, newline and backslash in a path as \ooo.
std::string decodeField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

} // namespace

std::vector<MountTableLine> mountTableLines(const std::string& mountInfo)
{
    std::vector<MountTableLine> out;
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;)
            parts.push_back(part);
        // The separator comes after the six fixed fields and their optional
        // ones, and the type and source follow it.
        const auto separator = parts.size() > 6 ? std::find(parts.begin() + 6, parts.end(), std::string("-")) : parts.end();
        if (separator == parts.end() || parts.end() - separator < 3)
            continue;
        out.push_back({decodeField(parts[4]), *(separator + 1), decodeField(*(separator + 2))});
    }
    return out;
}

std::vector<MountTableLine> currentMountTable()
{
    std::ifstream table("/proc/self/mountinfo");
    if (!table)
        return {};
    std::stringstream text;
    text << table.rdbuf();
    return mountTableLines(text.str());
}

bool namesLocalDevice(const std::string& source)
{
    // /dev/fuse is the channel of every FUSE server, which some give as
    // their source: no device lies behind it.
    return source.size() > 5 && source.compare(0, 5, "/dev/") == 0 && source != "/dev/fuse";
}

bool isLocalDeviceMount(const MountTableLine& line)
{
    // These take a source of any text (9p and virtiofs a tag the host chose).
    static const char* const network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "virtiofs",
                                          "afs", "ceph", "glusterfs", "lustre", "coda"};
    for (const char* type : network)
        if (line.type == type)
            return false;
    return namesLocalDevice(line.source);
}

std::vector<std::string> mountPointsOf(const std::vector<MountTableLine>& lines)
{
    std::vector<std::string> points;
    for (const MountTableLine& line : lines) {
        if (line.type == "autofs")
            continue;
        if (!line.point.empty() && line.point.front() == '/'
            && std::find(points.begin(), points.end(), line.point) == points.end())
            points.push_back(line.point);
    }
    return points;
}

std::vector<std::string> mountPointsFromMountInfo(const std::string& mountInfo)
{
    return mountPointsOf(mountTableLines(mountInfo));
}

std::vector<std::string> currentMountPoints()
{
    return mountPointsOf(currentMountTable());
}

std::string mountPointOf(const std::string& path, const std::vector<std::string>& mountPoints)
{
    const std::string* best = nullptr;
    for (const std::string& point : mountPoints) {
        if (point.empty() || path.compare(0, point.size(), point) != 0)
            continue;
        const bool holds =
            path.size() == point.size() || point.back() == '/' || path[point.size()] == '/';
        if (holds && (best == nullptr || point.size() > best->size()))
            best = &point;
    }
    return best != nullptr ? *best : std::string();
}

} // namespace vyr::platform
