#include "waveform/WaveformSampler.h"

WaveformSampler::WaveformSampler(int deck, QObject* parent) : QObject(parent), m_deck(deck) {}

QStringList WaveformSampler::takeCalls()
{
    QStringList out;
    out.swap(m_calls);
    return out;
}

void WaveformSampler::setTrackLength(int length)
{
    m_calls << QStringLiteral("setTrackLength(%1)").arg(length);
}

void WaveformSampler::setSampleRate(double rate)
{
    m_calls << QStringLiteral("setSampleRate(%1)").arg(rate);
}

void WaveformSampler::addWaveformData(const QByteArray& peaks)
{
    m_lastPeaks = peaks;
    m_calls << QStringLiteral("addWaveformData(%1 bytes)").arg(peaks.size());
}

void WaveformSampler::setPhaseGridData(const QByteArray& grid)
{
    m_grid = grid;
    m_calls << QStringLiteral("setPhaseGridData(%1 bytes)").arg(grid.size());
}

void WaveformSampler::newFile()
{
    m_calls << QStringLiteral("newFile()");
}

void WaveformSampler::fileLoaded()
{
    m_calls << QStringLiteral("fileLoaded()");
}

void WaveformSampler::abortingFileLoading()
{
    m_calls << QStringLiteral("abortingFileLoading()");
}

void WaveformSampler::setLoopInMarker(int position)
{
    m_calls << QStringLiteral("setLoopInMarker(%1)").arg(position);
}

void WaveformSampler::setLoopOutMarker(int position)
{
    m_calls << QStringLiteral("setLoopOutMarker(%1)").arg(position);
}

void WaveformSampler::setQuickCueMarker(int index, int position)
{
    m_calls << QStringLiteral("setQuickCueMarker(%1,%2)").arg(index).arg(position);
}

void WaveformSampler::setCueMarker(int position)
{
    m_calls << QStringLiteral("setCueMarker(%1)").arg(position);
}

void WaveformSampler::setScratchWheelMode(int mode)
{
    m_calls << QStringLiteral("setScratchWheelMode(%1)").arg(mode);
}
