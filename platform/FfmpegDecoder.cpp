/*
 * Decodes one audio stream of a local file into 32-bit planar samples that can be read from any
 * frame position. openFile lists the streams, then selectStream opens the codec, measures the
 * exact length and decodes the first frame; read works only after both. Samples flow from
 * decodeNext through convertFrame into a buffer that read and skipTo consume. These share
 * _position, the frame number of the next sample to hand out, and _pendingSilence, which is due
 * before the buffer. Seeks land early and skip forward, or reopen the file when that fails.
 */
#include "platform/FfmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// Only containers of the audio file types the program lists; a playlist or a
// concatenation script could otherwise make the library open other files.
constexpr const char* kAllowedFormats = "mp3,flac,ogg,wav,w64,aiff,asf,mov,aac,caf";

// Consecutive packets the decoder may reject before a read counts as failed;
// single damaged packets are skipped as every player does.
constexpr int kMaxBadPackets = 64;

// The most audio one packet of any codec we open may hold, with room to
// spare: codec frames last milliseconds, a FLAC block 1.5 s at most.
constexpr int64_t kMaxPacketSeconds = 10;

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Ogg files end with a page flagged "end of stream"; a file cut short has
// none, although its last complete page gives a consistent (shorter) length.
bool oggEndsWithEndOfStream(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> tail;
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    const long want = std::min<long>(size, 70000);   // a page is at most 65307 bytes
    if (size > 0 && std::fseek(f, size - want, SEEK_SET) == 0) {
        tail.resize(static_cast<size_t>(want));
        tail.resize(std::fread(tail.data(), 1, tail.size(), f));
    }
    std::fclose(f);
    // Walks backwards so that the first complete page found is the last one in the file. The start
    // is 27 bytes before the end because a page header has that many fixed bytes, and p[26] must
    // be readable.
    for (long i = static_cast<long>(tail.size()) - 27; i >= 0; --i) {
        const unsigned char* p = tail.data() + i;
        if (p[0] != 'O' || p[1] != 'g' || p[2] != 'g' || p[3] != 'S')
            continue;
        const size_t segments = p[26];
        if (static_cast<size_t>(i) + 27 + segments > tail.size())
            continue;
        // The table after the header holds one length byte per segment, and their sum is the size
        // of the body. With 10 segments adding up to 2000, the page needs 27 + 10 + 2000 = 2037
        // bytes.
        size_t body = 0;
        for (size_t s = 0; s < segments; ++s)
            body += p[27 + s];
        if (static_cast<size_t>(i) + 27 + segments + body > tail.size())
            continue;   // incomplete page: look for the one before it
        return (p[5] & 0x04) != 0;
    }
    return false;
}

// An ASF header states the file's size; a file shorter than that was cut
// short. (The demuxer then falls back to a duration estimated from the bit
// rate, so the lengths alone would not show it.)
bool asfShorterThanDeclared(const std::string& path)
{
    static const unsigned char filePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> head(65536);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::fclose(f);
    // The object is searched for byte by byte in the first 64 KiB. The limit of 92 keeps both
    // fields inside the buffer: the size at offset 40 and the flags, which end at offset 92.
    // Without a match the file is not called short.
    for (size_t i = 0; i + 92 <= head.size(); ++i) {
        if (std::memcmp(head.data() + i, filePropertiesGuid, 16) != 0)
            continue;
        const uint64_t declared = AV_RL64(head.data() + i + 40);
        const uint32_t flags = AV_RL32(head.data() + i + 88);
        const bool broadcast = (flags & 1) != 0;   // a live capture states no size
        return !broadcast && declared > static_cast<uint64_t>(size);
    }
    return false;
}

// Larger levels are more verbose, so whatever lies above the chosen level is dropped. A custom
// callback has to do this test itself, as the library passes messages on unfiltered. Lines longer
// than 1023 characters are cut.
void logCallback(void*, int level, const char* format, va_list args)
{
    if (level > av_log_get_level())
        return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::fprintf(stderr, "ffmpeg: %s", line);
}

} // namespace

// Owns the library objects, so the destructor releases them whichever step failed before. The swr
// fields remember the input the converter was built for; outLayout is the layout it delivers.
struct FfmpegDecoder::Av
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    int swrFormat = -1;
    int swrRate = 0;
    AVChannelLayout swrLayout{};
    AVChannelLayout outLayout{};
    std::vector<uint8_t*> planes;

    // Also used in the middle of a decoder's life, by close, by failed selections and by
    // restartFromBeginning. The packet, the frame and outLayout therefore survive: the restart
    // builds its new converter from the same outLayout. The free functions accept null and reset
    // the pointers, so a second call does nothing.
    void closeStreams()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        swrFormat = -1;
        swrRate = 0;
    }

    ~Av()
    {
        closeStreams();
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_channel_layout_uninit(&outLayout);
    }
};

// One packet and one frame are reused for the whole decoding; they are unreferenced after use
// instead of being allocated again.
FfmpegDecoder::FfmpegDecoder() : _av(std::make_unique<Av>())
{
    _av->packet = av_packet_alloc();
    _av->frame = av_frame_alloc();
}

FfmpegDecoder::~FfmpegDecoder() = default;

// Level and callback are global to the library, so this applies to the whole process and not to a
// single decoder.
void FfmpegDecoder::setLogLevel(LogLevel level)
{
    av_log_set_callback(logCallback);
    switch (level) {
    case LogLevel::Quiet: av_log_set_level(AV_LOG_QUIET); break;
    case LogLevel::Errors: av_log_set_level(AV_LOG_ERROR); break;
    case LogLevel::Warnings: av_log_set_level(AV_LOG_WARNING); break;
    }
}

// On success the caller owns *out and must close it; on failure *out is null and error says why.
// It touches no member, which lets measureLength open a second, independent handle on the same
// path.
bool FfmpegDecoder::openContainer(const std::string& path, AVFormatContext** out, std::string& error) const
{
    *out = nullptr;
    // The file protocol would open a named pipe and wait for a writer for
    // ever, or read a device: only regular files are handed over.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot open: not a regular file";
        return false;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (!format) {
        error = "out of memory";
        return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
    // "file:" keeps a colon in the path from being read as a protocol name.
    int r = avformat_open_input(&format, ("file:" + path).c_str(), nullptr, &options);
    // The library takes out the options it used and leaves the rest in the dictionary, which must
    // be freed on both outcomes.
    av_dict_free(&options);
    // No close is needed here: avformat_open_input frees the context itself when it fails.
    if (r < 0) {
        error = "cannot open: " + avError(r);
        return false;
    }
    // Headers alone may lack the sample rate or the codec details, so the library reads some
    // packets ahead. It keeps them, and av_read_frame still delivers them later.
    r = avformat_find_stream_info(format, nullptr);
    if (r < 0) {
        avformat_close_input(&format);
        error = "cannot read stream information: " + avError(r);
        return false;
    }
    *out = format;
    return true;
}

// Only lists what the container holds; no codec is opened, and isOpen stays false until
// selectStream succeeds. The entries of _streams keep the container's order, so position i in the
// list is stream index i.
bool FfmpegDecoder::openFile(const std::string& path)
{
    close();
    _path = path;
    if (!openContainer(path, &_av->format, _error))
        return false;
    for (unsigned i = 0; i < _av->format->nb_streams; ++i) {
        const AVStream* st = _av->format->streams[i];
        Stream s;
        s.index = static_cast<int>(i);
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO: s.kind = StreamKind::Audio; break;
        case AVMEDIA_TYPE_VIDEO:
            // Cover art is stored as a video stream with this flag, which tells an MP3 with a
            // picture from a file with real video.
            s.kind = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ? StreamKind::Picture : StreamKind::Video;
            break;
        default: s.kind = StreamKind::Other; break;
        }
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        _streams.push_back(s);
    }
    return true;
}

int FfmpegDecoder::firstAudioStream() const noexcept
{
    for (const Stream& s : _streams)
        if (s.kind == StreamKind::Audio)
            return s.index;
    return -1;
}

// An open container is not enough: a codec and a chosen stream are needed, and a failed selection
// or restart takes both away.
bool FfmpegDecoder::isOpen() const noexcept
{
    return _av->codec != nullptr && _stream >= 0;
}

// _path and _error keep their values; openFile sets the path anew right after calling this.
void FfmpegDecoder::close() noexcept
{
    _av->closeStreams();
    _streams.clear();
    _stream = -1;
    _sampleRate = 0.0;
    _channels = 0;
    _length = 0;
    _bits = 0;
    _bitRate = 0;
    _codec.clear();
    _bufferFrames = _bufferRead = 0;
    _pendingSilence = 0;
    _position = 0;
    _startPts = 0;
    _startPtsKnown = false;
    _firstFrameSize = 0;
    _needSync = _draining = _ended = false;
    _badPackets = 0;
    _seeks = 0;
}

// Sets _error and returns false on failure but frees nothing; both callers then run closeStreams.
// _stream must be set and the container open before the call.
bool FfmpegDecoder::openCodec()
{
    AVStream* st = _av->format->streams[_stream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) {
        _error = std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id);
        return false;
    }
    _av->codec = avcodec_alloc_context3(decoder);
    if (!_av->codec || avcodec_parameters_to_context(_av->codec, st->codecpar) < 0) {
        _error = "cannot set up the decoder";
        return false;
    }
    // Needed for the decoder to trim encoder delay and keep the frames' pts right.
    _av->codec->pkt_timebase = st->time_base;
    _av->codec->thread_count = 1;
    const int r = avcodec_open2(_av->codec, decoder, nullptr);
    if (r < 0) {
        _error = "cannot open the decoder: " + avError(r);
        return false;
    }
    // The demuxer can drop packets of the other streams early, which saves reading pictures or
    // video. decodeNext still checks the index of the packets it gets.
    for (unsigned i = 0; i < _av->format->nb_streams; ++i)
        _av->format->streams[i]->discard = (static_cast<int>(i) == _stream) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return true;
}

// Needs a container opened by openFile. The order of the steps matters: the codec gives rate and
// channels, these give the output layout and the time base for the length, and the test decode at
// the end needs all of them. A failure after the index check also closes the container, so another
// attempt has to begin with openFile.
bool FfmpegDecoder::selectStream(int index)
{
    _error.clear();
    if (!_av->format || index < 0 || index >= static_cast<int>(_streams.size())
        || _streams[static_cast<size_t>(index)].kind != StreamKind::Audio) {
        _error = "no such audio stream";
        return false;
    }
    _stream = index;
    if (!openCodec()) {
        _av->closeStreams();
        _stream = -1;
        return false;
    }
    const AVStream* st = _av->format->streams[_stream];
    _sampleRate = _av->codec->sample_rate;
    _channels = _av->codec->ch_layout.nb_channels;
    _codec = avcodec_get_name(st->codecpar->codec_id);
    // Uses the stream's own rate where it is stated, else the rate of the whole container, else 0.
    _bitRate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : std::max<int64_t>(_av->format->bit_rate, 0);
    const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
    const bool lossy = desc && (desc->props & AV_CODEC_PROP_LOSSY);
    // Lossy codecs have no bit depth of their own, so 16 is reported. For the others the value may
    // be 0 here and is then filled in after the first frame.
    _bits = lossy ? 16 : st->codecpar->bits_per_raw_sample;

    // Returns false so that a caller can write "return refuse(...)". A more exact message already
    // in _error, such as one from measureLength, is kept.
    auto refuse = [this](const std::string& why) {
        if (_error.empty())
            _error = why;
        _av->closeStreams();
        _stream = -1;
        _sampleRate = 0.0;
        _channels = 0;
        _length = 0;
        return false;
    };
    if (_sampleRate <= 0 || _channels <= 0)
        return refuse("no sample rate or channels");

    av_channel_layout_uninit(&_av->outLayout);
    // Some files state a channel count but no speaker order. The library's usual layout for that
    // count is used then, because the converter needs a definite one.
    if (_av->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&_av->outLayout, _channels);
    else
        av_channel_layout_copy(&_av->outLayout, &_av->codec->ch_layout);
    _av->planes.assign(static_cast<size_t>(_channels), nullptr);

    if (!measureLength())
        return refuse("cannot measure the length");
    if (_length <= 0)
        return refuse("the stream is empty");

    // Decode the first frame now: a file that yields no audio is refused here,
    // and its timestamp anchors frame 0 for later seeks.
    const Step first = decodeNext();
    if (first != Step::Frame)
        return refuse(first == Step::End ? "no audio decodes" : "the first frame does not decode");
    // The last resort is the sample format of the frame just decoded, so this must come after
    // decodeNext: 16-bit samples take 2 bytes, giving 8 * 2 = 16.
    if (_bits <= 0)
        _bits = _av->codec->bits_per_raw_sample > 0
            ? _av->codec->bits_per_raw_sample
            : 8 * av_get_bytes_per_sample(static_cast<AVSampleFormat>(_av->swrFormat));
    return true;
}

// Sets _length in frames, or returns false with the reason in _error. First it takes the declared
// duration, then it reads packets without decoding them. With a start trim or no declared duration
// it adds up the whole file; otherwise it seeks to the last seconds and checks that the data gets
// there. Both ways, a file that falls short by more than the tolerance is refused, except for FLAC
// data in its own container, which is shortened.
bool FfmpegDecoder::measureLength()
{
    const AVStream* st = _av->format->streams[_stream];
    const AVRational frameBase{1, static_cast<int>(_sampleRate)};
    const bool fromBitrate = _av->format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;

    int64_t declared = -1;
    // Converts from the stream's time base to frames: 180000 units of 1/1000 s at 44100 Hz are
    // 7938000 frames. A duration that was estimated from the bit rate is not used, so declared
    // stays -1 and the packets are counted.
    if (!fromBitrate && st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        declared = av_rescale_q(st->duration, st->time_base, frameBase);
    else if (!fromBitrate && _av->format->duration > 0)
        declared = av_rescale_q(_av->format->duration, AV_TIME_BASE_Q, frameBase);

    // Packets are read from a second handle on the file, so the decoding
    // handle still stands at the very start of the stream.
    AVFormatContext* probe = nullptr;
    std::string error;
    if (!openContainer(_path, &probe, error)) {
        _error = error;
        return false;
    }
    for (unsigned i = 0; i < probe->nb_streams; ++i)
        probe->streams[i]->discard = (static_cast<int>(i) == _stream) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVPacket* packet = av_packet_alloc();
    // Half a second, so 22050 frames at 44100 Hz.
    const int64_t tolerance = static_cast<int64_t>(_sampleRate / 2);

    struct Scan
    {
        int64_t packets = 0, durations = 0, skipStart = 0, skipEnd = 0, end = INT64_MIN, longest = 0;
        bool durationsKnown = true;
    } scan;
    // Adds to scan from wherever probe stands. With firstOnly it stops after one packet of the
    // chosen stream, and a later full call continues with the second packet, so nothing is counted
    // twice. A read error ends the loop like the end of the file.
    auto readAll = [&](bool firstOnly) {
        while (av_read_frame(probe, packet) >= 0) {
            if (packet->stream_index != _stream) {
                av_packet_unref(packet);
                continue;
            }
            ++scan.packets;
            if (packet->duration > 0) {
                scan.durations += packet->duration;
                scan.longest = std::max(scan.longest, packet->duration);
            } else
                scan.durationsKnown = false;
            size_t size = 0;
            // This side data begins with two little-endian 32-bit counts of samples: those to drop
            // at the start and those to drop at the end. Shorter data is ignored.
            if (const uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size); side && size >= 8) {
                scan.skipStart += AV_RL32(side);
                scan.skipEnd += AV_RL32(side + 4);
            }
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (pts != AV_NOPTS_VALUE)
                scan.end = std::max(scan.end, pts + std::max<int64_t>(packet->duration, 0));
            av_packet_unref(packet);
            if (firstOnly)
                return;
        }
    };

    bool ok = true;
    if (std::strcmp(probe->iformat->name, "asf") == 0 && asfShorterThanDeclared(_path)) {
        _error = "truncated: the file is shorter than its header states";
        ok = false;
    }
    if (ok)
        readAll(true);
    // A start trim (encoder delay signalled by the container) means the
    // declared duration still counts delay and padding: only the packets
    // themselves give the exact count, as does a file that declares nothing.
    if (ok && (scan.skipStart > 0 || declared < 0)) {
        readAll(false);
        // The raw count still includes the trimmed samples. With 100 packets of 1152 frames, 1105
        // to drop at the start and 575 at the end, raw is 115200 and the length 115200 - 1680 =
        // 113520.
        int64_t raw = av_rescale_q(scan.durations, st->time_base, frameBase);
        const int64_t trims = scan.skipStart + scan.skipEnd;
        if (scan.packets == 0) {
            _error = "no audio packets";
            ok = false;
        } else if (declared >= 0 && raw < declared - tolerance && scan.durationsKnown) {
            _error = "truncated: the header declares " + std::to_string(declared) + " frames, the data holds "
                + std::to_string(raw);
            ok = false;
        } else if (scan.durationsKnown) {
            // The sum is exact only if no packet lacked a duration. Otherwise the declared length
            // is next in line, then the distance from the start time to the latest packet end.
            _length = raw - trims;
        } else if (declared >= 0) {
            _length = declared;
        } else if (scan.end != INT64_MIN) {
            _length = av_rescale_q(scan.end - start, st->time_base, frameBase);
        } else {
            _error = "the stream has no timing";
            ok = false;
        }
    } else if (ok) {
        // Check that the data reaches the declared end: read from a little
        // before it to the end of the file.
        const int64_t from = start + av_rescale_q(std::max<int64_t>(declared - 3 * static_cast<int64_t>(_sampleRate), 0),
                                                  frameBase, st->time_base);
        // The target is three seconds before the declared end, or the start for shorter files. If
        // the seek fails, the scan goes from the beginning, which takes longer but answers the
        // same question.
        if (av_seek_frame(probe, _stream, from, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(probe, _stream, start, AVSEEK_FLAG_BACKWARD);
        // Forgets the packet from the first look; its values must not mix with those read near the
        // end.
        scan = Scan{};
        readAll(false);
        // No timestamp at all gives 0, which falls into the truncated case for files longer than
        // the tolerance and keeps FLAC from getting a length of 0.
        const int64_t reached = scan.end == INT64_MIN ? 0 : av_rescale_q(scan.end - start, st->time_base, frameBase);
        if (reached < declared - tolerance && reached > 0 && std::strcmp(probe->iformat->name, "flac") == 0) {
            // FLAC frames stand alone and carry their own position: a cut
            // file (an interrupted copy or download) plays what it holds.
            _length = reached;
        } else if (reached < declared - tolerance) {
            _error = "truncated: the header declares " + std::to_string(declared) + " frames, the data reaches "
                + std::to_string(reached);
            ok = false;
        } else if (std::strcmp(probe->iformat->name, "ogg") == 0 && !oggEndsWithEndOfStream(_path)) {
            _error = "truncated: the stream has no end page";
            ok = false;
        } else {
            _length = declared;
        }
    }
    // No codec's packet holds more than a few seconds of audio. One that
    // claims more carries a length that its data cannot support (the end
    // page of an Ogg stream may state any granule position): such a file is
    // taken as truncated, rather than decoded as hours of silence.
    if (ok) {
        const int64_t longest = av_rescale_q(scan.longest, st->time_base, frameBase);
        if (longest > kMaxPacketSeconds * static_cast<int64_t>(_sampleRate)) {
            _error = "truncated: a packet claims " + std::to_string(longest) + " frames, more than its data holds";
            ok = false;
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&probe);
    return ok;
}

// Counts from the first decoded frame, not from time 0. With _startPts 1000, a time base of 1/1000
// and 48000 Hz, pts 1500 is frame 24000. The rounding flag passes the extreme values through
// unchanged.
int64_t FfmpegDecoder::ptsToFrame(int64_t pts) const
{
    const AVStream* st = _av->format->streams[_stream];
    return av_rescale_q_rnd(pts - _startPts, st->time_base, AVRational{1, static_cast<int>(_sampleRate)},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Turns the decoded frame into 32-bit samples at the selected rate and layout, and replaces the
// buffer's contents. The caller must have used up the buffer before, since what is left in it is
// lost.
bool FfmpegDecoder::convertFrame()
{
    AVFrame* frame = _av->frame;
    // The converter is kept until format, rate or layout of the incoming frames changes, which may
    // happen in the middle of a stream. The output side stays the same, so positions and channel
    // count hold.
    if (!_av->swr || frame->format != _av->swrFormat || frame->sample_rate != _av->swrRate
        || av_channel_layout_compare(&frame->ch_layout, &_av->swrLayout) != 0) {
        AVChannelLayout in{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : _channels);
        else
            av_channel_layout_copy(&in, &frame->ch_layout);
        swr_free(&_av->swr);
        const int r = swr_alloc_set_opts2(&_av->swr, &_av->outLayout, AV_SAMPLE_FMT_S32P, static_cast<int>(_sampleRate),
                                          &in, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (r < 0 || swr_init(_av->swr) < 0) {
            swr_free(&_av->swr);
            _error = "cannot convert the decoded samples";
            return false;
        }
        _av->swrFormat = frame->format;
        _av->swrRate = frame->sample_rate;
        av_channel_layout_uninit(&_av->swrLayout);
        // Remembers the layout as the frame had it, not the substitute in "in", so that the next
        // frame of the same kind compares equal and the converter is kept.
        av_channel_layout_copy(&_av->swrLayout, &frame->ch_layout);
    }
    // This is an upper bound; the true count comes back from swr_convert and may be smaller.
    const int needed = swr_get_out_samples(_av->swr, frame->nb_samples);
    if (needed > _capacity) {
        // Grows only when a larger codec frame than any before arrives.
        _capacity = std::max(needed, 4096);
        _buffer.assign(static_cast<size_t>(_capacity) * static_cast<size_t>(_channels), 0);
    }
    for (int c = 0; c < _channels; ++c)
        _av->planes[static_cast<size_t>(c)] = reinterpret_cast<uint8_t*>(_buffer.data() + static_cast<size_t>(c) * _capacity);
    const int got = swr_convert(_av->swr, _av->planes.data(), _capacity,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got < 0) {
        _error = "cannot convert the decoded samples";
        return false;
    }
    _bufferFrames = got;
    _bufferRead = 0;
    return true;
}

// Fills the buffer with the next piece of audio. It asks the decoder for a frame first and feeds a
// packet only when the decoder wants more, since one packet may give several frames or none. On
// Frame the buffer is not empty and _position is the number of its first sample, except that a
// hole in front is announced in _pendingSilence. End is final until resetStream or a reopening.
FfmpegDecoder::Step FfmpegDecoder::decodeNext()
{
    AVCodecContext* codec = _av->codec;
    for (;;) {
        int r = avcodec_receive_frame(codec, _av->frame);
        if (r == 0) {
            // Taken before the frame is unreferenced below, which clears its fields.
            const int64_t pts = _av->frame->best_effort_timestamp;
            const bool converted = convertFrame();
            av_frame_unref(_av->frame);
            if (!converted)
                return Step::Failed;
            _badPackets = 0;
            // The converter may give nothing for a very short frame; the loop goes on so that
            // callers do not see an empty buffer.
            if (_bufferFrames == 0)
                continue;
            if (!_startPtsKnown) {
                // The first frame defines frame 0, whatever its timestamp; without one, 0 is
                // assumed.
                _startPts = pts != AV_NOPTS_VALUE ? pts : 0;
                _startPtsKnown = true;
                _position = 0;
                _firstFrameSize = _bufferFrames;
            } else if (_needSync) {
                if (pts == AV_NOPTS_VALUE) {
                    _error = "no timestamps to seek by";
                    return Step::Failed;
                }
                _position = ptsToFrame(pts);
                // Containers that count in milliseconds place a frame only to
                // within a few dozen samples; codecs with frames of one fixed
                // size put every frame on a multiple of that size.
                const AVRational tb = _av->format->streams[_stream]->time_base;
                const bool coarse = static_cast<double>(tb.num) / tb.den > 1.0 / _sampleRate;
                // Adding half a frame before the division rounds to the nearest multiple. With
                // frames of 1152, a timestamp that gives 11510 becomes (11510 + 576) / 1152 = 10,
                // so 11520. Frames of another size are left as computed.
                if (coarse && _firstFrameSize > 0 && _bufferFrames == _firstFrameSize)
                    _position = (_position + _firstFrameSize / 2) / _firstFrameSize * _firstFrameSize;
            } else if (pts != AV_NOPTS_VALUE) {
                // A packet the decoder dropped leaves a hole in the timeline;
                // fill it with silence so later audio keeps its place.
                const int64_t gap = ptsToFrame(pts) - _position;
                // Small differences are timestamp jitter and are ignored. After 4608 frames, a pts
                // that maps to 6912 leaves a gap of 2304, above the limit of 576 for a frame of
                // 1152, so 2304 frames of silence come first. Jumps of 30 seconds or more are not
                // filled. _position stays put here; the consumers advance it.
                if (gap > std::max(_bufferFrames / 2, 64) && gap < static_cast<int64_t>(30 * _sampleRate))
                    _pendingSilence = gap;
            }
            _needSync = false;
            return Step::Frame;
        }
        if (r == AVERROR_EOF) {
            _ended = true;
            return Step::End;
        }
        if (r != AVERROR(EAGAIN)) {
            // Receiving and sending share this counter, and a good frame sets it back to 0, so
            // only an unbroken run of errors ends the decoding.
            if (++_badPackets > kMaxBadPackets) {
                _error = "the stream does not decode: " + avError(r);
                return Step::Failed;
            }
            continue;
        }
        if (_draining) {
            _ended = true;
            return Step::End;
        }
        r = av_read_frame(_av->format, _av->packet);
        if (r < 0) {
            if (r == AVERROR_EOF || (_av->format->pb && avio_feof(_av->format->pb))) {
                // An empty packet tells the decoder that the input is over. It still holds some
                // frames, so the loop goes back to collect them until it reports the end.
                avcodec_send_packet(codec, nullptr);
                _draining = true;
                continue;
            }
            if (r == AVERROR(EAGAIN))
                continue;
            _error = "read error: " + avError(r);
            return Step::Failed;
        }
        if (_av->packet->stream_index != _stream) {
            av_packet_unref(_av->packet);
            continue;
        }
        r = avcodec_send_packet(codec, _av->packet);
        av_packet_unref(_av->packet);
        if (r < 0 && r != AVERROR(EAGAIN) && ++_badPackets > kMaxBadPackets) {
            _error = "the stream does not decode: " + avError(r);
            return Step::Failed;
        }
    }
}

// Must follow a seek in the container: without the flush the decoder would mix old history into
// the new place. _position, _needSync and the timestamp anchor are left to the caller.
void FfmpegDecoder::resetStream()
{
    avcodec_flush_buffers(_av->codec);
    _bufferFrames = _bufferRead = 0;
    _pendingSilence = 0;
    _draining = _ended = false;
    _badPackets = 0;
}

bool FfmpegDecoder::restartFromBeginning()
{
    // Reopening gives exactly the frames a fresh open gives, encoder-delay
    // trimming included, which a seek to the first packet does not promise.
    const int64_t startPts = _startPts;
    // Kept in locals because the failure paths clear _stream and the reopened file must be
    // compared with what was selected before.
    const int stream = _stream;
    const double rate = _sampleRate;
    _av->closeStreams();
    std::string error;
    if (!openContainer(_path, &_av->format, error) || stream >= static_cast<int>(_av->format->nb_streams)) {
        _error = error.empty() ? "the file changed" : error;
        _stream = -1;
        return false;
    }
    _stream = stream;
    // Another sample rate means that the file was replaced; the measured length and the frame
    // numbers would no longer fit.
    if (!openCodec() || _av->codec->sample_rate != static_cast<int>(rate)) {
        _av->closeStreams();
        _stream = -1;
        return false;
    }
    resetStream();
    _startPts = startPts;
    _startPtsKnown = false;   // the first frame is frame 0 again
    _needSync = false;
    _position = 0;
    const Step first = decodeNext();
    // decodeNext has just set the anchor anew from the first frame. The old value is put back so
    // that later seeks count from the same origin as before.
    _startPts = startPts;
    _startPtsKnown = true;
    if (first == Step::End) {
        _position = 0;
        return true;
    }
    return first == Step::Frame;
}

// Leaves _position at target, or at the end of the data if that comes first. It tries starts 0.2,
// 2 and 20 seconds early, and reopens the file when none of them works.
bool FfmpegDecoder::seekTo(int64_t target)
{
    ++_seeks;
    const AVStream* st = _av->format->streams[_stream];
    const AVRational frameBase{1, static_cast<int>(_sampleRate)};
    // Start decoding a little before the target: decoders need a few frames
    // of history (bit reservoir, overlap) before their output is right.
    const int64_t prerolls[] = {static_cast<int64_t>(_sampleRate / 5), static_cast<int64_t>(_sampleRate * 2),
                                static_cast<int64_t>(_sampleRate * 20)};
    for (const int64_t preroll : prerolls) {
        // At 44100 Hz and target 100000 the first start is 91180 and the second 11800. The third
        // would be negative, and then reading from the beginning is the better way.
        const int64_t from = target - preroll;
        if (from <= 0)
            break;
        const int64_t ts = _startPts + av_rescale_q(from, frameBase, st->time_base);
        if (av_seek_frame(_av->format, _stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        resetStream();
        _needSync = true;
        const Step step = decodeNext();
        // A container may land too late. Skipping works forward only, so a frame past the target
        // leads to the next, longer preroll.
        if (step == Step::Frame && _position <= target)
            return skipTo(target);
        if (step == Step::Failed)
            break;
    }
    if (!restartFromBeginning())
        return false;
    return skipTo(target);
}

// Discards audio up to target, silence before buffer, as read would deliver it. True also when the
// stream ends first, so a caller has to compare _position with its target; false means a decoding
// error.
bool FfmpegDecoder::skipTo(int64_t target)
{
    while (_position < target) {
        if (_pendingSilence > 0) {
            const int64_t take = std::min(_pendingSilence, target - _position);
            _pendingSilence -= take;
            _position += take;
            continue;
        }
        if (_bufferRead == _bufferFrames) {
            if (_ended)
                return true;
            const Step step = decodeNext();
            if (step == Step::End)
                return true;
            if (step == Step::Failed)
                return false;
            continue;
        }
        // Stops inside a buffered frame if need be; the rest of it stays for the next read.
        const int64_t take = std::min<int64_t>(_bufferFrames - _bufferRead, target - _position);
        _bufferRead += static_cast<int>(take);
        _position += take;
    }
    return true;
}

void FfmpegDecoder::zero(int32_t* const* dest, int numDest, int offset, int count) const
{
    if (count <= 0)
        return;
    for (int c = 0; c < numDest; ++c)
        if (dest[c])
            std::memset(dest[c] + offset, 0, sizeof(int32_t) * static_cast<size_t>(count));
}

// Fills numFrames samples per channel from startFrame on, where null channels are skipped. Places
// before frame 0, past the length or after an error become silence, so the buffers are fully
// written even when the result is false. Reads that follow on from each other need no seek,
// because _position already stands at the next frame.
bool FfmpegDecoder::read(int64_t startFrame, int32_t* const* dest, int numDest, int numFrames)
{
    if (numFrames <= 0 || numDest <= 0)
        return true;
    if (!isOpen()) {
        zero(dest, numDest, 0, numFrames);
        return false;
    }
    // Channels the file does not have stay silent.
    for (int c = _channels; c < numDest; ++c)
        if (dest[c])
            std::memset(dest[c], 0, sizeof(int32_t) * static_cast<size_t>(numFrames));
    const int fileDest = std::min(numDest, _channels);

    int offset = 0;
    int64_t frame = startFrame;
    if (frame < 0) {
        // A start of -100 with 512 frames gives 100 silent ones and goes on with frame 0 at offset
        // 100. If the whole request lies before 0, nothing remains to be decoded.
        const int silence = static_cast<int>(std::min<int64_t>(numFrames, -frame));
        zero(dest, fileDest, 0, silence);
        offset = silence;
        frame += silence;
    }
    // With a length of 1000, a start of 900 and 512 frames wanted, 100 are in range and the last
    // 412 are left to the zero call at the end. Past the length, the clamp gives 0.
    const int inRange = static_cast<int>(std::clamp<int64_t>(_length - frame, 0, numFrames - offset));
    const int stop = offset + inRange;
    bool ok = true;

    // Once the data has ended, a request further on is not worth a seek: it would find the same
    // end each time. A request further back still seeks.
    if (inRange > 0 && frame != _position && !(_ended && frame > _position)) {
        const int64_t forwardLimit = static_cast<int64_t>(2 * _sampleRate);
        // Up to two seconds ahead, decoding and discarding is used instead of a seek. It stays
        // exact without any timestamp; a seek has to trust one.
        if (frame > _position && frame - _position <= forwardLimit)
            ok = skipTo(frame);
        else
            ok = seekTo(frame);
    }
    // skipTo may have met the end of the data without reaching frame. What follows is silence, not
    // an error.
    if (ok && inRange > 0 && !(_ended && frame > _position)) {
        while (offset < stop) {
            // Comes before the buffer because the buffered frame lies behind the hole. The silence
            // may be longer than this request; the rest waits for the next one.
            if (_pendingSilence > 0) {
                const int take = static_cast<int>(std::min<int64_t>(_pendingSilence, stop - offset));
                zero(dest, fileDest, offset, take);
                _pendingSilence -= take;
                _position += take;
                offset += take;
                continue;
            }
            if (_bufferRead == _bufferFrames) {
                if (_ended)
                    break;
                const Step step = decodeNext();
                if (step == Step::End)
                    break;
                if (step == Step::Failed) {
                    ok = false;
                    break;
                }
                continue;
            }
            const int take = std::min(_bufferFrames - _bufferRead, stop - offset);
            for (int c = 0; c < fileDest; ++c)
                if (dest[c])
                    std::memcpy(dest[c] + offset, _buffer.data() + static_cast<size_t>(c) * _capacity + _bufferRead,
                                sizeof(int32_t) * static_cast<size_t>(take));
            // The three counters move together. If _position lost step with _bufferRead, later
            // reads would deliver shifted audio or seek without need.
            _bufferRead += take;
            _position += take;
            offset += take;
        }
    }
    // Covers the part past the length as well as what an early end or a failure left open. Nothing
    // happens when the request was filled.
    zero(dest, fileDest, offset, numFrames - offset);
    return ok;
}
