#pragma once
// Encodes PCM into an audio file through FFmpeg: any encoder and container
// the library has (AAC in M4A, FLAC, MP3, Vorbis, WMA, PCM in WAV or AIFF).
//
//   FfmpegEncoder e;
//   e.open("/tmp/x.m4a", {"aac"});
//   e.write(planes, n);          // left-justified 32-bit samples, one buffer per channel
//   bool ok = e.finish();        // false when any step failed
//
// One encoder belongs to one thread. Not copyable. Destroying an encoder
// that was not finished leaves an incomplete file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FfmpegEncoder
{
public:
    struct Settings
    {
        std::string codec;          // encoder name: "aac", "flac", "libmp3lame", "pcm_s16le", ...
        std::string container;      // muxer name; empty: chosen from the file's extension
        int sampleRate = 44100;
        int channels = 2;
        int64_t bitRate = 0;        // bits per second; 0: the encoder's default
        int bitsPerSample = 16;     // integer codecs: 16 or 24
    };

    FfmpegEncoder();
    ~FfmpegEncoder();
    FfmpegEncoder(const FfmpegEncoder&) = delete;
    FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

    bool open(const std::string& path, const Settings& settings);
    // Samples are 32-bit integers at full scale (a 16-bit value s is s << 16);
    // a null channel pointer writes silence. False once any step has failed.
    bool write(const int32_t* const* planes, int numFrames);
    // Encodes what is left and completes the file; false when any write,
    // the flush or the file's completion failed.
    bool finish();

    bool isOpen() const noexcept;
    int64_t framesWritten() const noexcept { return _frames; }
    const std::string& error() const noexcept { return _error; }

private:
    bool encodeStaged(int frames);
    bool drainPackets();
    void fail(const std::string& what, int code);

    struct Av;
    std::unique_ptr<Av> _av;
    Settings _settings;
    std::string _error;
    std::vector<int32_t> _staging;   // one codec frame per channel, planar
    int _frameSize = 0;
    int _staged = 0;
    int64_t _frames = 0;
    int64_t _pts = 0;
    bool _failed = false;
    bool _finished = false;
};
