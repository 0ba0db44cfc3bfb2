/*
 * Sorts port ids into devices by matching substrings, first against the given descriptions and
 * then against names worked out from the ids themselves. identifyMidiDevices drives it: what
 * matchDescriptions leaves over goes through collectCandidates and groupCandidates, and
 * matchCandidates turns the resulting names into makeshift descriptions that run through
 * matchDescriptions again. All passes append to one result list, so a later pass can add ports to
 * a device found earlier. Between passes the leftover ids come from a sorted set difference, which
 * needs both lists in the byte order of utf8Less.
 */
#include "devices/MidiDeviceIdentifier.h"

#include "devices/vyrDeviceManager.h"
#include "devices/vyrDeviceManagerLegacyHelper.h"

#include <QDebug>

#include <algorithm>
#include <set>

namespace {

// Decides a port's direction throughout: an id that does not begin with this is handled as an
// input.
const QString kMidiOutPrefix = QStringLiteral("Midi::Out::");

// White space as the C locale knows it; port names never carry other kinds
// meaningfully, and treating them as text keeps odd names intact.
bool isCSpace(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

QString trimC(const QString& s)
{
    int begin = 0, end = s.size();
    while (begin < end && isCSpace(s[begin]))
        ++begin;
    while (end > begin && isCSpace(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

// Changes ASCII letters only and so keeps the length, which lets normalizeDeviceName test the
// upper-case copy and chop the same count off the original.
QString upperC(const QString& s)
{
    QString u = s;
    for (QChar& c : u)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 'a' + 'A');
    return u;
}

bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Length of the leading run of decimal digits.
int leadingDigits(const QString& s)
{
    int i = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i;
}

// "[0-9]*-.*" over the whole text.
bool isNumberedLoose(const QString& s)
{
    // The digits may be missing and no space is needed after the dash, so "2-Foo" and "-Foo" both
    // pass here while isNumbered rejects them.
    const int i = leadingDigits(s);
    return i < s.size() && s[i] == QLatin1Char('-');
}

// "[0-9]*- .*" over the whole text.
bool isNumbered(const QString& s)
{
    const int i = leadingDigits(s);
    return i + 1 < s.size() && s[i] == QLatin1Char('-') && s[i + 1] == QLatin1Char(' ');
}

// What follows the first "- "; the text itself when there is none.
QString afterNumbering(const QString& s)
{
    const int p = s.indexOf(QLatin1String("- "));
    return p < 0 ? s : s.mid(p + 2);
}

// The port id without "Midi::In::" or "Midi::Out::": everything up to and
// including the first "::" from position 7 on.
QString withoutPortPrefix(const QString& id)
{
    // In "Midi::In::Foo" the first "::" is at 4 and the second at 8; starting at 7 skips the
    // first, and the result is "Foo". With "Midi::Out::" the second is at 9.
    const int p = id.indexOf(QLatin1String("::"), 7);
    return p < 0 ? id : id.mid(p + 2);
}

// A port name as the pairing compares it.
QString preparedForPairing(const QString& id)
{
    // The numbering has to go first, or a numbered name would not begin with MIDIIN.
    // "Midi::In::MIDIIN2 (Foo)" becomes "MIDIIN2 (Foo)", then "Foo)", then "Foo".
    QString s = withoutPortPrefix(id);
    if (isNumbered(s))
        s = afterNumbering(s);
    if (s.startsWith(QLatin1String("MIDIIN"))) {
        // Drivers that name ports MIDIIN2 (Foo) put the device in parentheses.
        const int open = s.indexOf(QLatin1Char('('));
        if (open >= 0)
            s = s.mid(open + 1);
        const int close = s.lastIndexOf(QLatin1Char(')'));
        if (close >= 0)
            s = s.left(close);
    }
    return s;
}

// The keyboard size a remainder begins with ("(25|32|49|61|88).*"), or "".
QString keyboardSize(const QString& rest)
{
    static const char* const sizes[] = {"25", "32", "49", "61", "88"};
    for (const char* size : sizes)
        if (rest.startsWith(QLatin1String(size)))
            return QLatin1String(size);
    return QString();
}

bool utf8Less(const QString& a, const QString& b)
{
    // QString's own operator< compares UTF-16 units, which orders characters outside the basic
    // plane differently from their UTF-8 bytes. Sorting and set difference must share this one
    // order.
    return a.toUtf8() < b.toUtf8();
}

void sortUtf8(QStringList& list)
{
    std::stable_sort(list.begin(), list.end(), utf8Less);
}

// Entries of sorted a that are not in sorted b, counted as multisets.
QStringList sortedDifference(const QStringList& a, const QStringList& b)
{
    QStringList out;
    // Both inputs must already be sorted with utf8Less. Each entry of b cancels one equal entry of
    // a: {x, x, y} without {x} leaves {x, y}.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), utf8Less);
    return out;
}

} // namespace

MidiDeviceIdentifier::MidiDeviceIdentifier(const QString& text, vyrDeviceManager* manager,
                                           std::vector<vyrDeviceDescriptionPtr> descriptions)
    : m_text(text), m_manager(manager), m_descriptions(std::move(descriptions))
{
}

MidiDeviceIdentifier::~MidiDeviceIdentifier() = default;

void MidiDeviceIdentifier::normalizeDeviceName(QString& name)
{
    name = trimC(name);
    if (isNumberedLoose(name)) {
        // A name that passed the loose test but has no "- ", such as "2-Foo", is emptied, and
        // collectCandidates then drops it.
        const int p = name.indexOf(QLatin1String("- "));
        if (p < 0) {
            name.clear();
            return;
        }
        name = name.mid(p + 2);
    }
    // Each suffix gets one turn in this order, with a trim after each cut. "Foo MIDI IN" loses IN,
    // then MIDI, and ends as "Foo"; "USB Midi" loses both words and ends empty.
    static const char* const suffixes[] = {"IN", "OUT", "MIDI", "USB"};
    for (const char* suffix : suffixes) {
        const int n = int(qstrlen(suffix));
        if (name.size() >= n && upperC(name).endsWith(QLatin1String(suffix))) {
            name.chop(n);
            name = trimC(name);
        }
    }
}

QStringList MidiDeviceIdentifier::collectCandidates(const QStringList& portIds, bool inputsOnly)
{
    QStringList work;
    for (const QString& id : portIds)
        if (!inputsOnly || !id.startsWith(kMidiOutPrefix))
            work << id;

    std::set<QByteArray> candidates; // UTF-8, so the set's order is byte order
    auto add = [&candidates](QString name) {
        normalizeDeviceName(name);
        if (!name.isEmpty())
            candidates.insert(name.toUtf8());
    };
    for (int i = 0; i < work.size(); ++i) {
        for (int j = i + 1; j < work.size(); ++j) {
            // Compares whole ids, so a repeated id yields nothing, while the input and output of
            // one name still pair up and give that name in full.
            if (work[i] == work[j])
                continue;
            const QString a = preparedForPairing(work[i]);
            const QString b = preparedForPairing(work[j]);
            int n = 0;
            while (n < a.size() && n < b.size() && a[n] == b[n])
                ++n;
            if (n == 0)
                continue;
            QString prefix = a.left(n);
            // Two keyboards of one series differ only in their size: keep
            // them apart instead of merging them into the series name.
            const QString sizeA = keyboardSize(a.mid(n));
            // The five sizes all start with different digits, so the common beginning of two names
            // with different sizes stops right before the size. "Key 49" and "Key 61" share "Key "
            // and yield "Key 49" and "Key 61", not "Key".
            const QString sizeB = keyboardSize(b.mid(n));
            if (!sizeA.isEmpty() && !sizeB.isEmpty() && sizeA != sizeB) {
                add(prefix + sizeA);
                prefix += sizeB;
            }
            add(prefix);
        }
    }
    QStringList out;
    for (const QByteArray& c : candidates)
        out << QString::fromUtf8(c);
    return out;
}

QStringList MidiDeviceIdentifier::groupCandidates(const QStringList& portIds, bool inputsOnly)
{
    QStringList candidates = collectCandidates(portIds, inputsOnly);
    // Shortest first, so that a name is already a group key when longer names beginning with it
    // arrive. The stable sort keeps byte order among equal lengths.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const QString& a, const QString& b) { return a.size() < b.size(); });

    struct Group
    {
        QString key;
        QStringList members;
    };
    std::vector<Group> groups;
    for (const QString& candidate : candidates) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return candidate.startsWith(g.key); });
        if (group == groups.end()) {
            groups.push_back(Group{candidate, {}});
            continue;
        }
        for (const QString& member : group->members) {
            if (candidate.startsWith(member)) {
                // The key must be copied before the clear, because member refers into the list
                // being cleared; the break is needed because the clear also ends the validity of
                // this loop.
                group->key = member;
                group->members.clear();
                break;
            }
        }
        if (!group->members.contains(candidate))
            group->members << candidate;
    }

    QStringList out;
    // Longer names replace the beginning they share: "Foo", "Foo A" and "Foo B" come out as "Foo
    // A" and "Foo B". A key is put out only when nothing extended it.
    for (const Group& g : groups) {
        if (g.members.isEmpty())
            out << g.key;
        else
            out << g.members;
    }
    return out;
}

QStringList MidiDeviceIdentifier::matchDescriptions(const QStringList& portIds,
                                                    const std::vector<vyrDeviceDescriptionPtr>& descriptions,
                                                    vyrIdentifiedDeviceList& result) const
{
    QStringList matched;
    for (const QString& portId : portIds) {
        vyrDeviceDescription* description = nullptr;
        QString pattern;
        for (const vyrDeviceDescriptionPtr& d : descriptions) {
            if (!d)
                continue;
            const QString p = d->classProperty(vyrDeviceDescription::Midi, QStringLiteral("driverNamePattern"));
            // The first description that fits wins, so their order matters. An empty pattern must
            // be skipped, since every id contains the empty string.
            if (!p.isEmpty() && portId.contains(p)) {
                description = d.get();
                pattern = p;
                break;
            }
        }
        if (!description)
            continue;

        const QString realName = description->realName();
        QString deviceId = realName;
        const QString bare = withoutPortPrefix(portId);
        if (isNumbered(bare)) {
            // A second unit of a controller shows as "2- Foo": keep the
            // number so that the units stay apart.
            const QString digits = bare.left(leadingDigits(bare));
            // toULongLong gives 0 for no digits, for zero and on overflow; such ports go under the
            // plain name. "2- Foo Keys" with the real name "Foo" gives "2- Foo", the same for
            // inputs and outputs.
            if (digits.toULongLong() != 0)
                deviceId = digits + QStringLiteral("- ") + realName;
        }

        vyrIdentifiedDevicePtr device;
        for (const vyrIdentifiedDevicePtr& d : result) {
            if (d->deviceName == deviceId) {
                device = d;
                break;
            }
        }
        if (!device) {
            qDebug().noquote() << "MIDI Device Identifier found device: " + realName + " (" + deviceId + ")";
            device = vyrIdentifiedDevicePtr(new vyrIdentifiedDevice(realName, deviceId));
            result.push_back(device);
            device->info = description->info();
            device->classProperties = description->classProperties();
        }

        // Cuts the id down to a readable port name, the driver's own numbering taking precedence:
        // "Midi::In::MIDIIN2 (Foo)" gives "MIDIIN2 (Foo)", and "Midi::In::2- Foo Keys" with the
        // real name "Foo" gives "Foo Keys".
        int from = portId.indexOf(QLatin1String("MIDIIN"));
        if (from < 0)
            from = portId.indexOf(QLatin1String("MIDIOUT"));
        if (from < 0 && !realName.isEmpty())
            from = portId.indexOf(realName);
        if (from < 0)
            from = portId.indexOf(pattern);
        const QString portName = from < 0 ? portId : portId.mid(from);

        // Without a manager the port is still listed, but with a null device pointer.
        if (portId.startsWith(kMidiOutPrefix)) {
            const vyrMidiOutDevicePtr port = m_manager ? m_manager->getMidiOutDevice(portId) : vyrMidiOutDevicePtr();
            device->midiOutPorts.push_back(vyrIdentifiedMidiOutPortPtr(new vyrIdentifiedMidiOutPort(portName, port.get())));
        } else {
            const vyrMidiInDevicePtr port = m_manager ? m_manager->getMidiInDevice(portId) : vyrMidiInDevicePtr();
            device->midiInPorts.push_back(vyrIdentifiedMidiInPortPtr(new vyrIdentifiedMidiInPort(portName, port.get())));
        }
        matched << portId;
    }
    return matched;
}

QStringList MidiDeviceIdentifier::matchCandidates(const QStringList& portIds, const QStringList& candidates,
                                                  vyrIdentifiedDeviceList& result) const
{
    std::vector<vyrDeviceDescriptionPtr> made;
    made.reserve(size_t(candidates.size()));
    // The descriptions keep the candidates' order, so when an id contains two candidates the
    // earlier one takes it.
    for (const QString& c : candidates) {
        vyrDeviceDescription::ClassPropertyMap classes;
        classes[vyrDeviceDescription::Midi][QStringLiteral("driverNamePattern")] = c;
        made.push_back(vyrDeviceDescriptionPtr(new vyrDeviceDescription(
            0, 0, vyrDeviceDescription::Midi, vyrDeviceDescription::Usb, c, true, {}, std::move(classes))));
    }
    return matchDescriptions(portIds, made, result);
}

vyrIdentifiedDeviceList MidiDeviceIdentifier::identifyMidiDevices() const
{
    vyrIdentifiedDeviceList result;
    if (!m_manager)
        return result;

    QStringList ids = vyrDeviceManagerLegacyHelper::getMidiDeviceIds(m_manager);
    // The system's software synthesizer is never a controller.
    for (int i = 0; i < ids.size(); ++i) {
        if (ids[i].contains(QLatin1String("Microsoft")) && ids[i].contains(QLatin1String("Synth"))) {
            ids.removeAt(i);
            break;
        }
    }

    QStringList matched = matchDescriptions(ids, m_descriptions, result);
    if (result.empty())
        qWarning() << "MIDI Device Identifier: No known devices were found!";

    // Sorting waits until the known devices are matched, so that these and their ports are listed
    // in the order the manager gave the ids.
    sortUtf8(ids);
    sortUtf8(matched);
    const QStringList unmatched = sortedDifference(ids, matched);
    if (unmatched.isEmpty())
        return result;

    // The names come from inputs alone, but all unmatched ids are tested against them, so an
    // output containing such a name joins that device.
    QStringList firstPass = matchCandidates(unmatched, groupCandidates(unmatched, true), result);
    if (result.empty())
        qWarning() << "MIDI Device Identifier: No unknown devices that could be used were found!";

    if (unmatched.size() - firstPass.size() > 0) {
        sortUtf8(firstPass);
        const QStringList rest = sortedDifference(unmatched, firstPass);
        // Now outputs help to form names too. A lone "Midi::In::Foo" has no partner in the first
        // pass; here it pairs with "Midi::Out::Foo" and both match "Foo". Ports still unmatched
        // after this stay out of the result.
        matchCandidates(rest, groupCandidates(rest, false), result);
        if (result.empty())
            qWarning() << "MIDI Device Identifier: No unknown devices that are 'midi in only' were found!";
    }
    return result;
}
