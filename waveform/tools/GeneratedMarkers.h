#pragma once
// Marker pictures made without a skin, for the tool and the benchmark that
// paint the deck view: a beat line with a cap in one colour, drawn through
// the same SVG marker path a skin's pictures take. And the deck item with
// its painting reachable from outside a window, and the same of the track
// overview, and a generated track's peaks for a deck's sampler.

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"
#include "waveform/QmlWaveformOverviewWidget.h"
#include "waveform/QmlWaveformWidget.h"
#include "waveform/SVGMarker.h"
#include "waveform/WaveformSampler.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

#include <cmath>

struct PaintableWaveform : QmlWaveformWidget
{
    using QmlWaveformWidget::paintDevicePixels;
};

struct PaintableOverview : QmlWaveformOverviewWidget
{
    using QmlWaveformOverviewWidget::paintDevicePixels;
};

struct GeneratedMarker
{
    DeclarativeSvgDocument document;
    DeclarativeSvgItem item;
    SVGMarker marker;

    GeneratedMarker(const QTemporaryDir& dir, const QString& name, const char* color, int lineWidth)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="40"><rect x=")")
                       + QByteArray::number((9 - lineWidth) / 2) + R"(" width=")" + QByteArray::number(lineWidth)
                       + R"(" height="40" fill=")" + color + R"("/><rect width="9" height="6" fill=")" + color
                       + R"("/></svg>)");
        file.close();
        document.setSource(QUrl::fromLocalFile(path));
        item.setDocument(&document);
        marker.setSvg(&item);
        marker.setTopMargin(6);
        marker.setBottomMargin(4);
    }
};

// A track of length frames at rate whose peaks swell and fall (phase shifts
// the pattern, so decks differ), handed to the sampler as a finished load.
inline void addGeneratedPeaks(WaveformSampler& s, int length, int rate, double phase = 0.0)
{
    s.setTrackLength(length);
    s.setSampleRate(rate);
    QVector<float> peaks(length / WaveformSampler::FramesPerPeak + 1);
    for (int i = 0; i < peaks.size(); ++i)
        peaks[i] = float(0.5 + 0.45 * std::sin(i * 0.01 + phase) * std::sin(i * 0.37));
    s.addWaveformData(QByteArray(reinterpret_cast<const char*>(peaks.constData()), int(peaks.size() * sizeof(float))));
    s.fileLoaded();
}
