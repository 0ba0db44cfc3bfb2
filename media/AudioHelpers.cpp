/*
 * Decides by name alone which files count as audio tracks, lists and orders them, and supplies the
 * small conversions, lookups and warnings that go with them. The three extension lists feed both
 * the file test and the wildcard text, so an extension added to one of them reaches both. The
 * effect registry and the warning presenter are the mutable state shared between callers, each
 * behind its own mutex. Effect names must be registered before a lookup can find them, and
 * warnings go to the log until a presenter is set.
 */
#include "media/AudioHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool hasListedExtension(const juce::String& extension)
{
    // The match ignores case but needs the dot, so ".MP3" is found and "mp3" is not.
    for (const juce::StringArray* list :
         {&basicAudioExtensions(), &aacAudioExtensions(), &otherAudioExtensions()})
        if (list->contains(extension, true))
            return true;
    return false;
}

// The one rule, on a full path: hidden resource-fork companions ("._x.mp3")
// are refused, and the extension runs from the path's last dot, so a path
// without one matches nothing even when a folder name has a dot.
bool isSupportedFullPath(const juce::String& path)
{
    const juce::String name = path.fromLastOccurrenceOf("/", false, false);
    if (name.startsWith("._"))
        return false;
    // For "/sets.mp3/intro" this yields ".mp3/intro", which no list holds.
    return hasListedExtension(path.fromLastOccurrenceOf(".", true, false));
}

// Two views of the same registrations: names is indexed by effect type, types is keyed by name.
// Both are touched only with lock held.
struct EffectRegistry
{
    std::mutex lock;
    std::vector<std::string> names;
    std::map<std::string, int> types;
};

EffectRegistry& effectRegistry()
{
    // Built on first use, so registrations made during static initialisation find it ready
    // whatever the order of the source files.
    static EffectRegistry registry;
    return registry;
}

struct WarningPresenter
{
    std::mutex lock;
    std::function<void(const juce::String&, const juce::String&)> present;
};

WarningPresenter& warningPresenter()
{
    static WarningPresenter presenter;
    return presenter;
}

// Drops everything before the first letter or digit: "_(Intro).mp3" becomes "Intro).mp3". A name
// with neither becomes empty.
juce::String withoutLeadingPunctuation(const juce::String& name)
{
    juce::String::CharPointerType p = name.getCharPointer();
    while (!p.isEmpty() && !juce::CharacterFunctions::isLetterOrDigit(*p))
        ++p;
    return juce::String(p);
}

juce::String twoDigits(int value)
{
    return (value < 10 ? "0" : "") + juce::String(value);
}

} // namespace

const juce::StringArray& basicAudioExtensions()
{
    static const juce::StringArray list{".mp3", ".aif", ".aiff", ".wav", ".ogg", ".oga", ".flac"};
    return list;
}

const juce::StringArray& aacAudioExtensions()
{
    static const juce::StringArray list{".aac", ".mp4", ".m4a"};
    return list;
}

const juce::StringArray& otherAudioExtensions()
{
    static const juce::StringArray list{".wma", ".cda"};
    return list;
}

bool isSupportedAudioFile(const juce::File& file)
{
    return isSupportedFullPath(file.getFullPathName());
}

bool isSupportedAudioPath(const std::string& path)
{
    // The length is passed along, so the bytes need no terminator. The path is judged as written
    // and is not made absolute.
    return isSupportedFullPath(juce::String::fromUTF8(path.data(), int(path.size())));
}

juce::String supportedFileWildcards()
{
    juce::String wildcards;
    for (const juce::StringArray* list :
         {&basicAudioExtensions(), &aacAudioExtensions(), &otherAudioExtensions()})
        for (const juce::String& extension : *list)
            wildcards << "*" << extension << ";";
    return wildcards;
}

// Covers fewer extensions than the lists above: ".flac", ".oga" and ".cda" are supported files yet
// get an empty name here.
juce::String typeNameForExtension(const juce::String& extension)
{
    static const std::pair<const char*, const char*> names[] = {
        {".mp3", "MP3"}, {".wav", "WAV"}, {".m4a", "M4A"}, {".aif", "AIFF"}, {".aiff", "AIFF"},
        {".ogg", "OGG"}, {".wma", "WMA"}, {".aac", "AAC"}, {".mp4", "MP4"},
    };
    for (const auto& entry : names)
        if (extension.equalsIgnoreCase(entry.first))
            return entry.second;
    return {};
}

namespace {

double rootMeanSquare(const float* x, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * double(x[i]);
    // An empty block counts as silence, which also avoids dividing by zero.
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

} // namespace

float overviewPeak(const float* left, const float* right, int count) noexcept
{
    double value = rootMeanSquare(left, count);
    // Averages the two channel values rather than pooling the samples: 0.6 on the left and 0.2 on
    // the right give 0.4, where pooling would give about 0.45.
    if (right)
        value = (value + rootMeanSquare(right, count)) * 0.5;
    return float(value);
}

double decibelsToGain(double decibels) noexcept
{
    // Amplitude decibels, 20 to a factor of ten: -20 gives 0.1 and 6 gives about 2.
    return std::pow(10.0, decibels * 0.05);
}

double gainToDecibels(double gain) noexcept
{
    return 20.0 * std::log10(gain);
}

juce::String gainToText(double gain)
{
    // Caught before the logarithm, which is minus infinity at zero. A gain of 0.5 goes on to read
    // "-6.0 dB".
    if (gain == 0.0)
        return "-infinity";
    return juce::String(gainToDecibels(gain), 1) + " dB";
}

juce::String formatSeconds(int seconds)
{
    const int hours = seconds / 3600;
    const int minutes = (seconds % 3600) / 60;
    const int rest = seconds % 60;
    if (hours > 0)
        return juce::String(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(rest);
    return juce::String(minutes) + ":" + twoDigits(rest);
}

std::string makeUniqueTempFilePath(const juce::String& suffix)
{
    const juce::String folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
    // Creating the name exclusively is what reserves it: two decks asking at
    // the same moment get two files, and nothing planted under a predictable
    // name in a shared folder (a link, say) is ever opened.
    for (int n = 0; n >= 0; ++n)
    {
        const juce::String candidate = folder + juce::File::getSeparatorString() + juce::String(n) + suffix;
        // O_EXCL makes an existing name fail with EEXIST, which moves the loop on to the next
        // number. Mode 0600 keeps the file to its owner, and O_CLOEXEC keeps the descriptor out of
        // programs started meanwhile.
        const int fd = ::open(candidate.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close(fd);
            // The descriptor is closed but the empty file stays, and its presence is what holds
            // the name for the caller.
            return candidate.toStdString();
        }
        if (errno == EINTR)
        {
            // An interrupted call says nothing about the name, so the same number is tried again.
            // At 0 this dips to -1, and the loop's own step restores 0 before the test.
            --n;
            continue;
        }
        // Any other error, such as a missing folder or a full disk, would most likely meet the
        // next number too, so the search ends here.
        if (errno != EEXIST)
        {
            juce::Logger::writeToLog("Cannot create a temporary file in " + folder + ": "
                                     + juce::String::fromUTF8(std::strerror(errno)));
            return {};
        }
    }
    return {};
}

void registerEffectName(const std::string& name, int effectType)
{
    // A negative type would turn into a huge index in the cast below.
    if (effectType < 0)
        return;
    EffectRegistry& registry = effectRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    // Types may arrive in any order: registering 5 first grows the table to six entries, and 0 to
    // 4 stay empty texts until their own names come.
    if (registry.names.size() <= size_t(effectType))
        registry.names.resize(size_t(effectType) + 1);
    registry.names[size_t(effectType)] = name;
    registry.types[name] = effectType;
}

int effectTypeForName(const std::string& name, int defaultType)
{
    EffectRegistry& registry = effectRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    const auto found = registry.types.find(name);
    return found != registry.types.end() ? found->second : defaultType;
}

std::string effectNameForType(int effectType)
{
    EffectRegistry& registry = effectRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (effectType < 0 || size_t(effectType) >= registry.names.size())
        return {};
    // Returned as a copy made under the lock, so a later registration cannot change it in the
    // caller's hands. A type skipped during registration answers an empty text.
    return registry.names[size_t(effectType)];
}

juce::String id3v1GenreName(int code)
{
    static const char* const genres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental pop", "Instrumental rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop",
    };
    // The position in the table is the code, 0 for "Blues" and 17 for "Rock", so entries must not
    // be sorted or removed. This catches a changed count but not a changed order.
    static_assert(sizeof(genres) / sizeof(genres[0]) == 148, "ID3v1 codes 0 to 147");
    if (code < 0 || code >= 148)
        return {};
    return genres[code];
}

void showWarning(const juce::String& text)
{
    std::function<void(const juce::String&, const juce::String&)> present;
    {
        WarningPresenter& presenter = warningPresenter();
        std::lock_guard<std::mutex> hold(presenter.lock);
        // Copied so that the call happens with the lock released: a presenter may itself warn or
        // install another presenter without deadlocking. It also means that a presenter just
        // replaced can still receive a warning already under way.
        present = presenter.present;
    }
    if (present)
        present("Warning", text);
    else
        juce::Logger::writeToLog("Warning: " + text);
}

void setWarningPresenter(std::function<void(const juce::String& title, const juce::String& text)> present)
{
    WarningPresenter& presenter = warningPresenter();
    std::lock_guard<std::mutex> hold(presenter.lock);
    // An empty function is allowed and sends warnings back to the log.
    presenter.present = std::move(present);
}

int compareFileNames(const juce::String& a, const juce::String& b)
{
    if (b.isEmpty())
        return a.isEmpty() ? 1 : 0;

    // A name that does not start with a number reads as 0, and so does "00". The numbers decide
    // only when both are non-zero and differ: "2 b" comes before "10 a", while "2 b" and "2 a" are
    // left to the text comparison.
    const int numberA = a.getIntValue();
    const int numberB = b.getIntValue();
    if (numberA != 0 && numberB != 0 && numberA != numberB)
        return numberA < numberB ? -1 : 1;

    const int order = withoutLeadingPunctuation(a).compareIgnoreCase(withoutLeadingPunctuation(b));
    // Reduced to -1, 0 or 1, as the text comparison promises only a sign.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareFileNames(const juce::File& a, const juce::File& b)
{
    return compareFileNames(a.getFileName(), b.getFileName());
}

std::vector<juce::String> listSupportedAudioFiles(const juce::File& folder)
{
    std::vector<juce::String> paths;
    // Looks at this folder alone, not at those below it.
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
        if (isSupportedAudioFile(file))
            paths.push_back(file.getFullPathName());

    // The comparison is not a strict order (an empty name compares oddly), and
    // a merge sort stays within bounds whatever the comparison answers.
    const FileComparator<juce::String> comparator;
    std::stable_sort(paths.begin(), paths.end(), [&](const juce::String& a, const juce::String& b) {
        // Turns the three-way answer into the "comes before" that the sort wants. Names that
        // compare equal keep the order in which the folder search found them.
        return comparator.compareElements(a, b) < 0;
    });
    return paths;
}
