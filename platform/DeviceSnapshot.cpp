/*
 * Builds lists of sound cards and mounts as plain strings and tells two such lists apart.
 * takeSystemSnapshot joins the card numbers found in a device folder with ALSA's card names, then
 * adds the mounts; takeMountSnapshot gives the mounts alone. Both go through one static
 * MountTableWatch, whose mutex lets threads share its open descriptor and cached list. The watch
 * parses the table again only when poll reports a change or fails, or when its cache is not valid.
 */
#include "platform/DeviceSnapshot.h"

#include "platform/MountPoints.h"

#include <alsa/asoundlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vyr::platform {

namespace {

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// set_difference needs sorted input, so sorted copies are compared and the callers' lists keep
// their order. Duplicates count: {a, a, b} minus {a} gives {a, b}.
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

// The whole of a /proc file from its start; false on a read error.
bool readFromStart(int fd, std::string& text)
{
    text.clear();
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(chunk, size_t(n));
    }
}

bool readMountTable(std::vector<std::string>& mounts)
{
    // One watch serves both snapshot functions, so a table parsed for one is a cached answer for
    // the other.
    static MountTableWatch table;
    return table.read(mounts);
}

} // namespace

MountTableWatch::~MountTableWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool MountTableWatch::read(std::vector<std::string>& mounts)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd < 0) {
        m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        m_valid = false;
        if (m_fd < 0)
            return false;
    }
    // The validity test comes first: after a fresh open or a failed read there is no list to fall
    // back on, whatever poll would say.
    if (m_valid && !changed()) {
        mounts = m_mounts;
        return true;
    }
    std::string text;
    ++m_reads;
    if (!readFromStart(m_fd, text)) {
        // Opened afresh next time.
        ::close(m_fd);
        m_fd = -1;
        m_valid = false;
        return false;
    }
    m_mounts = parseMountInfo(text);
    m_valid = true;
    mounts = m_mounts;
    return true;
}

int MountTableWatch::tableReads() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reads;
}

bool MountTableWatch::changed()
{
    // A timeout of 0 makes this a look, not a wait.
    pollfd p{m_fd, POLLPRI, 0};
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    // A poll that fails says nothing: read to be sure.
    return r != 0 && (r < 0 || (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0);
}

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
    std::vector<std::string> out;
    for (const MountTableLine& line : mountTableLines(text))
        out.push_back(line.source + " " + line.point);
    return out;
}

std::optional<std::vector<int>> soundCardNumbers(const std::string& devFolder)
{
    std::vector<int> cards;
    DIR* dir = ::opendir(devFolder.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR)
            return cards;
        return std::nullopt;
    }
    static constexpr char prefix[] = "controlC";
    constexpr size_t prefixLength = sizeof prefix - 1;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix, prefixLength) != 0)
            continue;
        const char* digits = name + prefixLength;
        const size_t count = std::strlen(digits);
        // ALSA numbers cards 0 to 31; anything else is not a card's node.
        if (count == 0 || count > 2 || !std::all_of(digits, digits + count, [](char c) { return c >= '0' && c <= '9'; })
            || (count == 2 && digits[0] == '0'))
            continue;
        const int number = std::atoi(digits);
        // Two digits can still be too high: controlC31 counts, controlC32 does not.
        if (number < 32)
            cards.push_back(number);
    }
    ::closedir(dir);
    std::sort(cards.begin(), cards.end());
    return cards;
}

DeviceSnapshot takeSystemSnapshot()
{
    DeviceSnapshot snap;
    const std::optional<std::vector<int>> cards = soundCardNumbers();
    if (!cards)
        return snap; // not ok
    for (const int card : *cards) {
        char* name = nullptr;
        // The name is part of the entry, so when card1 is replaced by a differently named card
        // between two snapshots, the comparison shows one removal and one arrival.
        std::string entry = "card" + std::to_string(card);
        // ALSA allocates the name and the caller frees it; without a name the bare number stands,
        // and the card still counts.
        if (snd_card_get_name(card, &name) >= 0 && name) {
            entry += " ";
            entry += name;
            std::free(name);
        }
        snap.soundCards.push_back(entry);
    }
    // A failed read leaves the mounts empty and the snapshot still ok, unlike in
    // takeMountSnapshot, where the table is the whole answer.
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
