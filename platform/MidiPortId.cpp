/*
 * Builds, checks, prints, parses and orders port addresses. The factories fill in the fields
 * unchecked; isValid decides what counts as an address, and both toString and the ALSA branch of
 * fromString rely on it, so text and value stay in step.
 */
#include "platform/MidiPortId.h"

#include <cstdlib>
#include <tuple>

namespace vyr::platform {

MidiPortId MidiPortId::alsa(int client, int port)
{
    MidiPortId id;
    id.backend = Backend::AlsaSequencer;
    id.client = client;
    id.port = port;
    return id;
}

MidiPortId MidiPortId::loopbackPair(const std::string& name)
{
    MidiPortId id;
    id.backend = Backend::Loopback;
    id.loopback = name;
    return id;
}

bool MidiPortId::isValid() const
{
    switch (backend) {
    case Backend::AlsaSequencer:
        return client >= 0 && client <= 255 && port >= 0 && port <= 255;
    case Backend::Loopback:
        return !loopback.empty();
    case Backend::None:
        break;
    }
    return false;
}

std::string MidiPortId::toString() const
{
    if (!isValid())
        return std::string();
    if (backend == Backend::AlsaSequencer)
        return "alsa:" + std::to_string(client) + ":" + std::to_string(port);
    return "loopback:" + loopback;
}

namespace {
// A decimal number of 1 to 3 digits, nothing else.
bool parseSmall(const std::string& s, int* out)
{
    // Three digits at most keep atoi far from overflow; the limit of 255 is left to isValid.
    if (s.empty() || s.size() > 3)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    *out = std::atoi(s.c_str());
    return true;
}
} // namespace

MidiPortId MidiPortId::fromString(const std::string& text)
{
    static const std::string alsaTag = "alsa:";
    static const std::string loopTag = "loopback:";
    // Everything after the tag is the name, colons included. An empty name gives an id that
    // isValid rejects.
    if (text.compare(0, loopTag.size(), loopTag) == 0)
        return loopbackPair(text.substr(loopTag.size()));
    if (text.compare(0, alsaTag.size(), alsaTag) == 0) {
        const std::string rest = text.substr(alsaTag.size());
        // "alsa:20:0" splits into 20 and 0. "alsa:1:2:3" fails because "2:3" is not a number, and
        // "alsa:300:0" parses but fails isValid.
        const size_t colon = rest.find(':');
        int c = -1, p = -1;
        if (colon != std::string::npos && parseSmall(rest.substr(0, colon), &c)
            && parseSmall(rest.substr(colon + 1), &p)) {
            MidiPortId id = alsa(c, p);
            if (id.isValid())
                return id;
        }
    }
    return MidiPortId();
}

bool MidiPortId::operator==(const MidiPortId& o) const
{
    return backend == o.backend && client == o.client && port == o.port && loopback == o.loopback;
}

// Compares the same four fields as operator==, so ids that are equivalent in a sorted container
// are also equal.
bool MidiPortId::operator<(const MidiPortId& o) const
{
    return std::tie(backend, client, port, loopback) < std::tie(o.backend, o.client, o.port, o.loopback);
}

} // namespace vyr::platform
