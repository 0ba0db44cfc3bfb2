#pragma once
// Free functions that several subsystems share: which files the program
// treats as audio tracks, the format name of an extension, gain and decibel
// conversions, unique names for decoded-audio cache files, the registry of
// effect names, and file-name ordering.
//
//   if (isSupportedAudioFile(file)) deck.load(file);
//   const std::string cachePath = makeUniqueTempFilePath(".raw"); // reserved for the caller
//
// Everything here is safe on any thread; the effect-name registry takes a
// lock of its own.

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// The extension lists, in the order of the wildcard list.
const juce::StringArray& basicAudioExtensions();
const juce::StringArray& aacAudioExtensions();
const juce::StringArray& otherAudioExtensions();

bool isSupportedAudioFile(const juce::File& file);
// path is UTF-8.
bool isSupportedAudioPath(const std::string& path);

// "*.mp3;*.aif;...;*.cda;": the value of the engine's "SupportedFileTypes".
juce::String supportedFileWildcards();

// "MP3", "AIFF", ... for an extension with its dot; empty when unnamed.
juce::String typeNameForExtension(const juce::String& extension);

// The waveform overview's value for count frames: the root mean square of
// the left channel, or the mean of both channels' when right is given.
float overviewPeak(const float* left, const float* right, int count) noexcept;

double decibelsToGain(double decibels) noexcept;
double gainToDecibels(double gain) noexcept;
// "-infinity" for silence, otherwise decibels with one decimal and " dB".
juce::String gainToText(double gain);
// 3725 gives "1:02:05", 65 gives "1:05", 5 gives "0:05".
juce::String formatSeconds(int seconds);

// Creates and answers (as UTF-8) a new, empty file "<temp folder>/<n><suffix>"
// for the smallest n that was free. The file is created exclusively, so two
// callers can never be given the same name; the caller owns it and deletes
// it. Answers an empty text when the temporary folder cannot be written.
std::string makeUniqueTempFilePath(const juce::String& suffix);

// The effect name table fills this registry once; later registrations of a
// name replace its index.
void registerEffectName(const std::string& name, int effectType);
// The index registered under name, or defaultType.
int effectTypeForName(const std::string& name, int defaultType);
// The name registered at effectType, or an empty text.
std::string effectNameForType(int effectType);

// The genre name of an ID3v1 code 0 to 147; empty for any other code.
juce::String id3v1GenreName(int code);

// Shows a warning to the user through the presenter that the interface layer
// installs; without one the warning is only logged.
void showWarning(const juce::String& text);
void setWarningPresenter(std::function<void(const juce::String& title, const juce::String& text)> presenter);

// Orders file names as a listener expects: a leading number counts as a
// number (2 before 10), otherwise case and leading punctuation are ignored.
int compareFileNames(const juce::String& a, const juce::String& b);
int compareFileNames(const juce::File& a, const juce::File& b);

// Compares paths by their file-name part with compareFileNames.
template <class PathText = juce::String>
class FileComparator
{
public:
    virtual ~FileComparator() = default;

    virtual int compareElements(const PathText& a, const PathText& b) const
    {
        return compareFileNames(namePart(juce::String(a)), namePart(juce::String(b)));
    }

private:
    static juce::String namePart(const juce::String& path)
    {
        return path.fromLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
    }
};

// The folder's files that isSupportedAudioFile accepts, as paths ordered by
// FileComparator.
std::vector<juce::String> listSupportedAudioFiles(const juce::File& folder);
