// The values that the deck notifications carry to an observer of the
// engine root built as the program builds it: the play position report with
// its phase and beat length, the tempo with where it came from, the cue
// point with whether the user set it, and the speed of a deck under
// external control with its source's playback factor.

#include "ClickTrackEngine.h"

#include "app/ZorletEngine.h"
#include "engine/AudioStreamingBuffer.h"
#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/EngineWrapper.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engineobserverargs {

// Every call of the four notifications for deck 1, written out with its arguments.
class ArgumentRecorder : public EngineObserver
{
public:
    void externalSpeedChanged(int deck, int flag, double speed, double playbackFactor) override
    {
        add(deck, "externalSpeedChanged(%d, %.4g, %.4g)", flag, speed, playbackFactor);
    }
    void tempoChanged(int deck, double bpm, bool fromSignalPath, double gridBpm) override
    {
        add(deck, "tempoChanged(%.4g, %s, %.4g)", bpm, fromSignalPath ? "true" : "false", gridBpm);
    }
    void positionChanged(int deck, int position, double phase, double beatLength) override
    {
        add(deck, "positionChanged(%d, %.4g, %.6g)", position, phase, beatLength);
    }
    void cuePointChanged(int deck, int position, bool userAction) override
    {
        add(deck, "cuePointChanged(%d, %s)", position, userAction ? "true" : "false");
    }

    // The calls heard since the last look whose text begins with name.
    std::vector<std::string> take(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out, rest;
        for (std::string& call : m_calls)
            (call.compare(0, name.size(), name) == 0 ? out : rest).push_back(std::move(call));
        m_calls.clear();
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    template <class... A>
    void add(int deck, const char* format, A... args)
    {
        if (deck != 0)
            return;
        char text[160];
        std::snprintf(text, sizeof text, format, args...);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.emplace_back(text);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class EngineObserverArgumentsTest : public ClickTrackEngineTest
{
protected:
    void SetUp() override
    {
        startEngine(nullptr);
        engine->stepIdle();
        engine->engineListenerObject()->addObserver(&recorder);
    }
    void TearDown() override
    {
        if (engine)
            engine->engineListenerObject()->removeObserver(&recorder);
        ClickTrackEngineTest::TearDown();
    }

    // Moves the play position of the paused deck and lets the engine report
    // it: the audio entry, on a thread of its own as in the program, applies
    // the seek, and the idle pass reports it.
    void moveTo(int frame)
    {
        path->setPosition(frame);
        std::thread audio([this] {
            std::vector<float> left(256), right(256);
            float* master[2] = {left.data(), right.data()};
            float* cue[2] = {nullptr, nullptr};
            IZorletEngine::ChannelPairSet outputs = {}, inputs = {}, controlInputs = {};
            engine->processAudio(master, outputs, cue, inputs, controlInputs, 256);
        });
        audio.join();
        engine->stepIdle();
    }

    ArgumentRecorder recorder;
};

using Calls = std::vector<std::string>;

TEST_F(EngineObserverArgumentsTest, EachDeckNotificationCarriesItsValues)
{
    DeckWrapper* deck = engine->engineWrapper()->deck(0);
    ASSERT_TRUE(deck);
    struct Case
    {
        const char* what;
        std::function<void()> act;
        const char* notification;
        Calls expected;
    };
    const Case cases[] = {
        // Bar phase 1.5 beats of 4 into the bar, beats of 22050 frames.
        {"position report", [&] { moveTo(33075); }, "positionChanged", {"positionChanged(33075, 0.375, 22050)"}},
        {"position in the second bar", [&] { moveTo(99225); }, "positionChanged", {"positionChanged(99225, 0.125, 22050)"}},
        {"cue set by hand", [&] { moveTo(44100); deck->setCuePoint(false); }, "cuePointChanged",
         {"cuePointChanged(44100, true)"}},
        // Loading the track again has the deck write its marks beside it
        // first: the new load restores the cue set by hand from there.
        {"cue restored from the analysis", [&] { loadTrack(); }, "cuePointChanged", {"cuePointChanged(44100, false)"}},
        {"tempo from the deck's position report", [&] { deck->setTempo(126.0, 0, false); moveTo(22050); },
         "tempoChanged", {"tempoChanged(126, false, 126)"}},
        {"line input on", [&] { path->setLineInput(true); }, "tempoChanged", {"tempoChanged(120, true, 120)"}},
        {"line tempo", [&] { deck->setTempo(128.0, 0, false); }, "tempoChanged", {"tempoChanged(128, true, 128)"}},
        {"line tempo reset", [&] { deck->resetTempo(); }, "tempoChanged", {"tempoChanged(120, true, 120)"}},
        {"line input off", [&] { path->setLineInput(false); }, "tempoChanged", {"tempoChanged(126, true, 126)"}},
        {"external speed",
         [&] {
             path->setExternalControl(true, false, false);
             path->controlReading(1.0, 1000.0, 10.0);
             engine->stepIdle();
         },
         "externalSpeedChanged", {"externalSpeedChanged(0, 1, 1)"}},
    };
    for (const Case& c : cases) {
        recorder.clear();
        c.act();
        EXPECT_EQ(recorder.take(c.notification), c.expected) << c.what;
    }
}

} // namespace engineobserverargs
