#pragma once
// One deck's waveform sampler, as far as the engine's waveform feed needs it:
// the slots the feed calls (queued, on the main thread) with the track's
// length and rate, its peaks, markers and beat grid. Until the waveform
// display draws from it, the sampler only writes each call down, in order,
// as text ("setTrackLength(441000)", "addWaveformData(1024 bytes)").
//
// Made and owned by WaveformViewControl on the main thread; its slots run there.

#include <QByteArray>
#include <QObject>
#include <QStringList>

class WaveformSampler : public QObject
{
    Q_OBJECT
public:
    explicit WaveformSampler(int deck, QObject* parent = nullptr);

    int deck() const noexcept { return m_deck; }
    const QStringList& calls() const noexcept { return m_calls; }
    QStringList takeCalls();
    // The bytes of the last peak block and the last grid received.
    const QByteArray& lastWaveformData() const noexcept { return m_lastPeaks; }
    const QByteArray& phaseGridData() const noexcept { return m_grid; }

public slots:
    void setTrackLength(int length);
    void setSampleRate(double rate);
    void addWaveformData(const QByteArray& peaks);
    void setPhaseGridData(const QByteArray& grid);
    void newFile();
    void fileLoaded();
    void abortingFileLoading();
    void setLoopInMarker(int position);
    void setLoopOutMarker(int position);
    void setQuickCueMarker(int index, int position);
    void setCueMarker(int position);
    void setScratchWheelMode(int mode);

private:
    const int m_deck;
    QStringList m_calls;
    QByteArray m_lastPeaks;
    QByteArray m_grid;
};
