#pragma once
// Decoded audio of one track, handed out as two float channels by frame
// range. The streaming buffer's worker reads its blocks through one; the
// deck loader builds it (a compressed file or the decoded cache of an audio
// CD track) and hands it over.
//
//   vyr::ref_ptr<AudioSource> source(new CompressedAudioSource(path));
//   int got = source->read(44100, 4096, left, right);   // frames written from left[0]/right[0]
//
// Held through counted references. Each implementation keeps one decoder or
// file handle per calling thread, so several threads may read one source at
// once without sharing a read position.

#include "state/refcounted.h"

class AudioSource : public virtual vyr::Irefcounted
{
public:
    // Writes frames [startFrame, startFrame + frameCount) to left and right
    // and answers how many it wrote from the start on; samples after those
    // are left as they were. May throw when the track cannot be read at all.
    virtual int read(int startFrame, int frameCount, float* left, float* right) = 0;

protected:
    ~AudioSource() override = default;
};
