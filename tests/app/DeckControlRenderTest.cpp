// The deck and mixer nodes heard: the whole engine rendered offline with a
// generated track on deck 1, played and faded out through their properties
// by a render script.

#include "tests/support/AudioGuardedTest.h"
#include "RenderAudio.h"
#include "app/tools/OfflineRenderer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

using renderaudio::Rate;
using renderaudio::rms;

bool writeSine(const QString& path, double freq, double seconds)
{
    return renderaudio::writeWav(path, int(Rate * seconds), [&](int i) {
        return float(0.5 * std::sin(2.0 * M_PI * freq * double(i) / Rate));
    });
}

} // namespace

// The controls drive a real engine: the render must neither allocate nor block.
class DeckControlRenderTest : public AudioGuardedTest
{
};

TEST_F(DeckControlRenderTest, PlayAndTheChannelFaderDriveTheEngine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o;
    o.seconds = 2.5;
    o.keepAudio = true;
    o.deckFiles[0] = dir.filePath("tone.wav");
    ASSERT_TRUE(writeSine(o.deckFiles[0], 440.0, 10.0));
    o.script = QStringLiteral("0.5 /Engine/Deck1/Deck/Play on\n"
                              "1.5 /Engine/Deck1/Mixer/Volume 0\n");
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    const std::vector<float>& master = renderer.masterLeft();
    EXPECT_LT(rms(master, 0.0, 0.45), 1e-4);     // loaded, paused
    EXPECT_GT(rms(master, 0.8, 1.4), 0.02);      // Play on
    EXPECT_LT(rms(master, 1.9, 2.5), 1e-4);      // fader down
}
