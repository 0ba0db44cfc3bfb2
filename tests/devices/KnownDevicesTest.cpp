/*
 * Checks how an XML list of known devices becomes descriptions, and how an identifier uses those
 * descriptions to name devices. The parsing tests send text through a temporary file to
 * loadKnownDevices and inspect what comes back. The lookup tests build a vyrDeviceIdentifier on a
 * path, whose descriptions are there as soon as it is constructed. A list that can't be used shows
 * up as an empty result plus warnings, so the captured log is checked along with the return value.
 */
#include "tests/support/LogCapture.h"

#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceIdentifierPrivate.h"
#include "vfs/tools/VfsbWriter.h"
#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFileEngineHandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Desc = vyrDeviceDescription;

// GoogleTest builds a new fixture for each test, so files and captured log lines never carry over
// from one test to the next. Within one test they do: a loop has to clear the log itself.
class KnownDevicesTest : public ::testing::Test
{
protected:
    // Writes text as a list file and reads it.
    std::vector<vyrDeviceDescriptionPtr> read(const QByteArray& text)
    {
        const QString path = dir.filePath("KnownDevices.xml");
        QFile f(path);
        // Truncate lets one test call read() repeatedly without the tail of a longer earlier text
        // surviving. This is EXPECT because the ASSERT macros can't be used in a function that
        // returns a value.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        // Closing flushes QFile's buffer; without it the loader could open a file that is still
        // empty or partly written.
        f.close();
        return vyrDeviceIdentifierPrivate::loadKnownDevices(path);
    }
    // Supplies the document element, so a test passes just the Device elements that go inside it.
    std::vector<vyrDeviceDescriptionPtr> readDevices(const QByteArray& devices)
    {
        return read("<KnownDevices>" + devices + "</KnownDevices>");
    }
    // Counts the captured log entries that match the given part of a message.
    int warnings(const QString& part) const { return log.count(part); }

    QTemporaryDir dir;
    LogCapture log;
};

} // namespace

TEST_F(KnownDevicesTest, EmptyPathGivesOneWarningAndNoDescriptions)
{
    EXPECT_TRUE(vyrDeviceIdentifierPrivate::loadKnownDevices(QString()).empty());
    // ASSERT, not EXPECT: with no captured line the index below would be out of range. An empty
    // path stops after this one warning, while a missing file gives three.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines()[0], "Device Identifier ( Line: 79 ): Can't find file: \"\"");
}

// A path that names no file still goes on to the parse step, so the warnings come in a fixed
// order: open failure, working directory, load failure. The constructor survives this, and the
// identifier stays usable.
TEST_F(KnownDevicesTest, MissingFileGivesTheOpenAndParseWarnings)
{
    const QString path = dir.filePath("nowhere.xml");
    vyrDeviceIdentifier identifier(nullptr, path);
    EXPECT_TRUE(identifier.descriptions().empty());
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Device Identifier ( Line: 89 ): Couldn't open \"" + path + "\"");
    EXPECT_TRUE(lines[1].startsWith("Device Identifier ( Line: 90 ): "));
    EXPECT_TRUE(lines[1].contains("Current wording dir: \"" + QDir::currentPath() + "\""));
    EXPECT_TRUE(lines[2].startsWith("Device Identifier ( Line: 94 ): Failed to load \"" + path + "\" error: \""));
    EXPECT_TRUE(lines[2].contains("at:"));
    // The identifier works on without descriptions.
    EXPECT_TRUE(identifier.identify().empty());
    // A name with no known mapping comes back unchanged.
    EXPECT_EQ(identifier.deviceNameFor("Anything"), "Anything");
}

TEST_F(KnownDevicesTest, ReadsTheAttributesOfADevice)
{
    const auto d = readDevices(
        "<Device vendorId='1a2B' deviceId='00000003000000c4' hasMidiKeyboard='true' realName='Pad One' type='usb'>"
        "<class name='midi'><property name='driverNamePattern' value='Pad'/></class>"
        "<class name='audio'><property name='macOSXDriverNamePattern' value='Pad Audio'/></class>"
        "<info><property name='maker' value='Someone'/></info>"
        "<info><property name='year' value='2010'/></info>"
        "</Device>");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]->vendorId(), 0x1a2bu);
    // Of the 16 hex digits 00000003000000c4, the upper eight (3) are dropped for a usb device and
    // the lower eight give 0xc4.
    EXPECT_EQ(d[0]->deviceId(), 0xc4u); // the low word only
    EXPECT_TRUE(d[0]->hasMidiKeyboard());
    EXPECT_EQ(d[0]->realName(), "Pad One");
    EXPECT_EQ(d[0]->type(), Desc::Usb);
    EXPECT_EQ(d[0]->classMask(), Desc::Midi | Desc::Audio);
    EXPECT_TRUE(d[0]->isMidi());
    EXPECT_EQ(d[0]->classProperty(Desc::Midi, "driverNamePattern"), "Pad");
    EXPECT_EQ(d[0]->audioDriverNamePattern(), "Pad Audio");
    // The two info elements are merged into one map.
    EXPECT_EQ(d[0]->info(), (Desc::PropertyMap{{"maker", "Someone"}, {"year", "2010"}}));
    EXPECT_TRUE(log.lines().isEmpty());
}

// Each Device here isolates some fallbacks. An absent realName gives "Unknown", absent or non-hex
// ids give 0, and an absent or unlisted type gives UnknownType. None of these makes the loader
// drop the device.
TEST_F(KnownDevicesTest, MissingAndOddAttributesFallBack)
{
    const auto d = readDevices("<Device/>"
                               "<Device type=' USB ' hasMidiKeyboard='True'/>"
                               "<Device type='firewire' vendorId='77' deviceId='0000000300000004'/>"
                               "<Device type='usb' vendorId='77' deviceId='0000000300000004'/>"
                               "<Device type='pci' vendorId='zz' deviceId='not hex' realName=''/>"
                               "<Device type='scsi'/>");
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[0]->vendorId(), 0u);
    EXPECT_EQ(d[0]->deviceId(), 0u);
    EXPECT_FALSE(d[0]->hasMidiKeyboard());
    EXPECT_EQ(d[0]->realName(), "Unknown");
    EXPECT_EQ(d[0]->type(), Desc::UnknownType);
    EXPECT_EQ(d[0]->classMask(), 0);
    EXPECT_TRUE(d[0]->info().empty());
    EXPECT_TRUE(d[0]->classProperties().empty());

    // The type is trimmed and compared without regard to case, so ' USB ' counts. The flag is
    // stricter: 'True' is not taken as true.
    EXPECT_EQ(d[1]->type(), Desc::Usb);
    EXPECT_FALSE(d[1]->hasMidiKeyboard());

    // For firewire both ids come from the deviceId attribute: 0000000300000004 splits into device
    // 3 (upper half) and vendor 4 (lower half), and vendorId='77' is ignored. The usb entry after
    // it has the same attributes and keeps vendor 0x77 with device 4.
    EXPECT_EQ(d[2]->type(), Desc::Firewire);
    EXPECT_EQ(d[2]->vendorId(), 4u);
    EXPECT_EQ(d[2]->deviceId(), 3u);
    EXPECT_EQ(d[3]->vendorId(), 0x77u);
    EXPECT_EQ(d[3]->deviceId(), 4u);

    EXPECT_EQ(d[4]->type(), Desc::Pci);
    EXPECT_EQ(d[4]->vendorId(), 0u);
    EXPECT_EQ(d[4]->deviceId(), 0u);
    EXPECT_EQ(d[4]->realName(), ""); // written empty: stays empty
    EXPECT_EQ(d[5]->type(), Desc::UnknownType);
}

// The mask and the property maps are filled separately: a known class sets its bit even when it
// has no usable property, but gets a map entry only when it has one.
TEST_F(KnownDevicesTest, ClassesAndPropertiesKeepTheFirstOfEach)
{
    const auto d = readDevices("<Device realName='A'>"
                               "<class name='Firewire-ish'><property name='p' value='v'/></class>"
                               "<class name=' MIDI '><property name='' value='x'/><property name='y' value=''/></class>"
                               "<class name='audio'><property name='k' value='first'/><property name='k' value='second'/></class>"
                               "<class name='Audio'><property name='k' value='other class'/></class>"
                               "<class name='asio'/>"
                               "</Device>");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]->classMask(), Desc::Midi | Desc::Audio | Desc::Asio);
    // The class name ' MIDI ' is recognised after trimming, but a property with an empty name or
    // an empty value is dropped, which leaves no entry.
    EXPECT_FALSE(d[0]->classProperties().count(Desc::Midi)); // nothing that counts
    // A class name that isn't recognised sets no bit in the mask; its properties are kept under
    // key 0.
    EXPECT_EQ(d[0]->classProperties().at(0), (Desc::PropertyMap{{"p", "v"}}));
    // The first value of k wins, both over a repeat in the same class element and over a second
    // element for the same class.
    EXPECT_EQ(d[0]->classProperties().at(Desc::Audio), (Desc::PropertyMap{{"k", "first"}}));
    EXPECT_FALSE(d[0]->classProperties().count(Desc::Asio));
}

// The root may have any name, but a Device counts only directly below it, a class directly below
// Device, and a property directly below class or info. Element names are case-sensitive, so the
// lower-case device is skipped.
TEST_F(KnownDevicesTest, AnyDocumentElementAndOnlyTheExpectedNesting)
{
    const auto d = read("<?xml version='1.0'?><Whatever>"
                        "<Device realName='Top'><property name='p' value='v'/>"
                        "<Extra><class name='midi'><property name='driverNamePattern' value='Hidden'/></class></Extra>"
                        "<info><class name='midi'/><property name='shown' value='yes'><property name='inner' value='no'/></property></info>"
                        "</Device>"
                        "<Group><Device realName='Nested'/></Group>"
                        "<device realName='lower case'/>"
                        "<Device realName='Top'/>"
                        "</Whatever>");
    ASSERT_EQ(d.size(), 2u); // a device listed twice gives two descriptions
    EXPECT_EQ(d[0]->realName(), "Top");
    EXPECT_EQ(d[0]->classMask(), 0);
    EXPECT_EQ(d[0]->info(), (Desc::PropertyMap{{"shown", "yes"}}));
    EXPECT_EQ(d[1]->realName(), "Top");
}

// Parsing is all or nothing: the truncated case holds a complete device A before the break, yet no
// description is returned.
TEST_F(KnownDevicesTest, DamagedOrHostileFilesGiveNothing)
{
    struct Case
    {
        const char* what;
        QByteArray text;
    };
    // 20000 open elements and no closing tags, so the text is both very deep and malformed.
    QByteArray deep = "<KnownDevices><Device realName='Deep'>";
    for (int i = 0; i < 20000; ++i)
        deep += "<x>";
    // In the entity case, four levels each repeat the one below 16 times, so the single reference
    // in realName would expand to 16 * 16 * 16 * 16 = 65536 copies of the first string.
    const Case cases[] = {
        {"truncated", "<KnownDevices><Device realName='A'/><Device realName='B'"},
        {"not xml", "this is not a list"},
        {"empty", ""},
        {"two roots", "<KnownDevices/><KnownDevices/>"},
        {"deeply nested, unclosed", deep},
        {"entity expansion",
         "<!DOCTYPE k [<!ENTITY a 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>"
         "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
         "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
         "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
         "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>]>"
         "<k><Device realName='&e;'/></k>"},
    };
    for (const Case& c : cases) {
        // Clearing here makes the count below belong to this case alone; otherwise the second case
        // would already see two warnings.
        log.clear();
        EXPECT_TRUE(read(c.text).empty()) << c.what;
        EXPECT_EQ(warnings("Device Identifier ( Line: 94 ): Failed to load"), 1) << c.what;
    }
}

TEST_F(KnownDevicesTest, OversizedFileIsRefusedWhole)
{
    QByteArray big = "<KnownDevices><Device realName='A'/>";
    // The padding alone is MaxListBytes long, so the tags push the file over the limit. Spaces
    // between elements are legal XML, which leaves size as the one reason to refuse this list.
    big += QByteArray(int(vyrDeviceIdentifierPrivate::MaxListBytes), ' ');
    big += "</KnownDevices>";
    EXPECT_TRUE(read(big).empty());
    EXPECT_EQ(warnings("Failed to load"), 1);
    EXPECT_EQ(log.count("larger than"), 1);
}

// Both ids must match, and on duplicates the earlier entry in the file wins. No match gives an
// empty string, not "Unknown".
TEST_F(KnownDevicesTest, RealNameForTakesTheFirstMatch)
{
    const QString path = dir.filePath("KnownDevices.xml");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<KnownDevices>"
            "<Device vendorId='1234' deviceId='5678' realName='First'/>"
            "<Device vendorId='1234' deviceId='5678' realName='Second'/>"
            "<Device type='firewire' deviceId='0000000300000004' realName='Wire'/>"
            "</KnownDevices>");
    f.close();
    vyrDeviceIdentifier identifier(nullptr, path);
    EXPECT_EQ(identifier.descriptions().size(), 3u);
    EXPECT_EQ(identifier.realNameFor(0x1234, 0x5678), "First");
    // The firewire entry is found by its split ids: vendor 4 from the lower half of deviceId,
    // device 3 from the upper half.
    EXPECT_EQ(identifier.realNameFor(4, 3), "Wire");
    EXPECT_EQ(identifier.realNameFor(0x1234, 0), "");
}

// The order matters: the container is written before its directory is added to the vfs, and the
// handler must exist before an identifier opens a vfs:/ name, since the list is loaded on
// construction.
TEST_F(KnownDevicesTest, ReadsTheListFromAContainerThroughVfsNames)
{
    VfsbWriter writer;
    writer.addFile("Devices/KnownDevices.xml",
                   "<KnownDevices>"
                   "<Device vendorId='1234' deviceId='5678' realName='Pad One' type='usb'>"
                   "<class name='midi'><property name='driverNamePattern' value='PAD'/></class></Device>"
                   "<Device realName='Velquadrix'><class name='asio'/></Device>"
                   "</KnownDevices>");
    ASSERT_TRUE(writer.writeTo(dir.filePath("content.vfsb"), VfsbWriter::Scrambled));
    vyr::ref_ptr<vyrVfs> vfs(new vyrVfs);
    ASSERT_TRUE(vfs->addPath(dir.path().toUtf8()));

    {
        // Before the handler is installed the name reaches the disk and fails.
        vyrDeviceIdentifier early(nullptr, "vfs:/Devices/KnownDevices.xml");
        // The same name that succeeds below gives no descriptions here, which shows that the
        // handler, not the added path, makes it readable.
        EXPECT_TRUE(early.descriptions().empty());
    }
    vyrVfsFileEngineHandler handler(vfs);
    vyrDeviceIdentifier identifier(nullptr, "vfs:/Devices/KnownDevices.xml");
    ASSERT_EQ(identifier.descriptions().size(), 2u);
    EXPECT_EQ(identifier.descriptions()[0]->realName(), "Pad One");
    EXPECT_TRUE(identifier.descriptions()[0]->isMidi());
    EXPECT_EQ(identifier.realNameFor(0x1234, 0x5678), "Pad One");
    EXPECT_EQ(identifier.descriptions()[1]->classMask(), Desc::Asio);

    // And identifies with it.
    const vyrIdentifiedDeviceList found = identifier.identifyNames(
        {"Audio::ASIO::K-Tonic USB ASIO", "Audio::Out::WASAPI::Pad&x&USB&1234_5678", "Audio::Out::WASAPI::Else"});
    // Results keep the order of the names passed in. A match replaces the last part of the name
    // and keeps the prefix, as when Pad&x&USB&1234_5678, which carries the listed ids, becomes Pad
    // One; an unmatched name passes through unchanged.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]->name(), "Audio::ASIO::Velquadrix");
    EXPECT_EQ(found[0]->classProperties.size(), 0u); // a class without properties adds none
    EXPECT_EQ(found[1]->name(), "Audio::Out::WASAPI::Pad One");
    EXPECT_EQ(found[1]->classProperties.at(Desc::Midi).at("driverNamePattern"), "PAD");
    EXPECT_EQ(found[2]->name(), "Audio::Out::WASAPI::Else");
    // After identifyNames, the identified name leads back to the original device name.
    EXPECT_EQ(identifier.deviceNameFor("Audio::Out::WASAPI::Pad One"), "Audio::Out::WASAPI::Pad&x&USB&1234_5678");
}
