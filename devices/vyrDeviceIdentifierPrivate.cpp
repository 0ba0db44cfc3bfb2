#include "devices/vyrDeviceIdentifierPrivate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace {

QString unknownRealName()
{
    return QCoreApplication::translate("vyrDeviceIdentifier", "Unknown",
                                       "vyrDeviceIdentifier - Unknown Device real name");
}

int deviceTypeOf(const QString& text)
{
    const QString t = text.toLower().trimmed();
    if (t == QLatin1String("usb"))
        return vyrDeviceDescription::Usb;
    if (t == QLatin1String("firewire"))
        return vyrDeviceDescription::Firewire;
    if (t == QLatin1String("pci"))
        return vyrDeviceDescription::Pci;
    return vyrDeviceDescription::UnknownType;
}

int deviceClassOf(const QString& text)
{
    const QString t = text.toLower().trimmed();
    if (t == QLatin1String("midi"))
        return vyrDeviceDescription::Midi;
    if (t == QLatin1String("audio"))
        return vyrDeviceDescription::Audio;
    if (t == QLatin1String("asio"))
        return vyrDeviceDescription::Asio;
    return 0;
}

// What one "Device" element gives while it is being read.
struct DeviceEntry
{
    QString vendorId, deviceId, hasMidiKeyboard, type;
    QString realName;
    bool hasRealName = false;
    int classMask = 0;
    vyrDeviceDescription::PropertyMap info;
    vyrDeviceDescription::ClassPropertyMap classProperties;
};

// A "property" counts only with a non-empty name and value; the first of
// equal names stays.
void takeProperty(const QXmlStreamAttributes& a, vyrDeviceDescription::PropertyMap& into)
{
    const QString name = a.value(QLatin1String("name")).toString();
    const QString value = a.value(QLatin1String("value")).toString();
    if (!name.isEmpty() && !value.isEmpty())
        into.emplace(name, value);
}

vyrDeviceDescriptionPtr describe(const DeviceEntry& e)
{
    const uint32_t vendorAttr = e.vendorId.toUInt(nullptr, 16);
    const qulonglong deviceAttr = e.deviceId.toULongLong(nullptr, 16);
    const int type = deviceTypeOf(e.type);
    uint32_t vendorId = vendorAttr;
    uint32_t deviceId = uint32_t(deviceAttr & 0xFFFFFFFFu);
    if (type == vyrDeviceDescription::Firewire) {
        // A FireWire device is named by one 64-bit id; both words carry it.
        vendorId = uint32_t(deviceAttr & 0xFFFFFFFFu);
        deviceId = uint32_t(deviceAttr >> 32);
    }
    const QString realName = e.hasRealName ? e.realName : unknownRealName();
    return vyrDeviceDescriptionPtr(new vyrDeviceDescription(vendorId, deviceId, e.classMask, type, realName,
                                                            e.hasMidiKeyboard == QLatin1String("true"), e.info,
                                                            e.classProperties));
}

} // namespace

std::vector<vyrDeviceDescriptionPtr> vyrDeviceIdentifierPrivate::loadKnownDevices(const QString& path)
{
    std::vector<vyrDeviceDescriptionPtr> result;
    if (path.isEmpty()) {
        qWarning() << "Device Identifier ( Line:" << 79 << "): Can't find file:" << path;
        return result;
    }

    QFile file(path);
    QByteArray bytes;
    bool tooLarge = false;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Device Identifier ( Line:" << 89 << "): Couldn't open" << path;
        qWarning() << "Device Identifier ( Line:" << 90 << "): " << "Current wording dir:" << QDir::currentPath();
    } else {
        // A "vfs:" file reports no size before it is read, so read up to the
        // limit and see whether more follows; in pieces, because a read of
        // the whole limit reserves all of it for a list of a few kilobytes.
        while (bytes.size() <= MaxListBytes) {
            const QByteArray piece = file.read(qMin<qint64>(64 * 1024, MaxListBytes + 1 - bytes.size()));
            if (piece.isEmpty())
                break;
            bytes += piece;
        }
        tooLarge = bytes.size() > MaxListBytes;
        file.close();
    }
    if (tooLarge) {
        qWarning() << "Device Identifier ( Line:" << 94 << "): Failed to load" << path << "error:"
                   << QStringLiteral("file larger than %1 bytes").arg(MaxListBytes) << "at:" << 0 << 0;
        return result;
    }

    // The whole document is read first and its descriptions kept only when
    // it parses to the end, so a damaged file gives nothing rather than half.
    // The stream reader works without recursion and refuses entity
    // expansions beyond its limit, which a deeply nested or entity-bombed
    // file would otherwise use to exhaust the stack or memory.
    QXmlStreamReader xml(bytes);
    std::vector<vyrDeviceDescriptionPtr> found;
    found.reserve(50);
    // Depth of the element being read: 1 document element, 2 "Device",
    // 3 "class"/"info", 4 "property". skipDepth > 0 while inside an element
    // that is ignored with everything below it.
    int depth = 0;
    int skipDepth = 0;
    bool inDevice = false;
    DeviceEntry entry;
    enum { InNone, InClass, InInfo } group = InNone;
    int currentClass = 0;
    vyrDeviceDescription::PropertyMap groupProperties;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (skipDepth)
                continue;
            const QStringRef name = xml.name();
            const QXmlStreamAttributes attrs = xml.attributes();
            if (depth == 1) {
                // Any document element is read like "KnownDevices".
            } else if (depth == 2 && name == QLatin1String("Device")) {
                inDevice = true;
                entry = DeviceEntry();
                entry.vendorId = attrs.value(QLatin1String("vendorId")).toString();
                entry.deviceId = attrs.value(QLatin1String("deviceId")).toString();
                entry.hasMidiKeyboard = attrs.value(QLatin1String("hasMidiKeyboard")).toString();
                entry.type = attrs.value(QLatin1String("type")).toString();
                entry.hasRealName = attrs.hasAttribute(QLatin1String("realName"));
                entry.realName = attrs.value(QLatin1String("realName")).toString();
            } else if (depth == 3 && inDevice && name == QLatin1String("class")) {
                group = InClass;
                currentClass = deviceClassOf(attrs.value(QLatin1String("name")).toString());
                entry.classMask |= currentClass;
                groupProperties.clear();
            } else if (depth == 3 && inDevice && name == QLatin1String("info")) {
                group = InInfo;
            } else if (depth == 4 && group != InNone && name == QLatin1String("property")) {
                takeProperty(attrs, group == InClass ? groupProperties : entry.info);
                skipDepth = depth; // nothing below a property is read
            } else {
                skipDepth = depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (skipDepth) {
                if (depth == skipDepth)
                    skipDepth = 0;
            } else if (depth == 3 && group == InClass) {
                // The first class of a value keeps its properties.
                if (!groupProperties.empty())
                    entry.classProperties.emplace(currentClass, groupProperties);
                group = InNone;
            } else if (depth == 3 && group == InInfo) {
                group = InNone;
            } else if (depth == 2 && inDevice) {
                found.push_back(describe(entry));
                inDevice = false;
            }
            --depth;
        }
    }
    if (xml.hasError()) {
        qWarning() << "Device Identifier ( Line:" << 94 << "): Failed to load" << path << "error:"
                   << xml.errorString() << "at:" << int(xml.lineNumber()) << int(xml.columnNumber());
        return result;
    }
    return found;
}
