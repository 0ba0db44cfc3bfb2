#pragma once
// Decodes one audio stream of a local file through FFmpeg, with random access
// by frame index. The media readers (WMA, AAC/M4A and the general fallback
// reader) all sit on this one core; each picks its stream by its own rules.
//
//   FfmpegDecoder d;
//   if (d.openFile(path) && d.selectStream(d.firstAudioStream()))
//       d.read(0, dest, 2, 4096);   // left-justified 32-bit samples, one buffer per channel
//
// Lengths are exact frame counts (gapless trimming included); reads outside
// [0, length) deliver zeros. A file whose data ends well before the length its
// header declares is refused as truncated. One decoder belongs to one thread at
// a time; two decoders share nothing, so readers on different threads are
// independent. Not copyable.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FfmpegDecoder
{
public:
    enum class StreamKind { Audio, Video, Picture, Other };

    struct Stream
    {
        int index = -1;
        StreamKind kind = StreamKind::Other;
        std::string codec;   // FFmpeg's short codec name: "aac", "mp3", "wmav2", "flac", ...
    };

    FfmpegDecoder();
    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    // Opens the container of a local file (no other protocol, no playlists) and
    // lists its streams. False, with error() set, when it cannot be parsed.
    bool openFile(const std::string& path);
    const std::vector<Stream>& streams() const noexcept { return _streams; }
    // The first stream of kind Audio, or -1.
    int firstAudioStream() const noexcept;

    // Opens the decoder for one audio stream of the open container, measures the
    // stream's exact length and decodes its first frame. False, with error()
    // set, for a stream that is not audio, has no decoder, is empty, is
    // truncated or does not decode; the decoder is then closed.
    bool selectStream(int index);

    void close() noexcept;
    bool isOpen() const noexcept;
    const std::string& error() const noexcept { return _error; }

    double sampleRate() const noexcept { return _sampleRate; }
    int channels() const noexcept { return _channels; }
    int64_t lengthInFrames() const noexcept { return _length; }
    // Precision of the decoded samples: the integer bit depth of a lossless
    // source (16, 24, ...); 16 for a lossy codec, whose nominal PCM depth it is.
    int bitsPerSample() const noexcept { return _bits; }
    // Bits per second of the audio stream (or the whole file), 0 when unknown.
    int64_t bitRate() const noexcept { return _bitRate; }
    const std::string& codecName() const noexcept { return _codec; }

    // Reads numFrames frames starting at startFrame into dest[c] for every
    // c < numDest whose pointer is not null: left-justified 32-bit integers
    // (a 16-bit sample s arrives as s << 16, a 24-bit one as s << 8, float
    // sources at full 32-bit precision). Channels the file lacks and frames
    // outside [0, length) are zeros. Consecutive reads continue without
    // seeking. Answers false after a read error, with the frames not decoded
    // set to zero. Writes exactly numFrames values per buffer, never more.
    bool read(int64_t startFrame, int32_t* const* dest, int numDest, int numFrames);

    // The frame the next read continues from without seeking.
    int64_t position() const noexcept { return _position; }

    // Number of repositionings of the demuxer since the stream was selected
    // (diagnostics and tests: consecutive reads make none).
    int seekCount() const noexcept { return _seeks; }

    // Library-wide log threshold: Quiet, or errors only.
    enum class LogLevel { Quiet, Errors, Warnings };
    static void setLogLevel(LogLevel level);

private:
    enum class Step { Frame, End, Failed };

    bool openContainer(const std::string& path, struct AVFormatContext** out, std::string& error) const;
    bool openCodec();
    bool measureLength();
    Step decodeNext();
    bool convertFrame();
    void resetStream();
    bool seekTo(int64_t frame);
    bool restartFromBeginning();
    bool skipTo(int64_t frame);
    int64_t ptsToFrame(int64_t pts) const;
    void zero(int32_t* const* dest, int numDest, int offset, int count) const;

    struct Av;
    std::unique_ptr<Av> _av;
    std::string _path;
    std::string _error;
    std::vector<Stream> _streams;

    int _stream = -1;
    double _sampleRate = 0.0;
    int _channels = 0;
    int64_t _length = 0;
    int _bits = 0;
    int64_t _bitRate = 0;
    std::string _codec;

    // Decoded frames, converted and waiting to be delivered.
    std::vector<int32_t> _buffer;      // _channels planes of _capacity values
    int _capacity = 0;
    int _bufferFrames = 0;
    int _bufferRead = 0;
    int64_t _pendingSilence = 0;       // a gap in the stream, delivered as zeros first
    int64_t _position = 0;             // frame index of the next frame to deliver
    int64_t _startPts = 0;             // pts of the stream's first decoded frame
    bool _startPtsKnown = false;
    int _firstFrameSize = 0;           // frames in the stream's first decoded frame
    bool _needSync = false;            // after a seek: the next frame's pts sets the position
    bool _draining = false;            // the demuxer is exhausted; the codec is being emptied
    bool _ended = false;               // no more frames until the next seek
    int _badPackets = 0;
    int _seeks = 0;
};
