/*
 * Makes the audio files the media tests read, and measures what readers return from them. Sine
 * tones from sine() go through encode() into one file per format, which file() keeps for the whole
 * process; the copy functions derive shortened or renamed variants from them. Files with a video
 * stream and FLAC files of a chosen bit depth are written directly with the FFmpeg libraries and
 * libFLAC. On the reading side, readAll() collects samples as 32-bit values, and frequency() and
 * levelDb() reduce them to numbers a test can compare. Everything is written below the one
 * directory of tempDir().
 */
#include "AudioFixtures.h"

#include "media/AudioReaderFactory.h"
#include "platform/FfmpegEncoder.h"

#include <FLAC/stream_encoder.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

namespace fixtures {

// The list is built once and lives until the process ends, so the references that format() returns
// into it stay valid.
const std::vector<Format>& allFormats()
{
    static const std::vector<Format> formats = {
        {"FLAC16", ".flac", "flac", 16, 0, true, 4608, "FMOD FILE"},
        {"FLAC24", ".flac", "flac", 24, 0, true, 4608, "FMOD FILE"},
        {"WAV16", ".wav", "pcm_s16le", 16, 0, true, 1, "WAV file"},
        {"WAV24", ".wav", "pcm_s24le", 24, 0, true, 1, "WAV file"},
        {"AIFF16", ".aiff", "pcm_s16be", 16, 0, true, 1, "AIFF file"},
        {"AIFF24", ".aiff", "pcm_s24be", 24, 0, true, 1, "AIFF file"},
        {"MP3", ".mp3", "libmp3lame", 16, 192000, false, 1152, "FMOD FILE"},
        {"OGG", ".ogg", "libvorbis", 16, 0, false, 2048, "FMOD FILE"},
        {"M4A", ".m4a", "aac", 16, 0, false, 1024, "WMF File"},
        {"WMA", ".wma", "wmav2", 16, 192000, false, 2048, "WMA FILE"},
    };
    return formats;
}

const Format& format(const std::string& name)
{
    for (const Format& f : allFormats())
        if (name == f.name)
            return f;
    // An unknown name throws, so a misspelt format stops the test and does not quietly pick
    // another one.
    throw std::runtime_error("no fixture format " + name);
}

// The directory is made at the first call, shared by the whole test process and deleted when it
// exits. Two files with the same name therefore overwrite each other.
std::string tempDir()
{
    static QTemporaryDir dir(QDir::tempPath() + "/vesklin-media-XXXXXX");
    return dir.path().toStdString();
}

std::vector<int32_t> sine(double hz, int frames, int bits)
{
    std::vector<int32_t> out(static_cast<size_t>(frames));
    // The largest positive value at this depth, 32767 for 16 bits. Samples are rounded at the
    // target depth first and only then moved to the top of the 32 bits, so a lossless format can
    // give them back exactly.
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    for (int i = 0; i < frames; ++i) {
        const double v = std::round(kAmplitude * full * std::sin(2.0 * M_PI * hz * i / kRate));
        out[static_cast<size_t>(i)] = leftJustify(static_cast<int32_t>(v), bits);
    }
    return out;
}

// Takes one pointer per channel. At least one channel is needed, and all must be as long as the
// first, whose size sets the number of frames.
bool encode(const std::string& path, const Format& f, const std::vector<const std::vector<int32_t>*>& channels)
{
    FfmpegEncoder encoder;
    FfmpegEncoder::Settings s;
    s.codec = f.codec;
    s.sampleRate = kRate;
    s.channels = static_cast<int>(channels.size());
    s.bitRate = f.bitRate;
    s.bitsPerSample = f.bits;
    if (!encoder.open(path, s))
        return false;
    const int frames = static_cast<int>(channels[0]->size());
    // The samples go in as pieces of at most 1000 frames; 2500 frames would become 1000, 1000 and
    // 500.
    for (int at = 0; at < frames; at += 1000) {
        const int n = std::min(1000, frames - at);
        std::vector<const int32_t*> planes;
        for (const auto* c : channels)
            planes.push_back(c->data() + at);
        if (!encoder.write(planes.data(), n))
            return false;
    }
    return encoder.finish();
}

// Encodes a format at its first use and returns the same path from then on. Tests share this file,
// so one that wants to change it should work on a copy from copyOf().
std::string file(const Format& f)
{
    static std::map<std::string, std::string> written;
    const auto it = written.find(f.name);
    if (it != written.end())
        return it->second;
    const std::string path = tempDir() + "/" + f.name + f.extension;
    const auto left = sine(kLeftHz, kFrames, f.bits);
    const auto right = sine(kRightHz, kFrames, f.bits);
    if (!encode(path, f, {&left, &right}))
        throw std::runtime_error(std::string("cannot encode fixture ") + f.name);
    // Noted only once encoding has worked, so a failed attempt is not handed out later as a
    // finished file.
    written[f.name] = path;
    return path;
}

namespace {

// Opens an encoder set up by configure and adds its stream to out.
template <class Configure>
bool addStream(AVFormatContext* out, const char* codecName, Configure configure, AVCodecContext** ctx,
               AVStream** stream)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (!codec)
        return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    *ctx = c; // freed by the caller, also when opening fails
    configure(c);
    // Some containers keep the codec's setup data once in the file header and not in the stream.
    // The encoder has to know this before it is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0)
        return false;
    *stream = avformat_new_stream(out, nullptr);
    // Done after opening, because the encoder fills in its setup data and final parameters only
    // then.
    avcodec_parameters_from_context((*stream)->codecpar, c);
    (*stream)->time_base = c->time_base;
    return true;
}

bool addVideo(AVFormatContext* out, const char* codecName, AVCodecContext** ctx, AVStream** stream)
{
    return addStream(out, codecName, [](AVCodecContext* c) {
        c->width = 64;
        c->height = 48;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 10};
    }, ctx, stream);
}

bool addAudio(AVFormatContext* out, const char* codecName, AVCodecContext** ctx, AVStream** stream)
{
    return addStream(out, codecName, [](AVCodecContext* c) {
        c->sample_rate = kRate;
        av_channel_layout_default(&c->ch_layout, 2);
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->bit_rate = 128000;
        c->time_base = AVRational{1, kRate};
    }, ctx, stream);
}

// Writes out the packets the encoder has ready, and ends when it wants more input or is finished.
// Times are converted because the container may have picked another time base for the stream when
// its header was written.
bool drain(AVFormatContext* out, AVCodecContext* c, AVStream* st)
{
    AVPacket* p = av_packet_alloc();
    bool ok = true;
    while (avcodec_receive_packet(c, p) == 0) {
        av_packet_rescale_ts(p, c->time_base, st->time_base);
        p->stream_index = st->index;
        // The muxer takes over the packet's data and leaves the packet blank, so one packet serves
        // the whole loop. The write stands before the &&, so an earlier failure is remembered
        // without skipping later packets.
        ok = av_interleaved_write_frame(out, p) >= 0 && ok;
    }
    av_packet_free(&p);
    return ok;
}

} // namespace

bool writeWithVideo(const std::string& path, const char* container, const char* videoCodec, const char* audioCodec,
                    bool videoFirst)
{
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, container, path.c_str()) < 0)
        return false;
    AVCodecContext *vc = nullptr, *ac = nullptr;
    AVStream *vs = nullptr, *as = nullptr;
    // The order of adding fixes the stream numbers, so videoFirst decides whether a reader meets
    // the video or the audio as stream 0. The second stream is tried only if the first one worked.
    bool ok = videoFirst ? addVideo(out, videoCodec, &vc, &vs) && addAudio(out, audioCodec, &ac, &as)
                         : addAudio(out, audioCodec, &ac, &as) && addVideo(out, videoCodec, &vc, &vs);
    ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    if (ok) {
        AVFrame* v = av_frame_alloc();
        v->format = AV_PIX_FMT_YUV420P;
        v->width = 64;
        v->height = 48;
        av_frame_get_buffer(v, 0);
        AVFrame* a = av_frame_alloc();
        a->format = AV_SAMPLE_FMT_FLTP;
        a->sample_rate = kRate;
        av_channel_layout_default(&a->ch_layout, 2);
        // The encoder sets its frame size when it is opened, and each audio frame is filled to
        // exactly that many samples.
        a->nb_samples = ac->frame_size;
        av_frame_get_buffer(a, 0);
        int64_t audioPts = 0;
        for (int i = 0; i < 10; ++i) {
            // The encoder may still hold a reference to the last frame's buffer. This call gives
            // the frame a buffer of its own in that case, so the new picture does not overwrite
            // one still in use.
            av_frame_make_writable(v);
            // In this pixel format the two colour planes have half the height, 24 rows against 48.
            // The fill value rises by 16 per picture, from 0 to 144, so the pictures differ.
            for (int p = 0; p < 3; ++p)
                std::memset(v->data[p], 16 * i, static_cast<size_t>(v->linesize[p] * (p ? 24 : 48)));
            v->pts = i;
            avcodec_send_frame(vc, v);
            ok = drain(out, vc, vs) && ok;
            // Audio is added until it reaches the end of the current picture, a tenth of a second
            // each, so both streams advance together in the file. The sample position runs on
            // across frames, which keeps the sine free of jumps.
            while (audioPts < (i + 1) * kRate / 10) {
                av_frame_make_writable(a);
                for (int c = 0; c < 2; ++c) {
                    auto* d = reinterpret_cast<float*>(a->data[c]);
                    for (int n = 0; n < a->nb_samples; ++n)
                        d[n] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * (c ? kRightHz : kLeftHz) * (audioPts + n) / kRate));
                }
                a->pts = audioPts;
                audioPts += a->nb_samples;
                avcodec_send_frame(ac, a);
                ok = drain(out, ac, as) && ok;
            }
        }
        // A null frame tells the encoder that no more input comes, and it then releases the
        // packets it was holding back. This must happen before the trailer closes the file.
        avcodec_send_frame(vc, nullptr);
        drain(out, vc, vs);
        avcodec_send_frame(ac, nullptr);
        drain(out, ac, as);
        ok = av_write_trailer(out) >= 0 && ok;
        av_frame_free(&v);
        av_frame_free(&a);
    }
    // Cleanup runs on failure as well. The output is null if the file was never opened, and a
    // codec context is null if its stream was never reached.
    if (out->pb)
        avio_closep(&out->pb);
    avcodec_free_context(&vc);
    avcodec_free_context(&ac);
    avformat_free_context(out);
    return ok;
}

// A keep below 1.0 is a share of the file, and from 1.0 on it is a number of bytes. For a file of
// 1000 bytes, 0.25 keeps 250 and 300 keeps 300, but 1.0 keeps a single byte and not the whole
// file. A count above the size is cut to the size.
std::string copyTruncated(const std::string& path, double keep, const std::string& newName)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t count = std::min(bytes.size(), keep >= 1.0 ? static_cast<size_t>(keep)
                                                              : static_cast<size_t>(keep * static_cast<double>(bytes.size())));
    const std::string out = tempDir() + "/" + newName;
    std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(count));
    return out;
}

std::string copyAs(const std::string& path, const std::string& newName)
{
    // Read as a byte count far above the size of these files, so the copy is complete.
    return copyTruncated(path, 1e12, newName);
}

// The new name may carry another extension than the format has, which gives a file whose name and
// content disagree.
std::string copyOf(const std::string& formatName, const std::string& newName)
{
    return copyAs(file(format(formatName)), newName);
}

// The same seed and size give the same bytes in each run.
std::string writeRandom(const std::string& name, size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<char> data(bytes);
    for (char& c : data)
        c = static_cast<char>(rng());
    const std::string out = tempDir() + "/" + name;
    std::ofstream(out, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return out;
}

// Samples are passed on as they are, so they must be plain numbers within the given depth and not
// moved to the top of 32 bits as sine() does. All channels need the length of the first.
std::string flacOfDepth(const std::string& name, int bits, const std::vector<std::vector<int32_t>>& channels)
{
    const std::string out = tempDir() + "/" + name;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (!encoder)
        throw std::runtime_error("no FLAC encoder");
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    // These settings are accepted only before the encoder is initialised, so the init call stands
    // last in the chain.
    bool ok = FLAC__stream_encoder_set_channels(encoder, unsigned(channels.size()))
        && FLAC__stream_encoder_set_bits_per_sample(encoder, unsigned(bits))
        && FLAC__stream_encoder_set_sample_rate(encoder, kRate)
        && FLAC__stream_encoder_set_total_samples_estimate(encoder, frames)
        && FLAC__stream_encoder_init_file(encoder, out.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> interleaved;
    // Puts the channels side by side frame by frame: {1, 2} and {3, 4} become 1, 3, 2, 4.
    for (size_t i = 0; i < frames; ++i)
        for (const auto& c : channels)
            interleaved.push_back(c[i]);
    ok = ok && FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), unsigned(frames));
    // Called after a failure too, and placed before the && so that it is never skipped. It writes
    // the remaining data and closes the file.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    if (!ok)
        throw std::runtime_error("cannot encode " + out);
    return out;
}

std::unique_ptr<juce::AudioFormatReader> openInProgramOrder(const std::string& path)
{
    return std::unique_ptr<juce::AudioFormatReader>(createAudioReader(juce::String::fromUTF8(path.c_str())));
}

std::vector<std::vector<int32_t>> readAll(juce::AudioFormatReader& reader, int64_t start, int frames)
{
    // The buffers start with a recognisable pattern and not with zeros, so samples the reader
    // leaves unwritten cannot pass for silence.
    std::vector<std::vector<int32_t>> out(reader.numChannels, std::vector<int32_t>(static_cast<size_t>(frames), 0x5a5a5a5a));
    std::vector<int*> dest;
    for (auto& c : out)
        dest.push_back(c.data());
    // A failed read gives an empty result, so a test should check the number of channels before it
    // looks at samples.
    if (!reader.read(dest.data(), static_cast<int>(dest.size()), start, frames, false))
        out.clear();
    return out;
}

double frequency(const std::vector<int32_t>& x, int from, int count, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < from + count; ++i) {
        const double a = x[static_cast<size_t>(i - 1)], b = x[static_cast<size_t>(i)];
        if (a < 0.0 && b >= 0.0) {
            // Places the upward crossing between two samples by a straight line: from -1 at sample
            // 9 to 3 at sample 10 it lies at 9.25. This gives a finer result than counting whole
            // samples.
            const double t = (i - 1) + (-a) / (b - a);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // A period needs two crossings; silence or a very short stretch gives 0.
    if (crossings < 2)
        return 0.0;
    // Eleven crossings enclose ten periods, hence the minus one. Ten periods over 1000 samples at
    // 44100 Hz give 441 Hz.
    return (crossings - 1) * rate / (last - first);
}

double levelDb(const std::vector<int32_t>& x, int from, int count)
{
    double sum = 0.0;
    for (int i = from; i < from + count; ++i) {
        // Scales to the range from -1 to 1, full scale being 2^31, so the level does not depend on
        // the bit depth of the source.
        const double v = x[static_cast<size_t>(i)] / 2147483648.0;
        sum += v * v;
    }
    // Mean power in decibels: a constant half of full scale gives about -6. The tiny addend keeps
    // the logarithm finite, so pure silence comes out as -300. The count must be above zero.
    return 10.0 * std::log10(sum / count + 1e-30);
}

} // namespace fixtures
