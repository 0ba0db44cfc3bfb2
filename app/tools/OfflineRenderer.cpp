/*
 * Renders the engine into memory and WAV files with the count of rendered frames as its time, not
 * the wall clock. prepare() checks the options, builds an engine with its own map and timer and
 * loads the decks; each successful prepare() allows one run(). In run() two threads take turns:
 * the main thread applies script lines, finishes loads, sends clock ticks and makes idle passes,
 * then blocks while the audio thread renders a chunk of blocks. Changes from the main thread
 * therefore land on block boundaries, and the chunk buffers pass between the threads without a
 * lock of their own.
 */
#include "app/tools/OfflineRenderer.h"

#include "app/ZorletEngine.h"
#include "engine/Sequencer.h"
#include "app/tools/RenderScript.h"
#include "core/ZorletTimer.h"
#include "engine/AudioStreamingBuffer.h"
#include "engine/Device.h"
#include "engine/EngineWrapper.h"
#include "engine/RecorderFeed.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "platform/FloatWavWriter.h"
#include "platform/ProAudioThread.h"
#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/resource.h>

using vyr::platform::AudioThreadGuard;
using vyr::platform::FloatWavWriter;

namespace {

// The nearest frame to a time, so 0.5 s at 44100 Hz is frame 22050. Script lines, idle passes and
// clock ticks all go through this rounding, which keeps their comparisons with the rendered
// position consistent.
int64_t frameAt(double seconds, double rate)
{
    return int64_t(std::llround(seconds * rate));
}

} // namespace

// ---- Line-input generators

class OfflineRenderer::Generator
{
public:
    // Null, with the reason, when the spec is not one of the kinds.
    static std::unique_ptr<Generator> parse(const QString& spec, double rate, uint32_t seed, QString* error)
    {
        const QStringList parts = spec.split(QLatin1Char(':'));
        // A missing or empty field takes the fallback and leaves ok as it was, so "sine::0.2" is a
        // 440 Hz sine at 0.2. A field that is present overwrites ok, even after an earlier
        // failure; a bad frequency or tempo followed by a good amplitude is still refused, because
        // its value is then 0 or not finite and fails the range check.
        auto number = [&](int i, double fallback, bool* ok) {
            if (i >= parts.size() || parts.at(i).isEmpty())
                return fallback;
            const double v = parts.at(i).toDouble(ok);
            if (!std::isfinite(v))
                *ok = false;
            return v;
        };
        std::unique_ptr<Generator> g(new Generator);
        g->m_rate = rate;
        // The xorshift in fill() would stay at zero for ever from a zero state, so the lowest bit
        // is forced on.
        g->m_state = seed | 1u;
        const QString kind = parts.value(0).trimmed().toLower();
        bool ok = true;
        int most = 3;
        if (kind == "sine" || kind == "square") {
            g->m_kind = kind == "sine" ? Sine : Square;
            g->m_value = number(1, kind == "sine" ? 440.0 : 110.0, &ok);
            g->m_amplitude = number(2, 0.5, &ok);
            // Half the sample rate is excluded, so at 44100 Hz a frequency must lie below 22050.
            // Without ok the check is skipped and the general message further down is given
            // instead.
            if (ok && !(g->m_value > 0.0 && g->m_value < rate / 2.0)) {
                *error = QStringLiteral("\"%1\": the frequency must lie between 0 and %2 Hz").arg(spec).arg(rate / 2.0);
                return nullptr;
            }
        } else if (kind == "click") {
            g->m_kind = Click;
            g->m_value = number(1, 120.0, &ok);
            g->m_amplitude = number(2, 0.8, &ok);
            if (ok && !(g->m_value > 0.0 && g->m_value <= 1000.0)) {
                *error = QStringLiteral("\"%1\": the tempo must lie between 0 and 1000 BPM").arg(spec);
                return nullptr;
            }
        } else if (kind == "noise" || kind == "dc") {
            g->m_kind = kind == "noise" ? Noise : Dc;
            g->m_amplitude = number(1, kind == "noise" ? 0.25 : 0.5, &ok);
            // These kinds have no VALUE field: the amplitude comes second, as in "dc:0.5", and a
            // third field is refused.
            most = 2;
        } else {
            *error = QStringLiteral("\"%1\": a line input is sine, square, click, noise or dc").arg(spec);
            return nullptr;
        }
        // The limit is on the magnitude, so a negative amplitude is accepted and turns the signal
        // over.
        if (!ok || parts.size() > most || std::fabs(g->m_amplitude) > 4.0) {
            *error = QStringLiteral("\"%1\" is not KIND[:VALUE[:AMPLITUDE]] with an amplitude up to 4").arg(spec);
            return nullptr;
        }
        return g;
    }

    // Audio thread: plain arithmetic on the caller's buffers.
    void fill(float* left, float* right, int32_t frames) noexcept
    {
        const double twoPi = 2.0 * M_PI;
        // Phase and position carry over from one call to the next, so the signal runs on across
        // blocks of whatever size.
        for (int32_t i = 0; i < frames; ++i) {
            double v = 0.0;
            switch (m_kind) {
            case Sine:
                v = m_amplitude * std::sin(twoPi * m_phase);
                break;
            case Square:
                v = m_phase < 0.5 ? m_amplitude : -m_amplitude;
                break;
            case Click: {
                // 5 ms of 2 kHz, fading out, at the start of every beat.
                const double t = double(m_position) / m_rate;
                // At 120 BPM a beat lasts 0.5 s; at t = 1.2 s two whole beats have passed, since
                // is 0.2 s and the output is silent. Time is taken from the frame count, not
                // summed up, so the beats do not drift over a long render.
                const double beat = 60.0 / m_value;
                const double since = t - std::floor(t / beat) * beat;
                if (since < 0.005)
                    v = m_amplitude * (1.0 - since / 0.005) * std::sin(twoPi * 2000.0 * since);
                break;
            }
            case Noise:
                // xorshift32: the same noise on every run.
                m_state ^= m_state << 13;
                m_state ^= m_state >> 17;
                m_state ^= m_state << 5;
                // Dividing by 2^31 maps the 32-bit state to 0..2, and taking 1 away centres it on
                // zero, so the noise stays within the amplitude.
                v = m_amplitude * (double(m_state) / 2147483648.0 - 1.0);
                break;
            case Dc:
                v = m_amplitude;
                break;
            }
            left[i] = right[i] = float(v);
            // The phase counts cycles and is wrapped to 0..1, which keeps its precision however
            // long the render. A 441 Hz sine at 44100 Hz moves on by 0.01 a frame and repeats
            // after 100. For noise and dc the step is zero.
            m_phase += m_value / m_rate;
            m_phase -= std::floor(m_phase);
            ++m_position;
        }
    }

private:
    enum Kind { Sine, Square, Click, Noise, Dc };
    Kind m_kind = Dc;
    double m_rate = 44100.0;
    // Hertz for sine and square, beats per minute for click, and left at 0 for noise and dc.
    double m_value = 0.0;
    double m_amplitude = 0.0;
    double m_phase = 0.0;
    int64_t m_position = 0;
    uint32_t m_state = 1;
};

// ---- The engine and its outputs

struct OfflineRenderer::Engine
{
    // The engine's beat clock reads clockFrames through a plain pointer. clockFrames is declared
    // after engine, so member order alone would destroy it while the engine was still held.
    ~Engine()
    {
        // The engine goes first, as in the application; then its timer and map.
        engine = nullptr;
    }

    // The order of these members matters: the map is built from the factory and the timer from the
    // map, and they are released in reverse.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<ZorletEngine> engine;
    // Frames rendered before the block being rendered: the beat clock's time.
    std::atomic<int64_t> clockFrames{0};
    // Filled by prepare() and walked once from front to back by run().
    std::vector<RenderScriptEvent> events;
    FloatWavWriter masterFile;
    FloatWavWriter cueFile;
};

// ---- The audio thread

// Renders what the main thread asks for, then waits for the next request.
// The waits sit between the blocks, outside the guarded audio entry.
struct OfflineRenderer::AudioThread
{
    struct Request
    {
        int64_t firstFrame = 0;
        int64_t frames = 0;
    };

    // chunkFrames is the most that one render() may ask for, as the chunk buffers never grow. The
    // engine, the frame counter and the generators are borrowed and must outlive this object.
    AudioThread(ZorletEngine& engine, std::atomic<int64_t>& clockFrames,
                std::array<std::unique_ptr<Generator>, 4>& generators, int32_t blockSize, int64_t chunkFrames)
        : engine(engine), clockFrames(clockFrames), generators(generators), blockSize(blockSize)
    {
        for (auto& channel : chunk)
            channel.assign(std::size_t(chunkFrames), 0.0f);
        for (auto& input : inputs)
            input.assign(2 * std::size_t(blockSize), 0.0f);
        // Started last, when the buffers the thread works on have their final size. It waits at
        // once, so the caller can still set times, faults and preemptions before the first
        // render(); the mutex taken there makes them visible to the thread.
        thread = std::thread([this] { loop(); });
    }

    ~AudioThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex, so that the change cannot fall between the thread's test of its
            // condition and its wait, where the wake-up would be lost. No request can be open
            // here, as render() returns only once its own is done.
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Main thread: renders frames into the chunk buffers and returns when done.
    void render(int64_t frames)
    {
        // Any sample that processAudio leaves unwritten is then silence and not a remnant of the
        // chunk before.
        for (auto& channel : chunk)
            std::fill_n(channel.begin(), std::size_t(frames), 0.0f);
        std::unique_lock<std::mutex> lock(mutex);
        request.frames = frames;
        pending = true;
        wake.notify_all();
        // The wait gives up the mutex, which lets the audio thread pick up the request. When it
        // returns, the chunk belongs to the main thread until the next render().
        done.wait(lock, [this] { return !pending; });
    }

    void loop()
    {
        vyr::platform::setCurrentThreadName("Render Audio");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The condition is tested before sleeping, so a request made before the thread first
            // got here is not missed.
            wake.wait(lock, [this] { return quit || pending; });
            if (quit)
                return;
            const int64_t frames = request.frames;
            // The mutex is free while the audio is rendered; pending stays true meanwhile, and
            // that is what keeps the main thread waiting.
            lock.unlock();
            renderChunk(frames);
            lock.lock();
            pending = false;
            done.notify_all();
        }
    }

    void renderChunk(int64_t total)
    {
        float* noOutputs[4][2] = {};
        float* noControls[4][2] = {};
        for (int64_t at = 0; at < total; at += blockSize) {
            // The last block may be short: 1000 frames in blocks of 512 are rendered as 512 and
            // 488.
            const int32_t frames = int32_t(std::min<int64_t>(blockSize, total - at));
            float* lineIn[4][2] = {};
            // A deck without a generator keeps null input pointers.
            for (int d = 0; d < 4; ++d) {
                if (!generators[d])
                    continue;
                // One buffer holds both channels one after the other, the right one starting
                // blockSize frames in, also when the block is short.
                float* left = inputs[d].data();
                float* right = left + blockSize;
                generators[d]->fill(left, right, frames);
                lineIn[d][0] = left;
                lineIn[d][1] = right;
            }
            float* master[2] = {chunk[0].data() + at, chunk[1].data() + at};
            float* cue[2] = {chunk[2].data() + at, chunk[3].data() + at};
            timespec before{}, after{};
            rusage usageBefore{}, usageAfter{};
            // The clock readings sit inside the getrusage calls, so the cost of those calls is not
            // counted as the block's. The clock is the thread's own processor time, which leaves
            // out the time it spent preempted.
            if (times) {
                getrusage(RUSAGE_THREAD, &usageBefore);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            }
            {
                AudioThreadGuard::Scope guarded;
                engine.processAudio(master, noOutputs, cue, lineIn, noControls, frames);
            }
            // Blocks beyond the prepared size go unrecorded, since growing the vector would
            // allocate on the audio thread.
            if (times && buffers < times->size()) {
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
                (*times)[buffers] =
                    double(after.tv_sec - before.tv_sec) + 1e-9 * double(after.tv_nsec - before.tv_nsec);
                getrusage(RUSAGE_THREAD, &usageAfter);
                if (faults && buffers < faults->size())
                    (*faults)[buffers] = uint32_t((usageAfter.ru_minflt - usageBefore.ru_minflt) +
                                                  (usageAfter.ru_majflt - usageBefore.ru_majflt));
                if (preemptions && buffers < preemptions->size())
                    (*preemptions)[buffers] = uint32_t(usageAfter.ru_nivcsw - usageBefore.ru_nivcsw);
            }
            // Advanced after the block, so that the beat clock reads the time of the block's first
            // frame all through processAudio.
            clockFrames.fetch_add(frames, std::memory_order_release);
            ++buffers;
        }
    }

    ZorletEngine& engine;
    std::atomic<int64_t>& clockFrames;
    std::array<std::unique_ptr<Generator>, 4>& generators;
    const int32_t blockSize;
    // Master left and right, cue left and right.
    std::array<std::vector<float>, 4> chunk;
    // One buffer per deck, 2 * blockSize long, left half then right half.
    std::array<std::vector<float>, 4> inputs;
    // Blocks rendered since the thread was made; it is also the index of the current block in
    // times, faults and preemptions.
    uint64_t buffers = 0;
    // Sized before the render: the audio thread only writes into it.
    std::vector<double>* times = nullptr;
    std::vector<uint32_t>* faults = nullptr;
    std::vector<uint32_t>* preemptions = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    Request request;
    // pending and quit are read and written under mutex.
    bool pending = false;
    bool quit = false;
    std::thread thread;
};

// ---- The renderer

OfflineRenderer::OfflineRenderer(RenderOptions options) : m_options(std::move(options)) {}

// Defined here because Engine and Generator are complete types in this file, which the owning
// pointers need in order to delete them.
OfflineRenderer::~OfflineRenderer() = default;

// Null until a prepare() has succeeded, as m_engine is set in its last steps.
ZorletEngine* OfflineRenderer::engine() const noexcept
{
    return m_engine ? m_engine->engine.get() : nullptr;
}

EngineWrapper* OfflineRenderer::engineWrapper() const noexcept
{
    return m_engine && m_engine->engine ? m_engine->engine->engineWrapper() : nullptr;
}

StateMap* OfflineRenderer::stateMap() const noexcept
{
    return m_engine ? m_engine->map.get() : nullptr;
}

// The new engine is kept in a local until everything has worked, so a failure discards it and
// leaves m_engine as it was. The options and the script are checked before an output is opened, so
// a mistake in them touches no file.
bool OfflineRenderer::prepare(QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    const RenderOptions& o = m_options;
    if (o.sampleRate < 8000 || o.sampleRate > 384000)
        return fail(QStringLiteral("the sample rate must lie between 8000 and 384000 Hz"));
    if (o.blockSize < 1 || o.blockSize > 16384)
        return fail(QStringLiteral("the block size must lie between 1 and 16384 frames"));
    // Written as a negated range so that a length that is not a number is refused as well; the
    // clock input's checks do the same.
    if (!(o.seconds > 0.0 && o.seconds <= 24.0 * 3600.0))
        return fail(QStringLiteral("the length must lie between 0 and 24 hours"));

    for (int d = 0; d < 4; ++d) {
        m_generators[d].reset();
        if (o.lineInputs[d].isEmpty())
            continue;
        QString message;
        // The seed differs from deck to deck, so noise on two decks is not one and the same
        // signal, yet each deck gets the same noise on the next render.
        m_generators[d] = Generator::parse(o.lineInputs[d], double(o.sampleRate), 0x9E3779B9u * uint32_t(d + 1),
                                           &message);
        if (!m_generators[d])
            return fail(QStringLiteral("deck %1: %2").arg(d + 1).arg(message));
    }

    m_clockIn = ClockIn();
    if (!o.clockIn.isEmpty()) {
        // "128:2:10" is 128 BPM from second 2 to second 10. START and STOP may be left off, but
        // unlike in a line input an empty field is refused: "128::10" fails because the empty
        // START is not a number.
        const QStringList parts = o.clockIn.split(QLatin1Char(':'));
        bool ok = false;
        m_clockIn.bpm = parts.value(0).toDouble(&ok);
        bool startOk = true, stopOk = true;
        if (parts.size() > 1)
            m_clockIn.start = parts[1].toDouble(&startOk);
        if (parts.size() > 2)
            m_clockIn.stop = parts[2].toDouble(&stopOk);
        if (!ok || !startOk || !stopOk || parts.size() > 3 || !(m_clockIn.bpm >= 20.0 && m_clockIn.bpm < 350.0)
            || !(m_clockIn.start >= 0.0) || (parts.size() > 2 && !(m_clockIn.stop > m_clockIn.start)))
            return fail(QStringLiteral("the clock input %1 is not BPM[:START[:STOP]] with 20 <= BPM < 350 and "
                                       "STOP after START")
                            .arg(o.clockIn));
    }

    auto engine = std::make_unique<Engine>();
    QString message;
    if (!RenderScript::parse(o.script, engine->events, &message))
        return fail(QStringLiteral("script %1").arg(message));
    if (!o.masterPath.isEmpty() && !engine->masterFile.open(o.masterPath, 2, o.sampleRate))
        return fail(QStringLiteral("%1 cannot be written").arg(o.masterPath));
    if (!o.cuePath.isEmpty() && !engine->cueFile.open(o.cuePath, 2, o.sampleRate))
        return fail(QStringLiteral("%1 cannot be written").arg(o.cuePath));

    // The constants fall back to the built-in copy when no file is found.
    registerBuiltinResources();
    engine->engine = new ZorletTimer::Receiver<ZorletEngine>(engine->map.get(), engine->timer.get(), nullptr);
    // The beat clock keeps the rendered time, not the wall clock's.
    std::atomic<int64_t>* clockFrames = &engine->clockFrames;
    const double rate = double(o.sampleRate);
    // Milliseconds, starting from 1000: after 22050 frames at 44100 Hz the beat clock reads 1500.
    // The pointer stays valid when the Engine is handed over to m_engine, as only the owning
    // pointer moves and not the object.
    engine->engine->setBeatClockTime([clockFrames, rate] {
        return 1000.0 + double(clockFrames->load(std::memory_order_acquire)) * 1000.0 / rate;
    });
    engine->engine->initEngine(nullptr, nullptr);
    // The render drives the idle itself, in step with the rendered time.
    engine->engine->idleTimer()->stop();
    engine->engine->setAudioFormat({o.sampleRate, uint32_t(o.blockSize)});
    if (!setUpDecks(*engine->engine, error))
        return false;
    // From here on the accessors return this engine, and m_prepared lets run() go ahead.
    m_engine = std::move(engine);
    m_prepared = true;
    return true;
}

namespace {

// Every deck's streaming buffer reads what its deck asked for: the render
// runs faster than the clock, so the tool does the worker's turn itself.
void serviceDecks(ZorletEngine& engine)
{
    Device* device = engine.device();
    // A deck without a source, loader buffer or track to stream is passed over, so this can be
    // called at any point between blocks.
    for (int d = 0; device && d < 4; ++d)
        if (vyr::ref_ptr<TimeStretchableAudioSource> s = device->signalPath(d)->source())
            if (vyr::ref_ptr<AudioStreamingBuffer> b = s->loader()->buffer())
                b->serviceRequests();
}

} // namespace

// Takes the engine as an argument because prepare() has not stored it in m_engine yet. Loading has
// two halves: the first loop configures the decks and asks for the tracks, and the second, after
// an idle pass, checks that each one arrived.
bool OfflineRenderer::setUpDecks(ZorletEngine& engine, QString* error)
{
    Device* device = engine.device();
    if (!device)
        return true;
    for (int d = 0; d < 4; ++d) {
        SignalPath* path = device->signalPath(d);
        path->setEqualizerInChain(m_options.equalizers);
        // A line input wins over a deck file: when both are given, the file is neither loaded nor
        // checked.
        if (!m_options.lineInputs[d].isEmpty()) {
            path->setLineInput(true);
            continue;
        }
        // Every load, also one a script asks for by the deck's TrackName,
        // reads on this thread and streams when the render asks: the render
        // outruns the clock, and a loader or streaming thread of its own
        // would be heard at whatever rendered time it happened to finish.
        path->setThreadedLoads(false);
        // Installed before the load below, so that the first track's source is set up like those
        // of later loads.
        path->setSourceHook([](TimeStretchableAudioSource& s) {
            s.loader()->setSlicePause([](int) {});
            s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        });
        if (m_options.deckFiles[d].isEmpty())
            continue;
        path->load(juce::String::fromUTF8(m_options.deckFiles[d].toUtf8().constData()), false);
    }
    // Loads asked for before the first idle pass run in it.
    engine.stepIdle();
    for (int d = 0; d < 4; ++d) {
        if (m_options.deckFiles[d].isEmpty() || !m_options.lineInputs[d].isEmpty())
            continue;
        if (!device->signalPath(d)->hasTrack()) {
            if (error)
                *error = QStringLiteral("deck %1: %2 cannot be loaded").arg(d + 1).arg(m_options.deckFiles[d]);
            return false;
        }
    }
    // The first requests are served before any block is rendered.
    serviceDecks(engine);
    return true;
}

// Rendered time stands still in here: idle passes are made, but no block is rendered and
// clockFrames does not move.
bool OfflineRenderer::waitForLoads(QString* problem)
{
    ZorletEngine& engine = *m_engine->engine;
    Device* device = engine.device();
    StateMap* map = stateMap();
    if (!device || !map)
        return true;
    auto pending = [&](int d) {
        // A deck on line input never holds the render up.
        return m_options.lineInputs[d].isEmpty() && RenderScript::loadPending(device, map, d);
    };
    // The load runs in the engine's idle passes; a refused file turns
    // TrackName back, an unreadable one leaves the deck empty.
    for (int pass = 0; pass < 50; ++pass) {
        // Fifty passes are the limit, so that a load that never settles ends the render with an
        // error and not in an endless loop.
        bool any = false;
        for (int d = 0; d < 4; ++d)
            any = any || pending(d);
        if (!any) {
            serviceDecks(engine);
            return true;
        }
        engine.stepIdle();
    }
    // Looked at once more, because the last pass may have finished the load.
    for (int d = 0; d < 4; ++d)
        if (pending(d)) {
            if (problem)
                *problem = QStringLiteral("deck %1: the track of its TrackName could not be loaded").arg(d + 1);
            return false;
        }
    return true;
}

bool OfflineRenderer::run(QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (!m_prepared)
        return fail(QStringLiteral("the renderer was not prepared"));
    // The run uses up the prepared engine; another one needs a new prepare().
    m_prepared = false;
    const double rate = double(m_options.sampleRate);
    const int32_t block = m_options.blockSize;
    // Even a length that rounds to no frames renders one.
    const int64_t total = std::max<int64_t>(1, frameAt(m_options.seconds, rate));
    // The chunk size below leaves room for the distance to the next idle pass rounded up to whole
    // blocks. With 1000 idle frames and blocks of 512 that is (1 + 1) * 512 = 1024. The added
    // block also covers idle passes that rounding sets one frame further apart.
    const int64_t idleFrames = std::max<int64_t>(1, frameAt(IdleIntervalSeconds, rate));
    // A chunk never passes the next idle pass by more than a block.
    const int64_t chunkFrames = (idleFrames / block + 1) * block;
    Engine& e = *m_engine;
    if (m_options.keepAudio)
        for (auto& channel : m_kept)
            channel.reserve(std::size_t(total));

    m_report = RenderReport{};
    m_report.guardAvailable = AudioThreadGuard::available();
    // Cleared so that the counts read at the end cover this run alone.
    AudioThreadGuard::reset();

    std::vector<float> interleaved(2 * std::size_t(chunkFrames));
    // Frame 3 goes to places 6 and 7 of the interleaved buffer. An output that was not asked for
    // has no open file and counts as written.
    auto write = [&](FloatWavWriter& file, const std::vector<float>& left, const std::vector<float>& right,
                     int64_t frames) {
        if (!file.isOpen())
            return true;
        for (int64_t i = 0; i < frames; ++i) {
            interleaved[std::size_t(2 * i)] = left[std::size_t(i)];
            interleaved[std::size_t(2 * i + 1)] = right[std::size_t(i)];
        }
        return file.write(interleaved.data(), uint32_t(frames));
    };

    bool ok = true;
    QString problem;
    {
        // Lives in a scope of its own, so that its thread has ended before the guard's counts are
        // read and the files are closed.
        AudioThread audio(*e.engine, e.clockFrames, m_generators, block, chunkFrames);
        if (m_options.timeBuffers) {
            // Chunks are whole blocks except at the very end, so no more than total / block + 1
            // blocks are rendered: 1000 frames in blocks of 512 take two of the three places.
            m_report.bufferCpuSeconds.assign(std::size_t(total / block + 2), 0.0);
            m_report.bufferPageFaults.assign(std::size_t(total / block + 2), 0);
            audio.times = &m_report.bufferCpuSeconds;
            audio.faults = &m_report.bufferPageFaults;
            m_report.bufferPreemptions.assign(std::size_t(total / block + 2), 0);
            audio.preemptions = &m_report.bufferPreemptions;
        }
        // The clock input: a start, then a tick every 1/24 beat, then a stop.
        Sequencer* clock = e.engine->sequencer();
        const bool clockIn = m_clockIn.bpm > 0.0 && clock;
        // At 120 BPM a tick falls every 60 / 120 / 24 = 0.0208 s.
        const double tickSeconds = clockIn ? 60.0 / m_clockIn.bpm / 24.0 : 0.0;
        int64_t clockTicks = 0;
        bool clockStarted = false, clockStopped = false;
        // The time of the next clock message, or -1 when there is none. Ticks are worked out from
        // their number, so rounding does not add up, and a stop that falls on a tick takes that
        // tick's place.
        auto nextClockSeconds = [&] {
            if (!clockIn || clockStopped)
                return -1.0;
            const double tick = m_clockIn.start + double(clockTicks) * tickSeconds;
            return m_clockIn.stop >= 0.0 && m_clockIn.stop <= tick ? m_clockIn.stop : tick;
        };
        // Sends whatever is due up to a frame; several ticks may fall within one long block. As
        // STOP lies after START, the start and at least one tick go out before a stop.
        auto playClock = [&](int64_t upTo) {
            for (double at = nextClockSeconds(); at >= 0.0 && frameAt(at, rate) <= upTo; at = nextClockSeconds()) {
                if (m_clockIn.stop >= 0.0 && at >= m_clockIn.stop) {
                    clock->transport(1);
                    clockStopped = true;
                    break;
                }
                if (!clockStarted) {
                    clock->transport(0);
                    clockStarted = true;
                }
                // The tick carries its exact time, not that of the block boundary at which it is
                // sent, so the tempo is not blurred by the block size.
                clock->clockTick(at, 0.0);
                ++clockTicks;
            }
        };
        std::size_t nextEvent = 0;
        int64_t rendered = 0;
        int64_t nextIdle = idleFrames;
        uint64_t idlePasses = 0;
        // The order within a turn matters: script lines, their loads and clock messages come
        // first, then the audio, then the idle passes that the rendered time has reached.
        while (rendered < total && ok) {
            // Script changes land between blocks, at the first boundary at or after their time.
            bool loads = false;
            while (nextEvent < e.events.size() && frameAt(e.events[nextEvent].seconds, rate) <= rendered) {
                // The first line that fails ends the render, with its reason in problem.
                if (!RenderScript::apply(e.events[nextEvent], engineWrapper(), stateMap(), &problem)) {
                    ok = false;
                    break;
                }
                loads = loads || RenderScript::asksForLoad(e.events[nextEvent]);
                ++nextEvent;
                ++m_report.scriptEvents;
            }
            // A track asked for is in the deck before time moves on, as the
            // program's script waits for it before its next line.
            if (ok && loads)
                ok = waitForLoads(&problem);
            if (!ok)
                break;
            playClock(rendered);
            // The chunk ends at whichever comes first: the next idle pass, script line, clock
            // message or the end. The lower bound of rendered + 1 below means that each turn moves
            // forward.
            int64_t stop = std::min(nextIdle, total);
            if (nextEvent < e.events.size())
                stop = std::min(stop, std::max(rendered + 1, frameAt(e.events[nextEvent].seconds, rate)));
            if (nextClockSeconds() >= 0.0)
                stop = std::min(stop, std::max(rendered + 1, frameAt(nextClockSeconds(), rate)));
            // Rounded up to whole blocks, so a line due at frame 1000 with blocks of 512 is
            // applied at frame 1024. Only the end of the render cuts a block short: with a total
            // of 1000 frames, 1000 are rendered.
            const int64_t blocks = (stop - rendered + block - 1) / block;
            const int64_t frames = std::min(blocks * block, total - rendered);
            audio.render(frames);
            // Serves what the decks asked for during the chunk, so the data is there before the
            // next one.
            serviceDecks(*e.engine);

            if (!write(e.masterFile, audio.chunk[0], audio.chunk[1], frames)
                || !write(e.cueFile, audio.chunk[2], audio.chunk[3], frames)) {
                problem = QStringLiteral("an output file could not be written");
                ok = false;
            }
            if (m_options.keepAudio)
                for (int c = 0; c < 4; ++c)
                    m_kept[c].insert(m_kept[c].end(), audio.chunk[c].begin(), audio.chunk[c].begin() + frames);
            rendered += frames;
            // A loop and not a single test, because one block can be longer than the idle interval
            // and then owes several passes.
            while (rendered >= nextIdle) {
                // The render outruns the clock: the recorder's writer gets
                // the time it would have had.
                e.engine->device()->recorderFeed().recorder().waitUntilWritten(2000);
                e.engine->stepIdle();
                ++idlePasses;
                // Taken from the number of passes and not added to the last time, so rounding does
                // not build up.
                nextIdle = frameAt(double(idlePasses + 1) * IdleIntervalSeconds, rate);
                if (afterIdle)
                    afterIdle(double(rendered) / rate);
            }
        }
        m_report.frames = uint64_t(rendered);
        m_report.buffers = audio.buffers;
        // Cuts the lists to the blocks that were rendered, which are fewer when the render stopped
        // early.
        if (m_options.timeBuffers)
            m_report.bufferCpuSeconds.resize(std::min<std::size_t>(audio.buffers, m_report.bufferCpuSeconds.size()));
        if (m_options.timeBuffers) {
            m_report.bufferPageFaults.resize(m_report.bufferCpuSeconds.size());
            m_report.bufferPreemptions.resize(m_report.bufferCpuSeconds.size());
        }
        m_report.idlePasses = idlePasses;
    }
    m_report.guard = AudioThreadGuard::counts();

    // close() is called even after a failure, as ok is tested last; the first problem found is the
    // one reported.
    if (e.masterFile.isOpen() && !e.masterFile.close() && ok) {
        problem = QStringLiteral("%1 could not be completed").arg(m_options.masterPath);
        ok = false;
    }
    if (e.cueFile.isOpen() && !e.cueFile.close() && ok) {
        problem = QStringLiteral("%1 could not be completed").arg(m_options.cuePath);
        ok = false;
    }
    return ok || fail(problem);
}
