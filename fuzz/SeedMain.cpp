// vesklin-fuzz-seeds <folder>: writes a starting corpus for every harness
// into <folder>/<harness>/, made with the program's own writers (state
// files, analysis files, containers, message frames, encoded and tagged
// audio) so that fuzzing starts from inputs the parsers accept. Seeds are
// rewritten on every run; what a fuzzer adds beside them stays.
#include "FuzzSupport.h"

#include "tests/library/ITunesTestSupport.h"
#include "tests/media/IpodDbWriter.h"
#include "tests/media/TaggedFixtures.h"
#include "tests/svg/SvgTestDocuments.h"
#include "tests/translators/BuiltValues.h"
#include "vfs/tools/VfsbWriter.h"

#include "devices/vyrMidiMessage.h"
#include "library/M3UPlaylist.h"
#include "media/BeatAnalysisData.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"
#include "state/ByteIO.h"
#include "state/ChildList.h"
#include "state/SettingsFormat.h"
#include "state/StateNode.h"
#include "state/StatePipe.h"
#include "state/StateSerializer.h"
#include "state/ZorletStateMap.h"
#include "translators/AssignmentTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRect>
#include <QSizeF>
#include <QTimeZone>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Set once in main, before the first writer runs, and read by seed() for every path it builds.
QString g_root;
// Goes up only after a successful write, so the total printed by main counts files written, not
// files attempted.
int g_written = 0;

// Stores one input as <root>/<harness>/<name>. A file of that name is truncated and replaced, so
// names must differ within a harness or the later seed wins. Failure is thrown, which ends the
// whole run through the handler in main.
void seed(const char* harness, const QString& name, const QByteArray& bytes)
{
    const QString folder = g_root + QLatin1Char('/') + QLatin1String(harness);
    // The result needs no check: mkpath also succeeds when the folder exists, and if the folder
    // could not be made, the write below fails and throws.
    QDir().mkpath(folder);
    if (!fuzz::writeFile(folder + QLatin1Char('/') + name, bytes))
        throw std::runtime_error("cannot write seed " + name.toStdString());
    ++g_written;
}

// Used mostly to fetch what the program's writers have just put on disk. A file that cannot be
// opened throws, so a writer that produced nothing is noticed here instead of giving an empty
// seed.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

// One 32-bit field for frames assembled by hand. The array gets its four bytes first because
// writeLE fills an existing buffer, given its size and an offset: 16 becomes 10 00 00 00.
QByteArray le32(int32_t v)
{
    QByteArray b(4, '\0');
    vyr::writeLE(b.data(), 4, 0, v);
    return b;
}

// ------------------------------------------------------------ state files, messages

// A deck of every value type, with a nested node and a child list.
struct DeckTree
{
    // Builds /Engine/Deck1/Loops in the map it is given. The nodes keep to that map's paths, so
    // the callers declare the map before the tree and it is destroyed after it.
    explicit DeckTree(StateMap* map)
        : engine(nullptr, "Engine", map, false)
        , deck(&engine, "Deck1", map, true)
        , loops(&deck, "Loops", map, true)
    {
        // One pointer serves every call: createProperty takes it as its first argument, and
        // nothing here uses the property it refers to afterwards.
        vyr::ref_ptr<Property> p;
        for (const auto& v : translatortest::builtValues())
            deck.createProperty(p, v.first, v.second, false, false, true);
        loops.createProperty(p, "Length", makeIntegerState(4, 1, 32), false, false, true);
        loops.createProperty(p, "Name", makeStringState("Loop A"), false, false, true);
    }
    // Declaration order matters: members are constructed in this order and destroyed in reverse,
    // and deck takes the address of engine, as loops does of deck. Reordering them would pass a
    // parent that is not constructed yet.
    StateNode engine;
    StateNode deck;
    StateNode loops;
};

// Saves the same tree in two ways: the whole of /Engine/ through a file in the scratch folder, and
// the Loops branch alone straight into a string. The second gives a parser a much smaller document
// to mutate.
void stateFiles()
{
    // Declared before the map, which receives it as a raw pointer; locals are destroyed in
    // reverse, so this reference is dropped last.
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    DeckTree tree(map.get());
    const QString file = fuzz::scratchPath(QStringLiteral("state.xml"));
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    if (!writer->write(file, {QStringLiteral("/Engine/")}, QStringLiteral("1.0.0"), nullptr))
        throw std::runtime_error("state file not written");
    seed("fuzz_state_file", "engine.xml", readAll(file));
    QString text;
    writer->writeToText(text, QStringLiteral("/Engine/Deck1/Loops/"));
    seed("fuzz_state_file", "subtree.xml", text.toUtf8());
}

// Stands in for a real connection: whatever the map sends is appended to one array, so consecutive
// messages lie back to back as in a stream. The explicit length keeps zero bytes inside a frame.
class CapturingPipe : public StatePipe
{
public:
    void write(const char* bytes, int32_t length) override { frames.append(bytes, length); }
    QByteArray frames;
};

// Lets a state map produce real frames by sending into a CapturingPipe, then stores that stream
// behind different first bytes. The oversize and waveform streams are put together by hand with
// le32().
void messages()
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    // Must outlive the map, which is given its address; declared earlier, it is destroyed later.
    CapturingPipe pipe;
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), &pipe));
    DeckTree tree(map.get());
    // Drops anything sent while the tree was being built, so the seeds hold just the messages sent
    // below.
    pipe.frames.clear();
    for (const auto& v : translatortest::builtValues())
        map->sendSet("/Engine/Deck1/" + v.first, v.second);
    map->sendModify("/Engine/Deck1/Count", makeIntegerDeltaMessage(3));
    map->sendModify("/Engine/Deck1/Gain", makeFloatState(NormalizedFloatMessage::SetDefault, 0.5f));
    map->sendModify("/Engine/Deck1/children", ChildList::makeAddMessage("Extra", "Property"));
    map->sendRequest("/Engine/Deck1/Title");
    map->sendChanged("/Engine/Deck1/Mode", makeStringListState(2, 0, {"Club", "Home", "Radio"}));
    // Each seed below puts one byte in front of this. That byte is made with the
    // count-and-character constructor, since a "\x00" literal would convert to an empty array.
    const QByteArray frames = pipe.frames;
    // The first byte picks the regular framing and how the stream is cut.
    seed("fuzz_messages", "regular-whole.bin", QByteArray(1, '\x00') + frames);
    seed("fuzz_messages", "regular-pieces.bin", QByteArray(1, '\x5a') + frames);
    // The leading number is 1048576 but only 64 filler bytes follow it, then up to 200 bytes of
    // good frames, so the last of those may be cut in the middle.
    const QByteArray oversize = le32(1 << 20) + QByteArray(64, 'x');
    seed("fuzz_messages", "regular-oversize.bin", QByteArray(1, '\x02') + oversize + frames.left(200));

    // Waveform frames: two values carried through, a length, the payload.
    QByteArray waveform;
    // Payloads grow with the index: the frames are 0, 1000, 16 and sixteen 'a'; 1, 1001, 32 and
    // 'b's; 2, 1002, 48 and 'c's. With 12 bytes of fields each, that makes 132 bytes in all.
    for (int i = 0; i < 3; ++i) {
        const QByteArray payload(16 * (i + 1), char('a' + i));
        waveform += le32(i) + le32(1000 + i) + le32(payload.size()) + payload;
    }
    seed("fuzz_messages", "waveform.bin", QByteArray(1, '\x01') + waveform);
}

// ------------------------------------------------------------ text property files

void textProperties()
{
    // The macro is joined to the literal at compile time, so it has to be a string literal itself.
    // The source tree must still be there when the program runs, or readAll() throws.
    const QDir resources(QStringLiteral(VESKLIN_SOURCE_DIR "/resources"));
    seed("fuzz_text_properties", "Constants.txt", readAll(resources.filePath(QStringLiteral("Constants/Constants.txt"))));
    seed("fuzz_text_properties", "Default.scheme", readAll(resources.filePath(QStringLiteral("Default.scheme"))));

    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    setPropertyFromText(map.get(), QStringLiteral("/Scheme/Colours/Back"), QStringLiteral("#102030"));
    setPropertyFromText(map.get(), QStringLiteral("/Scheme/Fonts/Title"), QStringLiteral("DejaVu Sans,10,-1,5,50"));
    vyr::ref_ptr<Property> list = map->property("/Saved/children");
    // The entries are the full paths of the two properties set just above. They lie outside
    // /Saved/, which is the path handed to the save below, so this list is what ties them to it.
    list->setValue(makeChildListStateFromList({"/Scheme/Colours/Back", "/Scheme/Fonts/Title"}), true);
    const QString file = fuzz::scratchPath(QStringLiteral("saved.scheme"));
    if (!savePropertiesToTextFile(file, map.get(), QStringLiteral("/Saved/")))
        throw std::runtime_error("scheme not saved");
    seed("fuzz_text_properties", "saved.scheme", readAll(file));
}

// ------------------------------------------------------------ the settings file

void settingsFiles()
{
    QSettings::SettingsMap settings;
    settings.insert(QStringLiteral("ApplicationPath"), QStringLiteral("/opt/Vesklin/"));
    // Outer spaces, a semicolon, quotes and a non-ASCII letter all have a special role or need
    // escaping in an INI file, so this value exercises the quoting.
    settings.insert(QStringLiteral("Content Location"), QStringLiteral(" /home/jos\u00e9/Vesklin; \"User\" Content "));
    settings.insert(QStringLiteral("Geometry"), QRect(10, 20, 1280, 800));
    // The comma inside the first item must not be taken for the list separator, and a leading @
    // otherwise introduces a typed value in Qt's INI format.
    settings.insert(QStringLiteral("Recent"), QStringList{QStringLiteral("a, b"), QStringLiteral("@c")});
    // The length is given because the data starts with a zero byte; without it the array would end
    // there and be empty.
    settings.insert(QStringLiteral("State"), QByteArray("\x00\x01\xff", 3));
    settings.insert(QStringLiteral("Deck/Sub/Key"), 3);
    seed("fuzz_settings", "Vesklin.conf", vyr::settingsText(settings));
    // Dates and times in every time spec, alone ("@DateTime(...)") and inside
    // other values ("@Variant(...)"): the stream bytes whose time spec and
    // zone the reader has to check.
    QSettings::SettingsMap dates;
    // A leap day, which exists only because 2024 is a leap year: a mutated year can turn it into
    // an invalid date.
    const QDate day(2024, 2, 29);
    const QTime time(23, 59, 58);
    dates.insert(QStringLiteral("Local"), QDateTime(day, time, Qt::LocalTime));
    dates.insert(QStringLiteral("Utc"), QDateTime(day, time, Qt::UTC));
    // 5400 seconds is one and a half hours, an offset that is not a whole number of hours.
    dates.insert(QStringLiteral("Offset"), QDateTime(day, time, Qt::OffsetFromUTC, 5400));
    dates.insert(QStringLiteral("Zone"), QDateTime(day, time, QTimeZone("Europe/Berlin")));
    // A zone defined by its own offset and names, so it is not found in the system's zone
    // database, unlike Europe/Berlin above.
    dates.insert(QStringLiteral("OwnZone"), QDateTime(day, time, QTimeZone("Custom", 5400, "a name", "CZ")));
    // A default-constructed value is null and invalid, which covers the case of a date without any
    // content.
    dates.insert(QStringLiteral("None"), QDateTime());
    dates.insert(QStringLiteral("Day"), day);
    dates.insert(QStringLiteral("Time"), time);
    dates.insert(QStringLiteral("Deck/Times"), QVariantList{QDateTime(day, time, Qt::UTC)});
    dates.insert(QStringLiteral("Deck/Map"), QVariantMap{{QStringLiteral("when"), QDateTime(day, time, Qt::UTC)},
                                                        {QStringLiteral("size"), QSizeF(1.5, 2)}});
    seed("fuzz_settings", "dates.conf", vyr::settingsText(dates));
    // Written by hand to hold a byte order mark, a comment and a quoted value continued over a
    // line end by a backslash. In Qt's format [General] holds keys without a group, while
    // [%General] is a group really called General.
    seed("fuzz_settings", "bom.conf", "\xEF\xBB\xBF[General]\nName=Jos\xC3\xA9\n; comment\n[%General]\nx=\"a\\\n b\"\n");
}

// ------------------------------------------------------------ containers, device lists

// The device list has no writer of its own in the program: a small one in
// the form the identifier reads.
const QByteArray KnownDevices =
    "<?xml version=\"1.0\"?>\n<KnownDevices>\n"
    " <Device vendorId='1a2b' deviceId='00000003000000c4' hasMidiKeyboard='true' realName='Pad One' type='usb'>\n"
    "  <class name='midi'><property name='driverNamePattern' value='Pad'/></class>\n"
    "  <class name='audio'><property name='driverNamePattern' value='Pad Audio'/></class>\n"
    "  <info><property name='maker' value='Someone'/></info>\n"
    " </Device>\n"
    " <Device vendorId='77' deviceId='0000000300000004' realName='Mixer Two' type='firewire'>\n"
    "  <class name='midi'><property name='driverNamePattern' value='MIXER2'/></class>\n"
    " </Device>\n"
    "</KnownDevices>\n";

// The device list serves twice: as a seed of its own and as a file inside the containers.
void containers()
{
    seed("fuzz_known_devices", "KnownDevices.xml", KnownDevices);

    VfsbWriter w;
    w.addFile(QStringLiteral("Devices/KnownDevices.xml"), KnownDevices);
    w.addFile(QStringLiteral("Skins/Default/main.qml"), "import QtQuick 2.0\nItem {}\n");
    w.addFile(QStringLiteral("Skins/Default/Svg/knob.svg"), "<svg/>");
    // A folder without files and, below, a file of zero length: the smallest entries of both
    // kinds.
    w.addDir(QStringLiteral("Skins/Empty"));
    w.addFile(QStringLiteral("readme.txt"), "");
    // Both containers come from the same writer object, so they describe the same entries and
    // differ by the mode passed to build().
    seed("fuzz_vfsb", "plain.vfsb", w.build(VfsbWriter::Plain));
    seed("fuzz_vfsb", "scrambled.vfsb", w.build(VfsbWriter::Scrambled));
}

// ------------------------------------------------------------ playlists, SVG

void playlists()
{
    SongsVector songs;
    // Path, artist and title. One entry lacks the artist and one the title, and one title contains
    // a comma, the character that ends the length field of an #EXTINF line.
    const char* const entries[][3] = {{"/music/House/one.mp3", "Artist \xc3\x9c", "One"},
                                      {"/music/Techno/two.flac", "", "Two, with a comma"},
                                      {"/music/three.wav", "Third", ""}};
    for (const auto& e : entries) {
        SongPtr song(new Song(QStringLiteral("/FileSystem/"), QString::fromUtf8(e[0])));
        song->setArtist(QString::fromUtf8(e[1]));
        song->setTitle(QString::fromUtf8(e[2]));
        song->setLength(QStringLiteral("3:25"));
        songs.push_back(song);
    }
    seed("fuzz_m3u", "written.m3u", m3uPlaylistText(songs));
    // Imported files also come from other programs: relative entries,
    // addresses and carriage returns.
    seed("fuzz_m3u", "imported.m3u", "\xef\xbb\xbf#EXTM3U\r\n#EXTINF:10,A - B\r\n../x/a.mp3\r\n"
                                      "file:///music/b%20c.mp3\r\nhttp://radio/stream\r\n\r\nC:\\win\\d.mp3\r\n");
}

// ------------------------------------------------------------ sound libraries

void itunesLibraries()
{
    // Names and locations are UTF-8 literals. The last argument is ready-made XML, given with its
    // own tabs and line ends to sit among the track's other keys.
    const auto track = [](int id, const char* name, const char* location, const char* more) {
        ITunesTrackText t;
        t.id = id;
        t.name = QString::fromUtf8(name);
        t.location = QString::fromUtf8(location);
        t.more = QString::fromUtf8(more);
        return t;
    };
    // Total Time is in milliseconds: 205000 is 3:25, and 4000000 is 1:06:40, which needs an hours
    // part. The second track has no time at all. Locations come with a host, with a drive letter
    // and without a host.
    const QList<ITunesTrackText> tracks = {
        track(1, "One \xc3\x9c & Co", "file://localhost/home/dj/One%20%C3%9C.mp3",
              "\t\t\t<key>Artist</key><string>A</string>\n\t\t\t<key>Album</key><string>B</string>\n"
              "\t\t\t<key>Genre</key><string>House</string>\n\t\t\t<key>Kind</key><string>MPEG audio file</string>\n"
              "\t\t\t<key>Total Time</key><integer>205000</integer>\n\t\t\t<key>Year</key><integer>2004</integer>\n"
              "\t\t\t<key>Bit Rate</key><integer>320</integer>\n\t\t\t<key>Track Number</key><integer>3</integer>\n"
              "\t\t\t<key>Comments</key><string>c</string>\n"),
        track(2, "Two", "file://localhost/C:/Music/My%20Song.mp3",
              "\t\t\t<key>Kind</key><string>MPEG-4 Video file</string>\n"),
        track(3, "Three", "file:///music/three.m4a", "\t\t\t<key>Total Time</key><integer>4000000</integer>\n"),
    };
    // The playlists hold awkward references on purpose: Party names track 2 twice and out of
    // order, and Chill names track 99, which is not in the library.
    seed("fuzz_itunes", "library.xml",
         libraryXml(tracks, playlistXml(QStringLiteral("Party"), {2, 3, 1, 2}) + playlistXml(QStringLiteral("Chill"), {1, 99}))
             .toUtf8());
    seed("fuzz_itunes", "empty.xml", libraryXml({}, QString()).toUtf8());
}

void svgDocuments()
{
    int n = 0;
    for (const svgtest::Document& d : svgtest::kDocuments) {
        seed("fuzz_svg", QStringLiteral("document-%1.svg").arg(n), QByteArray(d.svg));
        // The number is advanced here, in the second call, so a document has the same file name in
        // both folders. Advancing it in the first call as well would break that pairing.
        seed("fuzz_svg_tree", QStringLiteral("document-%1.svg").arg(n++), QByteArray(d.svg));
    }
}

// ------------------------------------------------------------ iPod databases

void ipodDatabases()
{
    using namespace ipodtest;
    // Strings are UTF-16 literals, and file locations use colons as separators. The first track
    // carries many text fields and the second only two, so optional fields are both present and
    // absent.
    const std::vector<std::string> tracks = {
        mhit({1, 3, 2004, 256, 128,
              {mhod(1, u"Song \u00DC"), mhod(2, u":iPod_Control:Music:F01:XYZ.m4a"), mhod(3, u"Album"),
               mhod(4, u"Artist"), mhod(5, u"House"), mhod(8, u"Nice"), mhod(12, u"Composer", 777)}}),
        mhit({2, 1, 0, 320, 0, {mhod(1, u"Two"), mhod(2, u":iPod_Control:Music:F02:AB.mp3")}}, 244),
    };
    // The track count is taken from the vector, but the 1 for the playlists is typed in: it has to
    // be raised by hand if another mhyp is added.
    const std::string db = mhbd({mhsd(1, list("mhlt", uint32_t(tracks.size()), tracks)),
                                 mhsd(2, list("mhlp", 1, {mhyp(u"Library", {{2, 1}, {1, 2}})}))});
    // Binary data with zero bytes, so the length is passed; a conversion from a C string would
    // stop at the first zero.
    seed("fuzz_ipod_db", "iTunesDB", QByteArray(db.data(), int(db.size())));
}

// ------------------------------------------------------------ MIDI input

QByteArray bytesOf(const std::vector<vyrMidiMessage>& messages)
{
    // No separators or lengths are added, so a reader has to find the message borders from the
    // MIDI bytes themselves.
    QByteArray out;
    for (const vyrMidiMessage& m : messages)
        out.append(reinterpret_cast<const char*>(m.data()), m.size());
    return out;
}

// Stores MIDI input in the two shapes the harness takes, chosen by the first byte: one continuous
// stream, or separate deliveries that split a long message.
void midiInput()
{
    const uint8_t identity[] = {0x7E, 0x00, 0x06, 0x02, 0x47, 0x22, 0x00, 0x19, 0x00, 0x01, 0x00, 0x00, 0x00};
    // The mask keeps every byte below 0x80, as MIDI requires of SysEx data; a higher value would
    // be read as a status byte. The content counts from 0 to 127 and starts again, so byte 128 is
    // 0.
    std::vector<uint8_t> longSysEx(700);
    for (size_t i = 0; i < longSysEx.size(); ++i)
        longSysEx[i] = uint8_t(i & 0x7F);
    // Mixes lengths: three-byte channel messages, two-byte ones (program change, channel
    // pressure), single real-time bytes, and a short and a long SysEx.
    const std::vector<vyrMidiMessage> messages = {
        vyrMidiMessage::noteOn(0, 60, 100), vyrMidiMessage::noteOff(0, 60),
        vyrMidiMessage::controlChange(1, 7, 64), vyrMidiMessage::pitchWheel(2, 0.25f),
        vyrMidiMessage::modulationWheel(3, 0.5f), vyrMidiMessage::polyAftertouch(4, 61, 10),
        vyrMidiMessage::programChange(5, 3), vyrMidiMessage::channelPressure(6, 90),
        vyrMidiMessage::midiClock(), vyrMidiMessage::midiStart(), vyrMidiMessage::midiStop(),
        buildSysExMessage(identity, int(sizeof identity)),
        buildSysExMessage(longSysEx.data(), int(longSysEx.size())),
    };
    // Way 0: the raw byte stream.
    seed("fuzz_midi_input", "stream.bin", QByteArray(1, '\x00') + bytesOf(messages));
    // Way 1: driver deliveries, a short message and a SysEx in three chunks.
    const vyrMidiMessage sysEx = buildSysExMessage(longSysEx.data(), 300);
    QByteArray deliveries(1, '\x01');
    // A zero byte, then a note-on for note 60 with velocity 64. The length 4 is needed because the
    // literal begins with a zero.
    deliveries += QByteArray("\x00\x90\x3c\x40", 4);
    // Each chunk is stored as a 1, its length minus one, and the bytes. The loop condition keeps n
    // at 1 or more, and the limit of 128 keeps the stored length at 127 or less. A message of 302
    // bytes, for example, splits into 128, 128 and 46.
    for (int at = 0; at < sysEx.size(); at += 128) {
        const int n = std::min(128, sysEx.size() - at);
        deliveries += char(1);
        deliveries += char(n - 1);
        deliveries.append(reinterpret_cast<const char*>(sysEx.data() + at), n);
    }
    deliveries += char(3);
    deliveries += char(2);
    seed("fuzz_midi_input", "deliveries.bin", deliveries);
}

// ------------------------------------------------------------ audio and analysis files

// The beat harness puts its own track back in place of the token.
QByteArray withTrackToken(QByteArray bytes, const QString& track)
{
    // Replaces every occurrence in the by-value copy, so the caller's bytes stay as they were.
    // Only an exact UTF-8 match counts: a path written in escaped form would remain. For tracks in
    // the scratch folder this also removes a folder name that changes with every run.
    return bytes.replace(track.toUtf8(), fuzz::TrackToken);
}

// The extension order of the audio harness (its first input byte).
int extensionIndex(const char* extension)
{
    // The position is the value stored in the seed: ".wav" gives 0 and ".aiff" gives 6. Reordering
    // this list without the harness would make seeds open under the wrong extension. The loop
    // bound of 8 must follow its length.
    const char* order[] = {".wav", ".flac", ".ogg", ".mp3", ".m4a", ".wma", ".aiff", ".aac"};
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(order[i], extension) == 0)
            return i;
    throw std::runtime_error(std::string("no harness extension ") + extension);
}

// Works in three stages: tagged audio in each format, a real analysis of a longer loop, then
// analysis files filled in by hand for contents the real one may not give.
void audioAndAnalysis()
{
    // Declared first and therefore destroyed last, after the reader and the beat data below.
    FModSystem decoders;
    PeakFileStore& store = PeakFileStore::makeInstance();
    const struct
    {
        const char* format;
        const char* extension;
    } formats[] = {{"WAV16", ".wav"}, {"WAV24", ".wav"}, {"FLAC16", ".flac"}, {"FLAC24", ".flac"}, {"OGG", ".ogg"},
                   {"MP3", ".mp3"}, {"M4A", ".m4a"}, {"WMA", ".wma"}, {"AIFF16", ".aiff"}};
    for (const auto& f : formats) {
        // Half a second of a loop at 128 BPM, tagged: short enough to keep
        // the analysis of every mutation cheap.
        const std::string path =
            tagged::loopCopy(f.format, 128.0, 0.5, std::string("seed-") + f.format + f.extension);
        // Changes the file on disk, so it has to come before the readAll() that makes the seed.
        tagged::tagFile(f.format, path, tagged::sampleTags());
        // Formats that share an extension share this byte: WAV16 and WAV24 both get 0, and MP3
        // gets 3. The seed's own name has no extension, so this byte is what carries it.
        const QByteArray prefix(1, char(extensionIndex(f.extension)));
        seed("fuzz_audio_file", QString::fromLatin1(f.format), prefix + readAll(QString::fromStdString(path)));
    }

    // The analysis of a longer loop writes both analysis files.
    const QString track = QString::fromStdString(tagged::loopCopy("WAV16", 124.0, 6.0, "analysed.wav"));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    // The analysis runs only if the file opened, as || stops at the first failure.
    if (!reader.open(track, true, true) || !reader.buildZad(nullptr))
        throw std::runtime_error("analysis of the seed loop failed");
    reader.close();
    // The suffix goes after the full file name, giving analysed.wav.zad instead of replacing .wav.
    seed("fuzz_zad", "analysed.zad", readAll(track + QStringLiteral(".zad")));
    seed("fuzz_beat_xml", "analysed.xml", withTrackToken(readAll(BeatAnalysisData::analysisFilePath(track)), track));

    // Tags alone (an old library scan) and a block with an overview.
    const QString tagsOnly = fuzz::scratchPath(QStringLiteral("tags-only.mp3"));
    const juce::String tagsOnlyTrack = juce::String::fromUTF8(tagsOnly.toUtf8().constData());
    TrackMetaData tags;
    // The wrapper marks the bytes as UTF-8, since a juce::String made from a plain char literal
    // expects ASCII.
    tags[TrackMetaData::Artist] = juce::CharPointer_UTF8("Bj\xc3\xb6rk");
    tags[TrackMetaData::Title] = "Title";
    tags[TrackMetaData::Bpm] = "128.0";
    store.writeTags(tagsOnlyTrack, tags);
    seed("fuzz_zad", "tags-only.zad", readAll(tagsOnly + QStringLiteral(".zad")));
    // Zero-filled, with room for the header and eight floats of 4 bytes. The floats are written
    // from offset 44 below, so these offsets rely on analysisHeaderBytes being 44, for 76 bytes in
    // total.
    juce::MemoryBlock block(size_t(PeakFileStore::analysisHeaderBytes + 4 * 8), true);
    char* b = static_cast<char*>(block.getData());
    const int64_t n = int64_t(block.getSize());
    // The type of the value sets how many bytes are written: this double takes offsets 0 to 7, and
    // the next field starts at 8. Dropping a cast or changing a literal's type could shift the
    // layout.
    vyr::writeLE(b, n, 0, 126.5);
    vyr::writeLE(b, n, 8, int32_t(1000));
    vyr::writeLE(b, n, 12, int32_t(90000));
    vyr::writeLE(b, n, 16, int32_t(500));
    // Five integers at offsets 20 to 36: 2000 first, then -1 in the other four.
    for (int i = 0; i < 5; ++i)
        vyr::writeLE(b, n, 20 + 4 * i, int32_t(i == 0 ? 2000 : -1));
    // The byte length of the floats that follow, 32. It must change together with the block size
    // and the loop below.
    vyr::writeLE(b, n, 40, int32_t(4 * 8));
    // Rising values from 0 in steps of 0.125 up to 0.875.
    for (int i = 0; i < 8; ++i)
        vyr::writeLE(b, n, 44 + 4 * i, float(i) / 8.0f);
    const QString withBlock = fuzz::scratchPath(QStringLiteral("with-block.mp3"));
    store.writeTagsAndAnalysis(juce::String::fromUTF8(withBlock.toUtf8().constData()), tags, block);
    seed("fuzz_zad", "with-block.zad", readAll(withBlock + QStringLiteral(".zad")));

    // A hand-edited grid: a user tempo, an anchor and a bar position.
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(30.0, 44100, 60, 250));
    data->setBpm(128.0);
    // Called while 128.0 is the tempo in place, before the user's 127.5 is set.
    data->rememberInitialTempo();
    data->setDefinedTempo(127.5);
    data->setDefinedFirstBarPosition(2000);
    // The step is one beat at 128 BPM and 44100 Hz, 20671.875 samples, cut to a whole number. The
    // second value cycles through 1, 2 and 3; the third is 5 on every fourth beat, starting with
    // the first, and 1 otherwise.
    for (int i = 0; i < 16; ++i)
        data->getRawMap()->add(1000 + i * 20671, 1.0 + i % 3, 1 + (i % 4 == 0 ? 4 : 0));
    data->addBpmCandidate(128.0, 3.0);
    data->addBpmCandidate(64.0, 1.0);
    // Fills the grid first and then anchors it at 1000, the position given as its start.
    data->getBackMap()->fillGrid(128.0, 1000);
    data->getBackMap()->setAnchor(1000, true);
    // The grid and anchor went into the back map, so the swap has to follow them and come before
    // the save.
    data->swapCorrectedMaps();
    const QString edited = fuzz::scratchPath(QStringLiteral("edited.mp3"));
    if (!data->save(edited))
        throw std::runtime_error("beat file not saved");
    seed("fuzz_beat_xml", "edited.xml", withTrackToken(readAll(BeatAnalysisData::analysisFilePath(edited)), edited));
    // Ends the life of the object that store refers to, so nothing may use store after this line.
    PeakFileStore::deleteInstance();
}

} // namespace

// Prepares the private environment, runs the writers one after another and reports the total. The
// first exception ends the run; seeds written up to then stay on disk. Exit codes are 0 for
// success, 1 for a failed writer and 2 for wrong usage.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Has to come before the writers: it creates the scratch folder they use and redirects the
    // home folder. Qt keeps referring to argc and argv, which is why main's own variables are
    // passed and not copies in a shorter scope.
    fuzz::initialise(&argc, &argv);
    g_root = QString::fromLocal8Bit(argv[1]);
    try {
        stateFiles();
        messages();
        textProperties();
        settingsFiles();
        containers();
        ipodDatabases();
        playlists();
        svgDocuments();
        itunesLibraries();
        midiInput();
        audioAndAnalysis();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesklin-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    std::printf("vesklin-fuzz-seeds: %d seeds in %s\n", g_written, argv[1]);
    return 0;
}
