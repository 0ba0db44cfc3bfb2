#pragma once
// Audio CDs through libcdio: the machine's CD drives and, for one drive (or a
// disc image such as a ".cue" sheet), its table of contents and raw audio.
//
//   CdAudioDrive drive;
//   if (drive.open(CdAudioDrive::driveNames().at(0)))
//       drive.readSectors(drive.trackStartSector(0), 4, buffer);  // 4 × 588 stereo frames
//
// Machines without a drive list none. One drive object belongs to one thread
// at a time; two objects on the same device do not coordinate (the caller
// serialises reads of one drive). Not copyable.

#include <cstdint>
#include <string>
#include <vector>

class CdAudioDrive
{
public:
    static constexpr int kFramesPerSector = 588;     // 2352 bytes of 16-bit stereo
    static constexpr int kBytesPerSector = 2352;

    // Device paths of the CD drives present now ("/dev/sr0", ...).
    static std::vector<std::string> driveNames();

    CdAudioDrive() = default;
    ~CdAudioDrive();
    CdAudioDrive(const CdAudioDrive&) = delete;
    CdAudioDrive& operator=(const CdAudioDrive&) = delete;

    // Opens a drive or a disc image and reads its table of contents. False
    // when there is no readable disc.
    bool open(const std::string& device);
    void close() noexcept;
    bool isOpen() const noexcept { return _cdio != nullptr; }

    int numTracks() const noexcept { return static_cast<int>(_starts.size()) - (_starts.empty() ? 0 : 1); }
    // First sector of track index t (0-based); t == numTracks() gives the lead-out.
    int64_t trackStartSector(int t) const noexcept;
    bool isAudioTrack(int t) const noexcept;

    // Reads numSectors whole sectors of audio from sector lsn into bytes
    // (numSectors × 2352 bytes: 16-bit little-endian left/right pairs).
    bool readSectors(int64_t lsn, int numSectors, uint8_t* bytes);

private:
    void* _cdio = nullptr;               // CdIo_t
    std::vector<int64_t> _starts;        // per track, then the lead-out
    std::vector<bool> _audio;
};
