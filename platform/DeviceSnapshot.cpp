#include "platform/DeviceSnapshot.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vyr::platform {

namespace {

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> minus(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::string> out;
    const auto sa = sorted(a), sb = sorted(b);
    std::set_difference(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(out));
    return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// mountinfo escapes blanks and backslashes in paths as \ooo octal.
std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += char(std::strtol(oct.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool readMountTable(std::vector<std::string>& mounts)
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in)
        return false;
    std::stringstream buf;
    buf << in.rdbuf();
    mounts = parseMountInfo(buf.str());
    return true;
}

} // namespace

DeviceSnapshotChange compareSnapshots(const DeviceSnapshot& before, const DeviceSnapshot& after)
{
    DeviceSnapshotChange c;
    append(c.added, minus(after.soundCards, before.soundCards));
    append(c.added, minus(after.mounts, before.mounts));
    append(c.removed, minus(before.soundCards, after.soundCards));
    append(c.removed, minus(before.mounts, after.mounts));
    return c;
}

std::vector<std::string> parseMountInfo(const std::string& text)
{
    // Fields: id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field)
            f.push_back(field);
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 6 || dash == f.end() || std::distance(f.begin(), dash) < 6 || f.end() - dash < 3)
            continue;
        out.push_back(unescape(*(dash + 2)) + " " + unescape(f[4]));
    }
    return out;
}

DeviceSnapshot takeSystemSnapshot()
{
    DeviceSnapshot snap;
    int card = -1;
    for (;;) {
        if (snd_card_next(&card) < 0)
            return snap; // not ok
        if (card < 0)
            break;
        char* name = nullptr;
        std::string entry = "card" + std::to_string(card);
        if (snd_card_get_name(card, &name) >= 0 && name) {
            entry += " ";
            entry += name;
            std::free(name);
        }
        snap.soundCards.push_back(entry);
    }
    readMountTable(snap.mounts);
    snap.ok = true;
    return snap;
}

DeviceSnapshot takeMountSnapshot()
{
    DeviceSnapshot snap;
    snap.ok = readMountTable(snap.mounts);
    return snap;
}

} // namespace vyr::platform
