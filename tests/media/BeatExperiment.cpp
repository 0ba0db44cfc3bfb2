/*
 * Feeds generated tracks at two sample rates and five tempi through the detector and prints a line
 * for each, setting the estimated tempo and the grid against the known beats. It has no
 * expectations, so the numbers are there for a person to read.
 */
#include "media/BeatDetector.h"
#include "SyntheticTrack.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>

TEST(BeatExperiment, Table)
{
    // LO and HI in the environment replace the tempo limits; text that is not a number becomes 0
    // through atoi.
    int lo = getenv("LO") ? atoi(getenv("LO")) : 60;
    int hi = getenv("HI") ? atoi(getenv("HI")) : 250;
    for (int rate : {44100, 48000}) {
        for (double bpm : {100.0, 120.0, 128.0, 140.0, 174.0}) {
            SyntheticTrack tr; tr.bpm = bpm; tr.sampleRate = rate; tr.render();
            vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(tr.seconds, rate, lo, hi));
            vyr::ref_ptr<BeatDetector> det(new BeatDetector(rate, tr.frames(), 5.0, data));
            const int block = 4096;
            for (int i = 0; i < tr.frames(); i += block) {
                int n = std::min(block, tr.frames() - i);
                det->addSamples(tr.left.data() + i, tr.right.data() + i, n, i + n >= tr.frames());
            }
            // walker() can be followed here because the block flagged as last has been fed.
            auto grid = det->walker()->correctedMap()->beats();
            double maxErr = 0, sumErr = 0; int cnt = 0;
            for (auto& b : grid) { double t = double(b.position) / rate; double e = tr.distanceToBeat(t); maxErr = std::max(maxErr, e); sumErr += e; cnt++; }
            auto raw = data->getRawMap()->beats();
            int lowRaw = 0; for (auto& b : raw) if (b.type & 1) lowRaw++;
            printf("table %.3f ", data->estimateBpm()); printf("rate %d bpm %.0f -> est %.3f grid %d beats maxErr %.1f ms meanErr %.1f ms raw %zu low %d\n", rate, bpm, det->getCurrentBpm(), cnt, maxErr*1000, cnt? sumErr/cnt*1000:0, raw.size(), lowRaw);
        }
    }
}
