/*
 * Packs floats or beat triplets into QByteArrays in the machine's own byte order, with no header
 * or count, so a reader has to derive the number of values from the size.
 */
#pragma once
// Byte arrays as the engine's waveform feed hands them to a sampler.

#include <QByteArray>
#include <QVector>

#include <cstdint>
#include <initializer_list>

inline QByteArray peakBytes(std::initializer_list<float> peaks)
{
    return QByteArray(reinterpret_cast<const char*>(peaks.begin()), int(peaks.size() * sizeof(float)));
}

inline QByteArray peakBytes(const QVector<float>& peaks)
{
    return QByteArray(reinterpret_cast<const char*>(peaks.constData()), int(peaks.size() * sizeof(float)));
}

struct GridBeat
{
    int32_t position;
    int32_t beatNumber;
    int32_t anchor;
};

inline QByteArray gridBytes(std::initializer_list<GridBeat> beats)
{
    QByteArray out;
    for (const GridBeat& b : beats) {
        // The order of the three is fixed, and each beat takes 12 bytes.
        const int32_t triplet[3] = {b.position, b.beatNumber, b.anchor};
        out.append(reinterpret_cast<const char*>(triplet), int(sizeof triplet));
    }
    return out;
}
