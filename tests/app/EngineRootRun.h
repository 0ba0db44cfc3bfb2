#pragma once
// For tests that run the engine root as the program runs it across a
// session and look at what it leaves: a folder of the test's own for the
// program's data and files (EngineRootFolders, the base of such a test), and
// an audio thread that calls the engine as a sound card would
// (EngineAudioThread), and one start of the program with the ways a test
// reaches its decks (EngineRootSession).

#include "app/ZorletEngine.h"
#include "engine/Device.h"
#include "engine/EngineWrapper.h"
#include "engine/SignalPath.h"
#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Plays the audio thread: a buffer of frames every few milliseconds, until
// stopped or destroyed (before the engine goes).
class EngineAudioThread
{
public:
    explicit EngineAudioThread(ZorletEngine* engine, int frames = 256)
        : m_thread([this, engine, frames] {
              std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
              float* master[2] = {left.data(), right.data()};
              float* cue[2] = {nullptr, nullptr};
              IZorletEngine::ChannelPairSet outputs = {}, inputs = {}, controlInputs = {};
              while (!m_stop.load()) {
                  engine->processAudio(master, outputs, cue, inputs, controlInputs, frames);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~EngineAudioThread() { stop(); }
    EngineAudioThread(const EngineAudioThread&) = delete;
    EngineAudioThread& operator=(const EngineAudioThread&) = delete;
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One start of the program: the state map, the idle timer and the engine
// root, set for buffers of frames. The test's session sets up its decks'
// loads, starts the audio thread (audio) and, at its end, stops it and lets
// the engine go before this goes. For the test's thread only.
class EngineRootSession
{
public:
    explicit EngineRootSession(int frames)
    {
        engine = new ZorletTimer::Receiver<ZorletEngine>(map.get(), timer.get(), nullptr);
        engine->initEngine(nullptr, nullptr);
        engine->setAudioFormat({44100, static_cast<uint32_t>(frames)});
    }
    EngineRootSession(const EngineRootSession&) = delete;
    EngineRootSession& operator=(const EngineRootSession&) = delete;

    vyr::ref_ptr<Property> deckLeaf(int deck, const char* leaf)
    {
        return map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/" + leaf);
    }
    // Loads the track on the deck, as the browser does.
    void setTrackName(int deck, const QString& track)
    {
        deckLeaf(deck, "TrackName")->translator<StringTranslator>()->setString(track);
    }
    SignalPath* signalPath(int deck) { return engine->device()->signalPath(deck); }
    DeckWrapper* facade(int deck) { return engine->engineWrapper()->deck(deck); }
    // Every deck that holds a track loads it again.
    void changeTimeStretchMode()
    {
        const vyr::ref_ptr<StringListTranslator> mode =
            map->property("/Engine/Master/TimeStretchMode")->translator<StringListTranslator>();
        mode->setIndex(mode->index() == 0 ? 1 : 0);
    }

    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<ZorletEngine> engine;
    std::unique_ptr<EngineAudioThread> audio;
};

// The program's data (XDG_DATA_HOME) and its application folder in m_dir,
// given back after the test.
class EngineRootFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerBuiltinResources());
        ASSERT_TRUE(m_dir.isValid());
        m_previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
        QDir().mkpath(m_dir.filePath("app/Constants"));
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.setValue(QStringLiteral("ApplicationPath"), m_dir.filePath("app"));
        settings.sync();
    }
    void TearDown() override
    {
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.remove(QStringLiteral("ApplicationPath"));
        settings.sync();
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    }

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
};
