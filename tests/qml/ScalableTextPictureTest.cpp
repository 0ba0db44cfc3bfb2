#include "QmlTestHarness.h"
#include "TextItemTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// The label and the field stay sharp at any scale: a frame drawn at twice the
// resolution (device pixels, or a parent scaled by 2), averaged back 2x2,
// matches the frame at 1x within the text tolerance, and it holds detail a
// magnified 1x picture cannot have.

namespace {

using namespace textitems;
using ScalableTextPictureTest = QmlTest;

const int kWidth = 220;
const int kHeight = 70;
// Where the child run of the device-pixel case writes its frame.
const char* const kFrameFileVariable = "VESKLIN_SCALED_TEXT_FRAME";

QByteArray labelAndField(int scale)
{
    return "import QtQuick 2.0\nimport Zorlet 1.0\n"
           "Rectangle { color: 'white'\n"
           "  Item { scale: "
           + QByteArray::number(scale)
           + "; transformOrigin: Item.TopLeft; width: 220; height: 70\n"
             "    ScalableText { x: 6; y: 4; text: 'Tempo 128.00'; font.pixelSize: 17; color: 'black' }\n"
             "    ScalableTextInput { x: 6; y: 34; width: 200; height: 26; text: 'Gr\u00f6\u00dfe 126.40 BPM';"
             " font.pixelSize: 15; color: '#202020'; selectionColor: '#3060c0'; selectedTextColor: 'white';"
             " Component.onCompleted: select(0, 5) }\n"
             "  }\n}\n";
}

QImage frameAt(QmlHarness& h, int scale)
{
    showView(h, kWidth * scale, kHeight * scale);
    if (!h.load(labelAndField(scale)))
        return QImage();
    return grabFrame(h);
}

void expectSharpAtTwice(const QImage& one, const QImage& two)
{
    ASSERT_EQ(one.size(), QSize(kWidth, kHeight));
    ASSERT_EQ(two.size(), QSize(2 * kWidth, 2 * kHeight));
    const PictureDifference d = comparePictures(boxDownsample(two), one, 32);
    EXPECT_LT(d.meanFraction, 0.03) << "mean difference " << d.meanFraction * 100 << " %";
    EXPECT_GE(d.withinFraction, 0.95) << d.withinFraction * 100 << " % of pixels within 32 levels";
    // Real glyphs at 2x leave few ink blocks uniform; a 1x picture magnified
    // by repeating pixels leaves every one uniform, and one magnified
    // smoothly has edges twice as wide.
    EXPECT_EQ(shareOfDetailedInkBlocks(one.scaled(one.size() * 2)), 0.0);
    EXPECT_GT(shareOfDetailedInkBlocks(two), 0.3);
    const QImage smooth = one.scaled(one.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(shareOfEdgeInk(two), shareOfEdgeInk(smooth) - 0.1);
}

TEST_F(ScalableTextPictureTest, ParentScaledByTwoDrawsTheGlyphsAtTheScale)
{
    const QImage one = frameAt(h, 1);
    const QImage two = frameAt(h, 2);
    expectSharpAtTwice(one, two);
}

TEST_F(ScalableTextPictureTest, DevicePixelRatioTwoDrawsTheGlyphsAtTheRatio)
{
    const QImage one = frameAt(h, 1);
    ASSERT_EQ(one.devicePixelRatio(), 1.0) << "run without QT_SCALE_FACTOR";
    // The scale factor is read once, when the application starts: the 2x
    // frame comes from a second run of this executable.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("scaled.png");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    env.insert(kFrameFileVariable, file);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ScalableTextPictureTest.WritesTheFrameOfAScaledRun"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    QImage two(file);
    ASSERT_FALSE(two.isNull()) << output.toStdString();
    two.setDevicePixelRatio(1);
    expectSharpAtTwice(one, two);
}

// The child half of the case above.
TEST_F(ScalableTextPictureTest, WritesTheFrameOfAScaledRun)
{
    const QString file = qEnvironmentVariable(kFrameFileVariable);
    if (file.isEmpty())
        GTEST_SKIP() << "runs as the second run of DevicePixelRatioTwoDrawsTheGlyphsAtTheRatio";
    const QImage frame = frameAt(h, 1);
    ASSERT_EQ(frame.devicePixelRatio(), 2.0);
    ASSERT_TRUE(frame.save(file));
}

} // namespace
