/*
 * Reads a disc's table of contents once, at open, and then answers track questions from memory,
 * while sector reads go to the drive. The libcdio handle and the two track tables are set together
 * when open succeeds and cleared together by close, so a drive is either fully open or empty.
 */
#include "platform/CdAudioDrive.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <mutex>

namespace {

void quietLog(cdio_log_level_t, const char*) {}

void initialiseOnce()
{
    // libcdio prints to stderr for every probe of a missing drive; the
    // callers report what matters to them.
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(quietLog); });
}

// The header keeps the handle as void* so that its users need no libcdio headers.
CdIo_t* handle(void* p)
{
    return static_cast<CdIo_t*>(p);
}

} // namespace

std::vector<std::string> CdAudioDrive::driveNames()
{
    initialiseOnce();
    std::vector<std::string> names;
    // The list ends with a null pointer and belongs to libcdio, so the names are copied before it
    // is freed.
    char** list = cdio_get_devices(DRIVER_DEVICE);
    if (!list)
        return names;
    for (char** p = list; *p; ++p)
        names.emplace_back(*p);
    cdio_free_device_list(list);
    return names;
}

CdAudioDrive::~CdAudioDrive()
{
    close();
}

// May be called repeatedly. With the tables empty, numTracks gives 0 and trackStartSector gives
// -1.
void CdAudioDrive::close() noexcept
{
    if (_cdio)
        cdio_destroy(handle(_cdio));
    _cdio = nullptr;
    _starts.clear();
    _audio.clear();
}

bool CdAudioDrive::open(const std::string& device)
{
    initialiseOnce();
    // The previous disc is let go first, so a failed open leaves the object closed rather than on
    // the old disc.
    close();
    CdIo_t* cdio = cdio_open(device.c_str(), DRIVER_UNKNOWN);
    if (!cdio)
        return false;
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
        cdio_destroy(cdio);
        return false;
    }
    std::vector<int64_t> starts;
    std::vector<bool> audio;
    for (track_t t = first; t < first + count; ++t) {
        const lsn_t lsn = cdio_get_track_lsn(cdio, t);
        if (lsn == CDIO_INVALID_LSN) {
            cdio_destroy(cdio);
            return false;
        }
        starts.push_back(lsn);
        audio.push_back(cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO);
    }
    const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN || leadOut < starts.back()) {
        cdio_destroy(cdio);
        return false;
    }
    // The lead-out closes the last track, so track t is starts[t + 1] - starts[t] sectors long.
    // Starts 0 and 15000 with lead-out 40000 make two tracks, of 15000 and 25000 sectors.
    starts.push_back(leadOut);
    _cdio = cdio;
    _starts = std::move(starts);
    _audio = std::move(audio);
    return true;
}

int64_t CdAudioDrive::trackStartSector(int t) const noexcept
{
    if (t < 0 || t >= static_cast<int>(_starts.size()))
        return -1;
    return _starts[static_cast<size_t>(t)];
}

// _audio has no lead-out entry, so the index numTracks() gives false here although it has a start
// sector.
bool CdAudioDrive::isAudioTrack(int t) const noexcept
{
    return t >= 0 && t < static_cast<int>(_audio.size()) && _audio[static_cast<size_t>(t)];
}

// bytes must hold the whole request: 4 sectors need 9408 bytes.
bool CdAudioDrive::readSectors(int64_t lsn, int numSectors, uint8_t* bytes)
{
    if (!_cdio || numSectors <= 0 || lsn < 0)
        return false;
    return cdio_read_audio_sectors(handle(_cdio), bytes, static_cast<lsn_t>(lsn), static_cast<uint32_t>(numSectors))
        == DRIVER_OP_SUCCESS;
}
