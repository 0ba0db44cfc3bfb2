/*
 * Turns planar 32-bit samples into an encoded, muxed file. Samples collect in a staging buffer
 * until one codec frame is full; that block is then converted to the encoder's sample format,
 * encoded, and its finished packets go to the muxer. The failure flag is sticky: after a failure
 * no more audio is accepted, yet finishing still completes and closes a file whose header was
 * written. Opening must succeed before writing, and finishing comes last because it empties both
 * the staging buffer and the encoder.
 */
#include "platform/FfmpegEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

struct FfmpegEncoder::Av
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    // Owned by format and released with it, so the destructor does not free it.
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* swr = nullptr;
    // Set only after the header succeeds; the trailer may be written only then.
    bool headerWritten = false;

    // Also runs on a half-built set after a failed open, where some pointers are still null. The
    // file handle must be closed before the format context goes, since freeing the context does
    // not close it.
    ~Av()
    {
        if (format && format->pb && !(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
    }
};

FfmpegEncoder::FfmpegEncoder() = default;
FfmpegEncoder::~FfmpegEncoder() = default;

// Stays true after a failure, which is why write tests _failed as well.
bool FfmpegEncoder::isOpen() const noexcept
{
    return _av && _av->headerWritten && !_finished;
}

// Keeps the first message, since later failures are often consequences of it. Only a negative code
// adds FFmpeg's text; a zero or positive one leaves the message as given.
void FfmpegEncoder::fail(const std::string& what, int code)
{
    _failed = true;
    if (_error.empty()) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        if (code < 0)
            av_strerror(code, text, sizeof text);
        _error = code < 0 ? what + ": " + text : what;
    }
}

namespace {

// The outer loop walks our preference, so it beats the order in the encoder's own list. With 24
// bits and an encoder offering S16 and S32, S32 wins; with 16 bits, S16 does. An encoder offering
// only FLTP gets FLTP either way.
AVSampleFormat chooseFormat(const AVCodec* encoder, int bits)
{
    const AVSampleFormat wideFirst[] = {AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT,
                                        AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16};
    const AVSampleFormat narrowFirst[] = {AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT,
                                          AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32};
    const AVSampleFormat* order = bits > 16 ? wideFirst : narrowFirst;
    if (!encoder->sample_fmts)
        return order[0];
    for (int i = 0; i < 6; ++i)
        for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == order[i])
                return *f;
    return encoder->sample_fmts[0];
}

} // namespace

// Replacing _av first releases whatever an earlier open held. Each failing return leaves
// headerWritten false, so the object does not count as open.
bool FfmpegEncoder::open(const std::string& path, const Settings& settings)
{
    _av = std::make_unique<Av>();
    _settings = settings;
    _error.clear();
    _failed = _finished = false;
    _frames = _pts = 0;
    _staged = 0;

    const AVCodec* encoder = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (!encoder || encoder->type != AVMEDIA_TYPE_AUDIO) {
        fail("no audio encoder " + settings.codec, 0);
        return false;
    }
    if (settings.channels <= 0 || settings.sampleRate <= 0) {
        fail("bad channel count or sample rate", 0);
        return false;
    }
    int r = avformat_alloc_output_context2(&_av->format, nullptr,
                                           settings.container.empty() ? nullptr : settings.container.c_str(),
                                           path.c_str());
    if (r < 0 || !_av->format) {
        fail("no container for " + path, r);
        return false;
    }
    AVCodecContext* c = _av->codec = avcodec_alloc_context3(encoder);
    c->sample_rate = settings.sampleRate;
    av_channel_layout_default(&c->ch_layout, settings.channels);
    c->sample_fmt = chooseFormat(encoder, settings.bitsPerSample);
    // S32 is only the carrier: 24-bit audio is declared as 24 significant bits, while a setting of
    // 16 or less declares all 32.
    if (c->sample_fmt == AV_SAMPLE_FMT_S32 || c->sample_fmt == AV_SAMPLE_FMT_S32P)
        c->bits_per_raw_sample = settings.bitsPerSample > 16 ? settings.bitsPerSample : 32;
    if (settings.bitRate > 0)
        c->bit_rate = settings.bitRate;
    // One tick is one sample frame, so _pts can simply count frames.
    c->time_base = AVRational{1, settings.sampleRate};
    // Such containers keep the codec's setup data in their own header; the flag has to be set
    // before the encoder is opened.
    if (_av->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(c, encoder, nullptr)) < 0) {
        fail("cannot open encoder " + settings.codec, r);
        return false;
    }
    _av->stream = avformat_new_stream(_av->format, nullptr);
    if (!_av->stream || avcodec_parameters_from_context(_av->stream->codecpar, c) < 0) {
        fail("cannot add the audio stream", 0);
        return false;
    }
    _av->stream->time_base = c->time_base;

    // Input and output share layout and rate, so only the sample format changes and no samples are
    // held back. encodeStaged relies on getting as many frames out as it puts in.
    if ((r = swr_alloc_set_opts2(&_av->swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout,
                                 AV_SAMPLE_FMT_S32P, c->sample_rate, 0, nullptr)) < 0
        || (r = swr_init(_av->swr)) < 0) {
        fail("cannot set up the sample conversion", r);
        return false;
    }
    // frame_size is known only once the encoder is open. Encoders without a fixed size get blocks
    // of 4096 frames.
    const bool variable = (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0;
    _frameSize = variable ? 4096 : c->frame_size;
    _staging.assign(static_cast<size_t>(_frameSize) * static_cast<size_t>(settings.channels), 0);

    _av->frame = av_frame_alloc();
    _av->packet = av_packet_alloc();
    _av->frame->format = c->sample_fmt;
    _av->frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&_av->frame->ch_layout, &c->ch_layout);
    // Format, layout and size must be set before the buffer is allocated, because they determine
    // how much memory it gets.
    _av->frame->nb_samples = _frameSize;
    if ((r = av_frame_get_buffer(_av->frame, 0)) < 0) {
        fail("out of memory", r);
        return false;
    }
    // The "file:" prefix keeps a path containing a colon from being taken for another protocol.
    // Formats flagged NOFILE do their own output and get no handle.
    if (!(_av->format->oformat->flags & AVFMT_NOFILE)
        && (r = avio_open(&_av->format->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE)) < 0) {
        fail("cannot create " + path, r);
        return false;
    }
    if ((r = avformat_write_header(_av->format, nullptr)) < 0) {
        fail("cannot write the file header", r);
        return false;
    }
    _av->headerWritten = true;
    return true;
}

// Takes packets until the encoder wants more input (EAGAIN) or is fully flushed (EOF); both are
// normal ends. One frame sent may yield no packet or several.
bool FfmpegEncoder::drainPackets()
{
    for (;;) {
        int r = avcodec_receive_packet(_av->codec, _av->packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            fail("encoding failed", r);
            return false;
        }
        // The muxer may have changed the stream's time base while writing the header. With a
        // 1/1000 base and 44100 Hz, a timestamp of 44100 becomes 1000.
        av_packet_rescale_ts(_av->packet, _av->codec->time_base, _av->stream->time_base);
        _av->packet->stream_index = _av->stream->index;
        r = av_interleaved_write_frame(_av->format, _av->packet);
        if (r < 0) {
            fail("writing failed", r);
            return false;
        }
    }
}

bool FfmpegEncoder::encodeStaged(int frames)
{
    // The encoder may still hold a reference to the previous frame's data; this gives the frame a
    // fresh buffer in that case instead of overwriting it.
    int r = av_frame_make_writable(_av->frame);
    if (r < 0) {
        fail("out of memory", r);
        return false;
    }
    const uint8_t* in[64] = {};
    // Planes lie _frameSize values apart even when fewer frames are staged.
    for (int c = 0; c < _settings.channels && c < 64; ++c)
        in[c] = reinterpret_cast<const uint8_t*>(_staging.data() + static_cast<size_t>(c) * _frameSize);
    _av->frame->nb_samples = frames;
    r = swr_convert(_av->swr, _av->frame->data, frames, in, frames);
    if (r != frames) {
        fail("sample conversion failed", r);
        return false;
    }
    // Timestamps run on without gaps: blocks of 1024 get 0, 1024, 2048.
    _av->frame->pts = _pts;
    _pts += frames;
    if ((r = avcodec_send_frame(_av->codec, _av->frame)) < 0) {
        fail("encoding failed", r);
        return false;
    }
    return drainPackets();
}

// Splits input of arbitrary length into codec frames. With a frame size of 1024, 2500 frames
// encode two blocks and leave 452 staged for the next call or for finish.
bool FfmpegEncoder::write(const int32_t* const* planes, int numFrames)
{
    if (!isOpen() || _failed)
        return false;
    int done = 0;
    while (done < numFrames) {
        const int take = std::min(_frameSize - _staged, numFrames - done);
        for (int c = 0; c < _settings.channels; ++c) {
            int32_t* to = _staging.data() + static_cast<size_t>(c) * _frameSize + _staged;
            if (planes[c])
                std::memcpy(to, planes[c] + done, sizeof(int32_t) * static_cast<size_t>(take));
            else
                std::memset(to, 0, sizeof(int32_t) * static_cast<size_t>(take));
        }
        _staged += take;
        done += take;
        // Counts frames as they are accepted, before they are encoded; padding added by finish is
        // not included.
        _frames += take;
        if (_staged == _frameSize) {
            _staged = 0;
            if (!encodeStaged(_frameSize))
                return false;
        }
    }
    return true;
}

// Works once per open; a second call returns false. Results of the inner steps are not checked
// here because each failure sets _failed, which decides the answer.
bool FfmpegEncoder::finish()
{
    if (!_av || !_av->headerWritten || _finished)
        return false;
    _finished = true;
    if (!_failed && _staged > 0) {
        int frames = _staged;
        const bool shortLastFrame = (_av->codec->codec->capabilities
                                     & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
        // An encoder that needs full frames gets the rest as silence: 452 staged frames of 1024
        // are followed by 572 zeros.
        if (!shortLastFrame) {
            for (int c = 0; c < _settings.channels; ++c)
                std::memset(_staging.data() + static_cast<size_t>(c) * _frameSize + _staged, 0,
                            sizeof(int32_t) * static_cast<size_t>(_frameSize - _staged));
            frames = _frameSize;
        }
        encodeStaged(frames);
        _staged = 0;
    }
    if (!_failed) {
        // A null frame starts the flush, after which the encoder hands out the packets it delayed.
        const int r = avcodec_send_frame(_av->codec, nullptr);
        if (r < 0)
            fail("flushing the encoder failed", r);
        else
            drainPackets();
    }
    int r = av_write_trailer(_av->format);
    if (r < 0)
        fail("cannot complete the file", r);
    // The trailer goes through this handle, so closing comes after it. Output is buffered, so a
    // write error may show only in the handle's error field or at the close. avio_closep nulls the
    // pointer, which keeps the destructor from closing it again.
    if (_av->format->pb && !(_av->format->oformat->flags & AVFMT_NOFILE)) {
        if (_av->format->pb->error < 0)
            fail("write error", _av->format->pb->error);
        r = avio_closep(&_av->format->pb);
        if (r < 0)
            fail("cannot close the file", r);
    }
    return !_failed;
}
