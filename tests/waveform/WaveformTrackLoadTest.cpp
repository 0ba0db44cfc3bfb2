// A generated track loaded into a deck: the loader analyses it on its own
// thread and the feed hands its events to the deck's sampler on the main
// thread.

#include "WaveformFeedRig.h"

#include "engine/TimeStretchableAudioSource.h"
#include "media/PeakFileStore.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A 16-bit stereo sine, written as a plain PCM WAV file.
bool writeSineWav(const QString& path, int frames, int rate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    // Two channels of 2 bytes make 4 bytes a frame.
    const quint32 dataBytes = quint32(frames) * 4;
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 4 for WAVE, 24 for the format chunk
    // and 8 for the data header make the 36.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // Format chunk of 16 bytes: PCM, two channels, frame rate, bytes per second, 4 bytes a frame,
    // 16 bits a sample. RIFF numbers are little-endian, which is why the stream's byte order is
    // set above.
    out << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4)
        << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (int i = 0; i < frames; ++i) {
        // An amplitude of 16000 is about half of 32767, so the samples neither wrap in qint16 nor
        // come near full scale.
        const qint16 v = qint16(std::lround(16000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
        out << v << v;
    }
    // flush is tested as well, because buffered bytes can still fail to reach the file after the
    // stream writes succeeded.
    return out.status() == QDataStream::Ok && file.flush();
}

TEST(WaveformTrackLoadTest, LoadedTrackReachesItsSamplerWithAPeakPer256Frames)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WaveformFeedRig rig;
    // Nothing read from or written to an analysis file: the track is analysed.
    vyr::ref_ptr<Property> readSwitch, writeSwitch;
    rig.map->createProperty(readSwitch, "/Engine/ReadMetaData", makeTwoStateState(0, 0, "No", "Yes"), true);
    rig.map->createProperty(writeSwitch, "/Engine/WriteMetaData", makeTwoStateState(0, 0, "No", "Yes"), true);
    PeakFileStore::makeInstance();

    WaveformSampler* sampler = rig.control->getSampler(2);
    std::vector<std::string> heard;
    QObject::connect(sampler, &WaveformSampler::newTrack, [&] { heard.push_back("newTrack"); });
    QObject::connect(sampler, &WaveformSampler::phaseGridMarkersLoaded, [&] { heard.push_back("grid"); });
    // How many of these signals arrive depends on how the data is cut up, so an unbroken run of
    // them is noted once; the checks need only their presence.
    QObject::connect(sampler, &WaveformSampler::newSamplesProcessed, [&] {
        if (heard.empty() || heard.back() != "peaks")
            heard.push_back("peaks");
    });
    QObject::connect(sampler, &WaveformSampler::newTrackLoaded, [&] { heard.push_back("newTrackLoaded"); });
    QObject::connect(sampler, &WaveformSampler::fileLoadAborted, [&] { heard.push_back("fileLoadAborted"); });

    // 861 * 256 + 161 is 220577 frames, so the remaining 161 frames must bring peak 862.
    const struct
    {
        const char* what;
        int frames;
        int peaks;
    } cases[] = {
        {"whole blocks of 256 frames", 861 * 256, 861},
        {"a last block cut short has a peak of its own", 861 * 256 + 161, 862},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(QStringLiteral("sine%1.wav").arg(c.frames));
        ASSERT_TRUE(writeSineWav(path, c.frames, 44100));
        heard.clear();
        {
            vyr::ref_ptr<TimeStretchableAudioSource> deck(
                new TimeStretchableAudioSource(44100.0, 2, false, rig.listener.get(), nullptr));
            deck->loader()->setSlicePause([](int) {});
            deck->loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
            deck->load(juce::String(path.toUtf8().constData()), false, -1.0, true, 0);
            // Events for the sampler are queued to this thread, so it has to keep processing them
            // while it waits. An aborted load ends the loop too and then fails the check on the
            // last entry.
            while (heard.empty() || (heard.back() != "newTrackLoaded" && heard.back() != "fileLoadAborted"))
                QCoreApplication::processEvents();
            // Whatever the loader still raised is queued once its load has ended.
            deck->loader()->stop();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(sampler->trackLength(), c.frames);
        EXPECT_EQ(sampler->sampleRate(), 44100.0);
        EXPECT_EQ(sampler->peakCount(), c.peaks);
        // Worked out from the length alone, the expected count would be cut down to 861 in both
        // cases; with the short last block it must have been replaced by the 862 peaks held when
        // the load ended.
        EXPECT_EQ(sampler->expectedPeakCount(), c.peaks);
        EXPECT_TRUE(sampler->hasData());
        EXPECT_GT(sampler->maxPeak(), 0.0f);
        EXPECT_LE(sampler->maxPeak(), 1.0f);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), "newTrack");
        EXPECT_EQ(heard.back(), "newTrackLoaded");
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "newTrackLoaded"), 1);
        EXPECT_NE(std::find(heard.begin(), heard.end(), "peaks"), heard.end());
    }
    PeakFileStore::deleteInstance();
}

} // namespace
