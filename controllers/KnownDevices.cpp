/*
 * Recognises the controller on a MIDI port from a list of known models and loads that model's
 * device-info file into the form a MIDIDevice takes. readKnownDevices fills the list,
 * matchIdRequestAnswer or matchDriverName ties a port to the first entry that fits, and
 * loadDeviceInfo needs that tie to find the file. One device info is held at a time, with
 * m_infoIndex telling which port it was loaded for, and midiDeviceInfo converts it. m_mutex guards
 * the shared members and is not recursive, so file reading and the identified handler run outside
 * it.
 */
#include "controllers/KnownDevices.h"

#include "controllers/GuardedXml.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>

#include <cctype>
#include <climits>
#include <iterator>

namespace {

QDomNodeList elements(const QDomDocument& doc, const char* tag)
{
    // The search covers the whole document at any depth, in document order, so the callers do not
    // depend on where in the tree a tag sits.
    return doc.elementsByTagName(QLatin1String(tag));
}

// Integer text read as the files mean it: absent gives fallback, a
// non-number 0.
int32_t integerAttribute(const QDomElement& e, const char* name, int32_t fallback)
{
    // The fallback passes through the same parser as text. An attribute that is present but empty
    // does not get it: the empty text fails to parse and gives 0.
    const QString text = e.attribute(QLatin1String(name), QString::number(fallback));
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    // A number outside 32 bits counts as a non-number and is not clamped: "3000000000" gives 0.
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return int32_t(v);
}

// The text of an element's first child node, when that is text.
QString firstText(const QDomElement& e)
{
    // Nothing after the first child is looked at, so an XML comment placed ahead of the text makes
    // the result empty.
    const QDomNode first = e.firstChild();
    return first.isText() ? first.toText().data() : QString();
}

// The texts of the children tag below each element named owner; the two
// child kinds in the order given.
std::optional<QVector<DeviceInfoMessage>> setupMessages(const QDomDocument& doc, const char* owner, bool sysexFirst,
                                                        const char* what)
{
    // No owner element gives an absent list, while an owner without children gives an empty one.
    // DeviceInfo keeps the two apart.
    const QDomNodeList owners = elements(doc, owner);
    if (owners.isEmpty())
        return std::nullopt;
    QVector<DeviceInfoMessage> list;
    for (int i = 0; i < owners.count(); ++i) {
        const QDomElement e = owners.at(i).toElement();
        const int32_t order[2] = {sysexFirst ? MIDIMessageTextKind::SystemExclusive : MIDIMessageTextKind::ControlChange,
                                  sysexFirst ? MIDIMessageTextKind::ControlChange : MIDIMessageTextKind::SystemExclusive};
        // Within one owner the children are grouped by kind, not kept in file order. With
        // sysexFirst, children CC, Sysex, CC come out as Sysex, CC, CC.
        for (const int32_t kind : order) {
            const bool sysex = kind == MIDIMessageTextKind::SystemExclusive;
            const QDomNodeList children = e.elementsByTagName(sysex ? QStringLiteral("Sysex") : QStringLiteral("CC"));
            for (int c = 0; c < children.count(); ++c) {
                const QString text = firstText(children.at(c).toElement());
                // The three texts are filled in by one arg call, so a percent sign inside the
                // message text is not taken for a placeholder.
                qDebug().noquote() << QStringLiteral("DeviceHandler: found %1 message for device: %2-msg: %3")
                                          .arg(QLatin1String(what), sysex ? QStringLiteral("sysex") : QStringLiteral("cc"), text);
                // An element without text still adds an entry with an empty text, so the list
                // count equals the number of elements found.
                list.append({kind, text});
            }
        }
    }
    return list;
}

// The direction comes from the caller, which knows it from the tag it asks for; it is not read
// from the element.
std::optional<QVector<DeviceMIDIMessage>> namedMessages(const QDomDocument& doc, const char* tag, int32_t isInput)
{
    const QDomNodeList nodes = elements(doc, tag);
    if (nodes.isEmpty())
        return std::nullopt;
    QVector<DeviceMIDIMessage> list;
    for (int i = 0; i < nodes.count(); ++i)
        list.append(KnownDevices::parseDeviceMIDIMessage(nodes.at(i).toElement(), isInput));
    return list;
}

bool isHexByte(const QString& token, uint8_t& value)
{
    // The digit test comes first because toUInt alone would accept a sign, as in "+5". On this
    // early return value is left untouched.
    if (token.size() != 2 || !isxdigit(token[0].unicode()) || !isxdigit(token[1].unicode()))
        return false;
    bool ok = false;
    const uint v = token.toUInt(&ok, 16);
    value = uint8_t(v);
    return ok;
}

// The device-info file inside its folder, or empty when the name would lead
// out of it.
QString resolveInFolder(const QString& folder, const QString& name, QString& why)
{
    const QString relative = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Whole path parts are compared with "..", so "a..b.xml" passes and "sub/../x.xml" does not.
    // The colon test catches drive names such as "C:x", which are not absolute paths on every
    // platform.
    if (relative.isEmpty() || QDir::isAbsolutePath(relative)
        || (relative.size() > 1 && relative.at(1) == QLatin1Char(':'))
        || relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        why = QStringLiteral("the name leaves the device-info folder");
        return QString();
    }
    // The canonical path has its symbolic links resolved and is empty when the folder does not
    // exist. The comparison below needs both sides in this form.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) {
        why = QStringLiteral("the device-info folder \"%1\" does not exist").arg(folder);
        return QString();
    }
    const QString path = QDir(root).filePath(relative);
    // A name that passed the text checks can still be a link to somewhere else, so the resolved
    // target is compared too. The slash added to root keeps a neighbour out: with root "/a/Info",
    // the target "/a/Info2/x" does not count as inside.
    const QString target = QFileInfo(path).canonicalFilePath();
    // A missing file is left to the reader, which reports it.
    if (!target.isEmpty() && !target.startsWith(root + QLatin1Char('/'))) {
        why = QStringLiteral("\"%1\" leads out of the device-info folder").arg(path);
        return QString();
    }
    return path;
}

// Reads a controller file, logging why it could not be used.
bool readDocument(const QString& path, QDomDocument& doc, const char* what)
{
    switch (readGuardedXml(path, doc, "DeviceHandler")) {
    case GuardedXmlResult::Ok:
        return true;
    case GuardedXmlResult::CannotOpen:
        qDebug().noquote() << QStringLiteral("DeviceHandler: Cannot open %1 %2 !").arg(QLatin1String(what), path);
        return false;
    default:
        qDebug().noquote() << "DeviceHandler: Cannot init dom document!";
        return false;
    }
}

} // namespace

void KnownDevices::setIdentifiedHandler(Identified handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The handler is stored under the mutex because identify may copy it at the same time on
    // another thread.
    m_onIdentified = std::move(handler);
}

void KnownDevices::setDeviceInfoFolder(const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_infoFolder = folder;
    // The held info came from the old folder. With -1 the next loadDeviceInfo reads the file
    // again, even for the same port.
    m_infoIndex = -1;
}

bool KnownDevices::readKnownDevices(const QString& path)
{
    {
        // The old lists go before the file is opened, so after a failed read both are empty and no
        // port can be matched. Ports identified earlier keep their model.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_known.clear();
        m_idRequests.clear();
    }
    qDebug().noquote() << QStringLiteral("read known devices file: \"%1\"").arg(path);
    QDomDocument doc;
    if (!readDocument(path, doc, "assignment file"))
        return false;
    QVector<KnownMIDIDevice> known;
    QStringList requests;
    const QDomNodeList idRequests = elements(doc, "IdRequest");
    for (int i = 0; i < idRequests.count(); ++i) {
        const QString message = idRequests.at(i).toElement().attribute(QStringLiteral("message"));
        // A message of two characters or fewer is left out of the requests without a log line.
        if (message.size() > 2)
            requests << message;
    }
    const QDomNodeList devices = elements(doc, "Device");
    for (int i = 0; i < devices.count(); ++i) {
        const QDomElement e = devices.at(i).toElement();
        // The values are given by position and must follow the field order of KnownMIDIDevice. An
        // attribute that is absent becomes an empty string, which the match functions treat as no
        // match.
        known.append({e.attribute(QStringLiteral("name")), e.attribute(QStringLiteral("IdRequestAnswer")),
                      e.attribute(QStringLiteral("DriverNameContains")), e.attribute(QStringLiteral("deviceInfo"))});
    }
    // The parsing ran on local lists without the lock. Both lists are put in place under one lock,
    // so no reader sees the new list of one beside the old list of the other.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_known = known;
    m_idRequests = requests;
    return true;
}

QVector<KnownMIDIDevice> KnownDevices::knownDevices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_known;
}

QStringList KnownDevices::idRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idRequests;
}

// Compares the pattern with the start of the answer; bytes beyond the pattern are ignored. An
// answer shorter than the pattern never matches.
bool KnownDevices::answerMatches(const QString& pattern, const uint8_t* answer, int32_t count)
{
    if (pattern.size() < 2 || !answer || count <= 0)
        return false;
    const int tokens = pattern.size() / 3 + 1;
    if (tokens > count)
        return false;
    for (int i = 0; i < tokens; ++i) {
        const QString token = pattern.mid(i * 3, 2);
        uint8_t value = 0;
        if (isHexByte(token, value)) {
            if (value != answer[i])
                return false;
        } else if (token != QLatin1String("??")) {
            return false;
        }
    }
    return true;
}

// The terms are joined by and: "MyCtrl+MIDI+!Out" accepts "MyCtrl MIDI 1" and refuses "MyCtrl MIDI
// Out". Case does not matter.
bool KnownDevices::driverNameMatches(const QString& terms, const QString& portName)
{
    if (terms.isEmpty())
        return false;
    // One or two characters are taken as a single word, so a plus sign in them is searched for
    // literally.
    const QStringList parts = terms.size() <= 2 ? QStringList{terms} : terms.split(QLatin1Char('+'));
    bool any = false;
    for (const QString& term : parts) {
        // An empty term ends the list and what follows is not looked at: "Foo++Bar" tests Foo
        // alone, and "+Foo" matches nothing because no term was tested.
        if (term.isEmpty())
            break;
        const bool negative = term.startsWith(QLatin1Char('!'));
        const QString word = negative ? term.mid(1) : term;
        const bool found = portName.contains(word, Qt::CaseInsensitive);
        // Covers both cases: a wanted word that is missing and an unwanted word that is present. A
        // lone "!" leaves an empty word, which every name contains, so it refuses every port.
        if (found == negative)
            return false;
        // A negative term counts as well, so "!Out" alone matches any port name without that word.
        any = true;
    }
    return any;
}

void KnownDevices::identify(int32_t port, const KnownMIDIDevice& device)
{
    // The handler is copied under the lock and called after it is released. It may therefore call
    // back into this object, which would deadlock otherwise. A port identified before gets the new
    // model in place of the old one.
    Identified onIdentified;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_identified.insert(port, device);
        onIdentified = m_onIdentified;
    }
    if (onIdentified)
        onIdentified(port, device.name);
}

bool KnownDevices::matchIdRequestAnswer(int32_t port, const uint8_t* answer, int32_t count)
{
    // The loop runs over a copy of the list because identify takes the mutex itself. The first
    // match in file order wins, so a specific pattern must stand before a broader one.
    for (const KnownMIDIDevice& device : knownDevices()) {
        if (answerMatches(device.idRequestAnswer, answer, count)) {
            identify(port, device);
            return true;
        }
    }
    return false;
}

bool KnownDevices::matchDriverName(int32_t port, const QString& portName)
{
    // File order decides here too: an entry with few terms hides a later, more exact one.
    for (const KnownMIDIDevice& device : knownDevices()) {
        if (driverNameMatches(device.driverNameContains, portName)) {
            identify(port, device);
            return true;
        }
    }
    return false;
}

std::optional<KnownMIDIDevice> KnownDevices::identifiedDevice(int32_t port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_identified.constFind(port);
    if (it == m_identified.constEnd())
        return std::nullopt;
    return *it;
}

namespace {

// Copied from a kept empty record rather than moved from a temporary: GCC
// takes the move of a disengaged optional for a read of its empty payload.
const DeviceInfo& noDeviceInfo()
{
    static const DeviceInfo none;
    return none;
}

} // namespace

void KnownDevices::forgetIdentifiedDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list of known models stays, so ports can be matched again without reading the file.
    m_identified.clear();
    // The held info belongs to whatever model sat on that port before; after a
    // rescan another model may sit there.
    m_info = noDeviceInfo();
    m_infoIndex = -1;
}

bool KnownDevices::loadDeviceInfo(int32_t port)
{
    // The device is copied out, so a rescan that forgets the ports meanwhile cannot pull it away
    // during the load.
    const std::optional<KnownMIDIDevice> device = identifiedDevice(port);
    if (port < 0 || !device || device->deviceInfo.isEmpty())
        return false;
    QString folder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The file is not read again while the info of this port is held. The lock ends with this
        // block because readDeviceInfo takes it as well.
        if (m_infoIndex == port)
            return true;
        folder = m_infoFolder;
    }
    QString why;
    const QString path = resolveInFolder(folder, device->deviceInfo, why);
    bool read = false;
    if (path.isEmpty()) {
        qWarning().noquote() << QStringLiteral("DeviceHandler: device-info file \"%1\" refused: %2")
                                    .arg(device->deviceInfo, why);
        // A refused name must also drop the info held so far, or the data of another port's model
        // would stay readable through deviceInfo.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_info = noDeviceInfo();
    } else {
        read = readDeviceInfo(path);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index is set after the read has finished. A failure gives -1, so the next call tries the
    // file again instead of reporting stale info as held.
    m_infoIndex = read ? port : -1;
    return read;
}

bool KnownDevices::readDeviceInfo(const QString& path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the file is opened, so a failed read leaves an empty info and not the
        // previous one. m_infoIndex is not touched here; loadDeviceInfo sets it.
        m_info = noDeviceInfo();
    }
    QDomDocument doc;
    if (!readDocument(path, doc, "DeviceInfoFile"))
        return false;
    DeviceInfo info;
    // The flag puts sysex before control changes for init and synchronize messages, and control
    // changes first for release messages.
    info.initMessages = setupMessages(doc, "InitialisationMessage", true, "init");
    info.releaseMessages = setupMessages(doc, "ReleaseMessage", false, "release");
    info.syncMessages = setupMessages(doc, "SynchronizeMessage", true, "synchronize");
    info.learnIgnoreMessages = namedMessages(doc, "LearnIgnoreMessage", 1);
    info.inputMessages = namedMessages(doc, "InputMIDIMessage", 1);
    info.outputMessages = namedMessages(doc, "OutputMIDIMessage", 0);

    // at(0) on an empty list gives a null element, so without the tag the default of -1 stays. A
    // tag without its time attribute gives 0.
    const QDomElement wheel = elements(doc, "WheelStoppedTime").at(0).toElement();
    if (!wheel.isNull())
        info.wheelStoppedTime = integerAttribute(wheel, "time", 0);
    const QDomElement platter = elements(doc, "PlatterSpeedTolerance").at(0).toElement();
    if (!platter.isNull()) {
        const QString t = platter.attribute(QStringLiteral("tolerance"));
        // "Very High" also contains "High" and must be tested before it. The steps run from 0 for
        // Low to 3 for Very High; any other text leaves -1.
        if (t.contains(QLatin1String("Very High"), Qt::CaseInsensitive))
            info.platterSpeedTolerance = 3;
        else if (t.contains(QLatin1String("Low"), Qt::CaseInsensitive))
            info.platterSpeedTolerance = 0;
        else if (t.contains(QLatin1String("Medium"), Qt::CaseInsensitive))
            info.platterSpeedTolerance = 1;
        else if (t.contains(QLatin1String("High"), Qt::CaseInsensitive))
            info.platterSpeedTolerance = 2;
    }
    const QDomElement dll = elements(doc, "TranslatorDLL").at(0).toElement();
    if (!dll.isNull() && !dll.attribute(QStringLiteral("name")).isEmpty())
        info.translatorDLL = dll.attribute(QStringLiteral("name"));

    std::lock_guard<std::mutex> lock(m_mutex);
    // The complete local info replaces the held one in a single step, so deviceInfo never returns
    // a half-filled one.
    m_info = info;
    return true;
}

DeviceInfo KnownDevices::deviceInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_info;
}

int32_t KnownDevices::deviceInfoIndex() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_infoIndex;
}

DeviceMIDIMessage KnownDevices::parseDeviceMIDIMessage(const QDomElement& e, int32_t isInput)
{
    static const char* const Types[] = {"CC", "Note", "Pitch", "Number", "Text", "Time"};
    DeviceMIDIMessage m;
    m.isInput = isInput;
    const QString deck = e.attribute(QStringLiteral("Deck"));
    // Exact, case-sensitive comparison; a missing or different value gives 0, meaning neither
    // deck.
    m.deck = deck == QLatin1String("Left") ? 1 : deck == QLatin1String("Right") ? 2 : 0;
    const QString type = e.attribute(QStringLiteral("MsgType"));
    // The position in Types is the stored kind, so the order of the names must not change.
    // createOutputAssignment in MIDIDevice indexes its own table in the same order. An unknown
    // name leaves 0, the same as "CC".
    for (int i = 0; i < int(std::size(Types)); ++i) {
        if (type == QLatin1String(Types[i]))
            m.type = i;
    }
    m.name = e.attribute(QStringLiteral("Name"));
    m.defSetup = e.attribute(QStringLiteral("DefSetup"));
    // -1 stands for a value the file does not give. MIDIDevice takes a negative channel as any
    // channel and a negative feedback index as no feedback output.
    m.index = integerAttribute(e, "Index", -1);
    m.channel = integerAttribute(e, "Channel", -1);
    m.feedbackIndex = integerAttribute(e, "FeedbackIndex", -1);
    return m;
}

MIDIDeviceInfo KnownDevices::midiDeviceInfo(const vyrMidiOutDevicePtr& output, const QString& translatorFolder) const
{
    // One copy is converted throughout, so the lists belong to the same file even when another
    // thread loads a new one meanwhile.
    const DeviceInfo info = deviceInfo();
    MIDIDeviceInfo out;
    out.outputPort = output;
    // Absent and empty lists both come out empty; the difference is not passed on to the device.
    auto texts = [](const std::optional<QVector<DeviceInfoMessage>>& list) {
        QVector<MIDIMessageText> result;
        if (list) {
            for (const DeviceInfoMessage& m : *list)
                result.append({m.kind, m.text});
        }
        return result;
    };
    // The values are given by position, so their order must follow the fields of
    // MIDIControlDescription.
    auto controls = [](const std::optional<QVector<DeviceMIDIMessage>>& list) {
        QVector<MIDIControlDescription> result;
        if (list) {
            for (const DeviceMIDIMessage& m : *list)
                result.append({m.isInput, m.type, m.name, m.defSetup, m.index, m.channel, m.feedbackIndex, m.deck});
        }
        return result;
    };
    out.initMessages = texts(info.initMessages);
    out.releaseMessages = texts(info.releaseMessages);
    out.synchronizeMessages = texts(info.syncMessages);
    out.inputControls = controls(info.inputMessages);
    out.outputControls = controls(info.outputMessages);
    out.learnIgnoreControls = controls(info.learnIgnoreMessages);
    out.translatorPath = info.translatorDLL;
    out.translatorFolder = translatorFolder;
    return out;
}
