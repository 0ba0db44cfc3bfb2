/*
 * Makes audio files with known tags, tempo or samples for the media tests to read back. Tagging
 * starts from a copied fixture: the format name selects a TagLib file class, and shared helpers
 * fill ID3v2 or Xiph tags while MP4 and ASF are filled in place. Loops are rendered and encoded
 * once, remembered in a map that lasts for the process, and handed out as copies. A file that
 * cannot be saved or encoded ends in a std::runtime_error.
 */
#include "TaggedFixtures.h"

#include "AudioFixtures.h"
#include "SyntheticTrack.h"

#include <aifffile.h>
#include <asffile.h>
#include <commentsframe.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <cmath>
#include <map>
#include <stdexcept>

namespace tagged {

namespace {

// TagLib takes a std::string as Latin-1 unless told otherwise, which would turn the two UTF-8
// bytes of "ö" into two characters.
TagLib::String text(const std::string& s)
{
    return TagLib::String(s, TagLib::String::UTF8);
}

// Sets one text frame. An empty value returns early and leaves a frame already in the tag alone.
void setFrame(TagLib::ID3v2::Tag* tag, const char* id, const std::string& value)
{
    if (value.empty())
        return;
    // addFrame does not replace, so an old frame of this id has to go first.
    tag->removeFrames(id);
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(text(value));
    // The tag takes ownership of the frame and deletes it.
    tag->addFrame(frame);
}

// Shared by MP3, WAV and AIFF. A track or year of 0 counts as not given and writes no frame.
void fillId3v2(TagLib::ID3v2::Tag* tag, const Tags& t)
{
    setFrame(tag, "TPE1", t.artist);
    setFrame(tag, "TIT2", t.title);
    setFrame(tag, "TALB", t.album);
    setFrame(tag, "TCON", t.genre);
    setFrame(tag, "TKEY", t.key);
    setFrame(tag, "TBPM", t.bpm);
    setFrame(tag, "TPUB", t.label);
    setFrame(tag, "TLEN", t.lengthFrame);
    if (t.track != 0)
        setFrame(tag, "TRCK", std::to_string(t.track));
    // TDRC is the ID3v2.4 frame; when a file is saved as v3, TagLib writes the year in the older
    // TYER frame instead.
    if (t.year != 0)
        setFrame(tag, "TDRC", std::to_string(t.year));
    if (!t.comment.empty()) {
        // A comment frame carries a language code besides its text, so setFrame cannot build it.
        // The code must be three letters long.
        auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
        comment->setLanguage("eng");
        comment->setText(text(t.comment));
        tag->addFrame(comment);
    }
}

// Shared by FLAC and OGG, which both hold Xiph comments.
void fillXiph(TagLib::Ogg::XiphComment* tag, const Tags& t)
{
    auto add = [tag](const char* name, const std::string& value) {
        // The last argument replaces earlier values of the same name; without it a second value
        // would be added.
        if (!value.empty())
            tag->addField(name, text(value), true);
    };
    add("ARTIST", t.artist);
    add("TITLE", t.title);
    add("ALBUM", t.album);
    add("GENRE", t.genre);
    add("COMMENT", t.comment);
    add("KEY", t.key);
    add("BPM", t.bpm);
    add("LABEL", t.label);
    if (t.track != 0)
        add("TRACKNUMBER", std::to_string(t.track));
    if (t.year != 0)
        add("DATE", std::to_string(t.year));
}

} // namespace

// FLAC, WAV and AIFF match by prefix, so "FLAC16" and "WAV16" find their branch, while the other
// names must match exactly. The lengthFrame text is used only in the three ID3v2 branches.
void tagFile(const std::string& formatName, const std::string& path, const Tags& t)
{
    bool saved = false;
    if (formatName == "MP3") {
        TagLib::MPEG::File f(path.c_str());
        fillId3v2(f.ID3v2Tag(true), t);
        // StripOthers removes other kinds of tag, such as ID3v1, so a reader can only find the
        // values set here.
        saved = f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
    } else if (formatName.rfind("FLAC", 0) == 0) {
        TagLib::FLAC::File f(path.c_str());
        fillXiph(f.xiphComment(true), t);
        saved = f.save();
    } else if (formatName.rfind("WAV", 0) == 0) {
        TagLib::RIFF::WAV::File f(path.c_str());
        fillId3v2(f.ID3v2Tag(), t);
        saved = f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
    } else if (formatName.rfind("AIFF", 0) == 0) {
        TagLib::RIFF::AIFF::File f(path.c_str());
        fillId3v2(f.tag(), t);
        saved = f.save();
    } else if (formatName == "OGG") {
        TagLib::Ogg::Vorbis::File f(path.c_str());
        fillXiph(f.tag(), t);
        saved = f.save();
    } else if (formatName == "M4A") {
        TagLib::MP4::File f(path.c_str());
        TagLib::PropertyMap props;
        // Collects values by TagLib's neutral property names; setProperties below turns them into
        // MP4 items.
        auto put = [&props](const char* key, const std::string& value) {
            if (!value.empty())
                props.replace(key, TagLib::StringList(text(value)));
        };
        put("ARTIST", t.artist);
        put("TITLE", t.title);
        put("ALBUM", t.album);
        put("GENRE", t.genre);
        put("COMMENT", t.comment);
        put("BPM", t.bpm);
        put("LABEL", t.label);
        if (t.track != 0)
            put("TRACKNUMBER", std::to_string(t.track));
        if (t.year != 0)
            put("DATE", std::to_string(t.year));
        f.setProperties(props);
        // The key goes in as a free-form item set on the tag itself, after the property map has
        // been applied.
        if (!t.key.empty())
            f.tag()->setItem("----:com.apple.iTunes:initialkey", TagLib::StringList(text(t.key)));
        saved = f.save();
    } else if (formatName == "WMA") {
        TagLib::ASF::File f(path.c_str());
        TagLib::ASF::Tag* tag = f.tag();
        // Used for values that the ASF tag stores as named attributes; artist, title and comment
        // have setters of their own.
        auto attr = [tag](const char* name, const std::string& value) {
            if (!value.empty())
                tag->setAttribute(name, TagLib::ASF::Attribute(text(value)));
        };
        if (!t.artist.empty())
            tag->setArtist(text(t.artist));
        if (!t.title.empty())
            tag->setTitle(text(t.title));
        if (!t.comment.empty())
            tag->setComment(text(t.comment));
        // The artist is written a second time as the album artist.
        attr("WM/AlbumArtist", t.artist);
        attr("WM/AlbumTitle", t.album);
        attr("WM/Genre", t.genre);
        attr("WM/InitialKey", t.key);
        attr("WM/BeatsPerMinute", t.bpm);
        attr("WM/Publisher", t.label);
        if (t.track != 0)
            attr("WM/TrackNumber", std::to_string(t.track));
        if (t.year != 0)
            attr("WM/Year", std::to_string(t.year));
        saved = f.save();
    }
    // Covers both a failed save and a format name that matched no branch, as saved is still false
    // in either case.
    if (!saved)
        throw std::runtime_error("cannot tag " + path);
}

Tags sampleTags()
{
    // "Ō" and "東" do not exist in Latin-1, so a reader that loses the encoding cannot return these
    // texts. The tests spell out the same values, so a change here must be made there too. No
    // length frame is set.
    Tags t;
    t.artist = "Björk Ōtomo";
    t.title = "Tōkyō Nächte – 東京";
    t.album = "Ünïcødé Sessions";
    t.genre = "House";
    t.comment = "Ça va très bien";
    t.key = "Am";
    t.label = "Étiquette";
    t.bpm = "128";
    t.track = 7;
    t.year = 2011;
    return t;
}

std::string taggedCopy(const std::string& formatName, const std::string& fileName, const Tags& tags)
{
    const std::string path = fixtures::copyOf(formatName, fileName);
    tagFile(formatName, path, tags);
    return path;
}

std::string loopCopy(const std::string& formatName, double bpm, double seconds, const std::string& fileName,
                     long long bitRate)
{
    // Maps each combination to its encoded master file. The map has no lock, so calls must come
    // from one thread at a time.
    static std::map<std::string, std::string> made;
    const std::string key =
        formatName + "@" + std::to_string(bpm) + "x" + std::to_string(seconds) + "/" + std::to_string(bitRate);
    auto it = made.find(key);
    if (it == made.end()) {
        SyntheticTrack track;
        track.bpm = bpm;
        track.seconds = seconds;
        track.render();
        auto toInt = [](const std::vector<float>& x) {
            std::vector<int32_t> out(x.size());
            for (size_t i = 0; i < x.size(); ++i) {
                // Scales by 0.7, limits to -1..1 and rounds to 16 bits: 1.0 becomes 22937, and
                // -2.0 is first limited to -1 and becomes -32767.
                const double v = std::round(std::max(-1.0, std::min(1.0, double(x[i]) * 0.7)) * 32767.0);
                out[i] = fixtures::leftJustify(int32_t(v), 16);
            }
            return out;
        };
        const auto left = toInt(track.left);
        const auto right = toInt(track.right);
        fixtures::Format format = fixtures::format(formatName);
        if (bitRate != 0)
            format.bitRate = bitRate;
        // The map's size numbers the files: loop-0, loop-1 and so on. The entry is added only
        // after encoding succeeds, so a failed combination is tried again on the next call.
        const std::string path = fixtures::tempDir() + "/loop-" + std::to_string(made.size()) + format.extension;
        if (!fixtures::encode(path, format, {&left, &right}))
            throw std::runtime_error("cannot encode loop " + key);
        it = made.emplace(key, path).first;
    }
    // Callers get a copy, so tagging or changing it leaves the master as it was.
    return fixtures::copyAs(it->second, fileName);
}

std::string pcmWav(const std::string& fileName, const std::vector<std::vector<int>>& channels)
{
    std::vector<std::vector<int32_t>> data;
    for (const auto& c : channels) {
        std::vector<int32_t> x(c.size());
        for (size_t i = 0; i < c.size(); ++i)
            x[i] = fixtures::leftJustify(c[i], 16);
        data.push_back(std::move(x));
    }
    // The pointers are taken only once data is complete, since push_back may move its elements and
    // leave earlier pointers dangling.
    std::vector<const std::vector<int32_t>*> planes;
    for (const auto& d : data)
        planes.push_back(&d);
    const std::string path = fixtures::tempDir() + "/" + fileName;
    if (!fixtures::encode(path, fixtures::format("WAV16"), planes))
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace tagged
