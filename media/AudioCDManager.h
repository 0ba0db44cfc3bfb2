#pragma once
// Audio CD tracks for the decks. A track is addressed as a ".cda" path inside
// its drive, "<drive>/TrackNN.cda" (for example "/dev/sr0/Track05.cda"), the
// Linux form of the track files a CD drive shows elsewhere. The manager turns
// such a path into a drive and a track index and hands out one reader per
// drive, shared by every deck playing from it.
//
//   int drive, track;
//   if (AudioCDManager::instance()->getDriveAndTrack(file, drive, track))
//       if (AudioCDReaderPtr cd = AudioCDManager::instance()->getReader(drive)) {
//           const juce::ScopedLock hold(AudioCDManager::instance()->getLock());
//           cd->read(dest, 2, cd->getPositionOfTrackStart(track) + offset, n, false);
//       }
//
// getDriveAndTrack and getReader may be called from any thread; the readers
// themselves are read under getLock(), which serialises the drive.

#include "platform/CdAudioDrive.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// One disc, read as 44100 Hz 16-bit stereo from the first sector of the
// first track to the lead-out; track starts are frame positions in it.
class AudioCDReader : public juce::AudioFormatReader
{
public:
    // The CD drives present now, by device path; empty on a machine without one.
    static juce::StringArray getAvailableCDNames();
    // A reader for the drive at that index of getAvailableCDNames(), or null.
    static AudioCDReader* createReaderForCD(int index);
    // A reader for a drive or disc image by name, or null when it holds no disc.
    static AudioCDReader* createReaderForDevice(const juce::String& device);

    ~AudioCDReader() override = default;

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    int getNumTracks() const noexcept { return _drive.numTracks(); }
    // Frame where track index t starts; t == getNumTracks() gives the end of the disc.
    int getPositionOfTrackStart(int t) const noexcept;
    bool isTrackAudio(int t) const noexcept { return _drive.isAudioTrack(t); }

private:
    AudioCDReader();

    CdAudioDrive _drive;
    std::vector<uint8_t> _sectors;   // a chunk of raw sectors, sized once
};

using AudioCDReaderPtr = std::shared_ptr<AudioCDReader>;

class AudioCDManager
{
public:
    // The drives present now; the list stays fixed for the manager's life.
    AudioCDManager();
    // A given list of drive or disc-image names.
    explicit AudioCDManager(const juce::StringArray& cdNames);
    ~AudioCDManager();
    AudioCDManager(const AudioCDManager&) = delete;
    AudioCDManager& operator=(const AudioCDManager&) = delete;

    // The process's manager, or null before it is made and after it is deleted.
    static AudioCDManager* instance() noexcept { return s_instance.load(std::memory_order_acquire); }

    const juce::StringArray& getCDNames() const noexcept { return _cdNames; }

    // True for a ".cda" file (extension letter case as written) directly in a
    // known drive, with both indices set: the track index is the number in
    // the last two characters of the name, less one. False otherwise,
    // outputs untouched.
    bool getDriveAndTrack(const juce::File& file, int& driveIndex, int& trackIndex) const;

    // The drive's reader, shared with every other holder; a new one when no
    // holder is left; null when the drive holds no readable disc.
    AudioCDReaderPtr getReader(int driveIndex);

    // Held by the deck loaders around every block they read from a reader.
    juce::CriticalSection& getLock() noexcept { return _lock; }

private:
    juce::StringArray _cdNames;
    std::map<int, std::weak_ptr<AudioCDReader>> _readers;
    std::mutex _readersLock;   // the map, as loaders on several threads ask at once
    juce::CriticalSection _lock;
    static std::atomic<AudioCDManager*> s_instance;
};
