/*
 * Allocates one zeroed block for all channels; negative counts are taken as zero.
 */
#include "engine/SampleBuffers.h"

#include <algorithm>

SampleBuffers::SampleBuffers(int channels, int32_t frames)
    : m_channels(std::max(channels, 0)), m_frames(std::max<int32_t>(frames, 0)),
      m_data(new double[std::size_t(m_channels) * std::size_t(m_frames)]())
{
}
