/*
 * Presents a whole audio CD as one long JUCE reader, so that a track is just a starting frame
 * within it. A ".cda" path is first resolved to a drive index and a track index; the drive index
 * then yields the shared reader, and the track index its starting frame. Reads go through that
 * reader's one sector buffer and one drive, so its holders must take turns. The map of readers has
 * a separate lock, held only while a reader is looked up or opened.
 */
#include "media/AudioCDManager.h"

#include <cstring>

namespace {

constexpr int kChunkSectors = 32;

} // namespace

// ---------------------------------------------------------------- reader

juce::StringArray AudioCDReader::getAvailableCDNames()
{
    juce::StringArray names;
    for (const std::string& name : CdAudioDrive::driveNames())
        names.add(juce::String::fromUTF8(name.c_str()));
    return names;
}

AudioCDReader* AudioCDReader::createReaderForCD(int index)
{
    // The drives are listed afresh here, so an index kept from an earlier list may mean another
    // drive. The manager opens by name from its fixed list instead.
    const juce::StringArray names = getAvailableCDNames();
    if (index < 0 || index >= names.size())
        return nullptr;
    return createReaderForDevice(names[index]);
}

AudioCDReader* AudioCDReader::createReaderForDevice(const juce::String& device)
{
    std::unique_ptr<AudioCDReader> reader(new AudioCDReader());
    if (!reader->_drive.open(device.toStdString()))
        return nullptr;
    reader->lengthInSamples = reader->_drive.trackStartSector(reader->_drive.numTracks()) * CdAudioDrive::kFramesPerSector;
    return reader.release();
}

AudioCDReader::AudioCDReader() : juce::AudioFormatReader(nullptr, "CD Audio")
{
    sampleRate = 44100.0;
    bitsPerSample = 16;
    numChannels = 2;
    usesFloatingPointData = false;
    // Sized for the largest chunk readSamples asks for; raising its cap without this would overrun
    // the buffer.
    _sectors.resize(static_cast<size_t>(kChunkSectors) * CdAudioDrive::kBytesPerSector);
}

int AudioCDReader::getPositionOfTrackStart(int t) const noexcept
{
    const int64_t sector = _drive.trackStartSector(t);
    return sector < 0 ? 0 : static_cast<int>(sector * CdAudioDrive::kFramesPerSector);
}

bool AudioCDReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                juce::int64 startSampleInFile, int numSamples)
{
    int* left = numDestChannels > 0 ? destChannels[0] : nullptr;
    int* right = numDestChannels > 1 ? destChannels[1] : nullptr;
    int done = 0;
    bool ok = true;
    while (done < numSamples) {
        const juce::int64 frame = startSampleInFile + done;
        // Running off the disc is not a failure: ok stays true and the remainder is cleared below.
        if (frame < 0 || frame >= lengthInSamples)
            break;
        const juce::int64 sector = frame / CdAudioDrive::kFramesPerSector;
        const int skip = static_cast<int>(frame % CdAudioDrive::kFramesPerSector);
        const juce::int64 sectorsLeft = lengthInSamples / CdAudioDrive::kFramesPerSector - sector;
        // Rounds up to whole sectors. With the CD's 588 frames a sector, 1000 frames from frame
        // 1000 start in sector 1 with skip 412, and (412 + 1000 + 587) / 588 gives 3 sectors.
        const int sectors = static_cast<int>(std::min<juce::int64>(
            {kChunkSectors, sectorsLeft,
             (skip + numSamples - done + CdAudioDrive::kFramesPerSector - 1) / CdAudioDrive::kFramesPerSector}));
        if (sectors <= 0 || !_drive.readSectors(sector, sectors, _sectors.data())) {
            ok = false;
            break;
        }
        const int take = std::min(sectors * CdAudioDrive::kFramesPerSector - skip, numSamples - done);
        const uint8_t* p = _sectors.data() + static_cast<size_t>(skip) * 4;
        for (int i = 0; i < take; ++i, p += 4) {
            // Sectors hold little-endian 16-bit pairs, left first. JUCE expects integers at 32-bit
            // full scale, hence the shift by 16; it is done unsigned because left-shifting a
            // negative value was undefined before C++20.
            const int16_t l = static_cast<int16_t>(p[0] | (p[1] << 8));
            const int16_t r = static_cast<int16_t>(p[2] | (p[3] << 8));
            const int at = startOffsetInDestBuffer + done + i;
            if (left)
                left[at] = static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(l)) << 16);
            if (right)
                right[at] = static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(r)) << 16);
        }
        done += take;
    }
    // Frames outside the disc, and those a failed read left, are silence.
    for (int* d : {left, right})
        if (d && done < numSamples)
            std::memset(d + startOffsetInDestBuffer + done, 0, sizeof(int) * static_cast<size_t>(numSamples - done));
    return ok;
}

// ---------------------------------------------------------------- manager

std::atomic<AudioCDManager*> AudioCDManager::s_instance{nullptr};

AudioCDManager::AudioCDManager() : AudioCDManager(AudioCDReader::getAvailableCDNames()) {}

AudioCDManager::AudioCDManager(const juce::StringArray& cdNames) : _cdNames(cdNames)
{
    AudioCDManager* expected = nullptr;
    // The first manager made becomes the instance and later ones leave it alone. The names are
    // filled in before this publishes the pointer.
    s_instance.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
}

AudioCDManager::~AudioCDManager()
{
    AudioCDManager* expected = this;
    // Clears the instance only if it is this manager, so deleting a second one leaves the first
    // published.
    s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool AudioCDManager::getDriveAndTrack(const juce::File& file, int& driveIndex, int& trackIndex) const
{
    if (file.getFileExtension() != ".cda")
        return false;
    const juce::String drive = file.getParentDirectory().getFullPathName();
    for (int i = 0; i < _cdNames.size(); ++i) {
        if (_cdNames[i] != drive)
            continue;
        driveIndex = i;
        // "Track05" gives 5, so index 4.
        trackIndex = file.getFileNameWithoutExtension().getLastCharacters(2).getIntValue() - 1;
        return true;
    }
    return false;
}

AudioCDReaderPtr AudioCDManager::getReader(int driveIndex)
{
    if (driveIndex < 0 || driveIndex >= _cdNames.size())
        return nullptr;
    // Held while the disc is opened too, so two threads asking for one drive cannot both open it.
    const std::lock_guard<std::mutex> hold(_readersLock);
    // The map holds weak pointers: the decks keep the reader alive, and the drive is let go with
    // the last of them.
    if (AudioCDReaderPtr shared = _readers[driveIndex].lock())
        return shared;
    AudioCDReaderPtr reader(AudioCDReader::createReaderForDevice(_cdNames[driveIndex]));
    if (!reader) {
        _readers.erase(driveIndex);
        return nullptr;
    }
    _readers[driveIndex] = reader;
    return reader;
}
