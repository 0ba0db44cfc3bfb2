#pragma once
// The engine root as the program builds it, in a data folder of its own,
// with a 20 s click track on deck 1 and its grid at 120 BPM from frame 0.
// Loads run on the test's thread and the track streams by hand, so that the
// test decides every step; the idle timer is stopped (stepIdle runs a pass).

#include "ClickTrack.h"

#include "app/ZorletEngine.h"
#include "engine/AudioStreamingBuffer.h"
#include "engine/Device.h"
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

class WaveformViewControl;

class ClickTrackEngineTest : public ::testing::Test
{
protected:
    // view: the waveform view that the engine hands its samplers, or none.
    void startEngine(WaveformViewControl* view)
    {
        ASSERT_TRUE(registerBuiltinResources());
        ASSERT_TRUE(dir.isValid());
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        QDir().mkpath(dir.filePath("app/Constants"));
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.setValue(QStringLiteral("ApplicationPath"), dir.filePath("app"));
        settings.sync();

        engine = new ZorletTimer::Receiver<ZorletEngine>(map.get(), timer.get(), nullptr);
        engine->initEngine(nullptr, view);
        engine->idleTimer()->stop();

        track = dir.filePath("clicks.wav");
        ASSERT_TRUE(rendertest::writeClicks(track, 20.0));
        path = engine->device()->signalPath(0);
        path->setThreadedLoads(false);
        path->setSourceHook([](TimeStretchableAudioSource& s) {
            s.loader()->setSlicePause([](int) {});
            s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        });
        loadTrack();
        path->source()->setTempo(120.0, 0, false);
        path->source()->setDownbeat(0);
    }
    void TearDown() override
    {
        engine = nullptr;
        QSettings settings(QStringLiteral("BRUSEC"), QStringLiteral("Vesklin"));
        settings.remove(QStringLiteral("ApplicationPath"));
        settings.sync();
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // Loads the click track on deck 1 (again).
    void loadTrack()
    {
        path->load(juce::String::fromUTF8(track.toUtf8().constData()), false);
        engine->stepIdle();
        ASSERT_TRUE(path->hasTrack());
    }

    QTemporaryDir dir;
    QByteArray previousDataHome;
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get())};
    vyr::ref_ptr<ZorletEngine> engine;
    QString track;
    SignalPath* path = nullptr;
};
