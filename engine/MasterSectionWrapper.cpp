/*
 * Gives callers outside the engine a plain interface to the mixer's master section: crossfader,
 * levels, cueing, deck sync, recording and timecode inputs. Each setter wraps one Device call in a
 * lambda and hands it to withDevice, so access to the device goes through a single place. Numbers
 * and switches pass on unchanged, which leaves their ranges to Device, while paths arrive as UTF-8
 * and are converted on the way. The class keeps no copy of a setting, so there is nothing here to
 * bring in line when Device changes one itself.
 */
#include "engine/MasterSectionWrapper.h"

#include "engine/FacadeAccess.h"

using facade::fromUtf8;
using facade::withDevice;

MasterSectionWrapper::MasterSectionWrapper(Device* device) : m_device(device) {}

MasterSectionWrapper::~MasterSectionWrapper() = default;

void MasterSectionWrapper::setInternalMixer(bool internal)
{
    withDevice(m_device, [&](Device& d) { d.setInternalMixer(internal); });
}

void MasterSectionWrapper::setCrossfaderStyle(int32_t style)
{
    withDevice(m_device, [&](Device& d) { d.setCrossfaderStyle(style); });
}

void MasterSectionWrapper::setCrossfaderStyleOption(int8_t option)
{
    withDevice(m_device, [&](Device& d) { d.setCrossfaderStyleOption(option); });
}

void MasterSectionWrapper::setCrossfaderPfl(bool toCue)
{
    withDevice(m_device, [&](Device& d) { d.setCrossfaderPfl(toCue); });
}

void MasterSectionWrapper::setCrossfaderPosition(double position)
{
    withDevice(m_device, [&](Device& d) { d.setCrossfaderPosition(position); });
}

void MasterSectionWrapper::setCrossfaderCurve(double curve)
{
    withDevice(m_device, [&](Device& d) { d.setCrossfaderCurve(curve); });
}

// The flag picks the side, true for left and false for the other. Neither value means off, so
// ending the transform takes resetCrossfaderTransform.
void MasterSectionWrapper::setCrossfaderTransform(bool left)
{
    withDevice(m_device, [&](Device& d) { d.setCrossfaderTransform(left); });
}

void MasterSectionWrapper::resetCrossfaderTransform()
{
    withDevice(m_device, [&](Device& d) { d.resetCrossfaderTransform(); });
}

void MasterSectionWrapper::setMasterVolume(double volume)
{
    withDevice(m_device, [&](Device& d) { d.setMasterVolume(volume); });
}

void MasterSectionWrapper::setHeadphoneVolume(double volume)
{
    withDevice(m_device, [&](Device& d) { d.setHeadphoneVolume(volume); });
}

void MasterSectionWrapper::setCueMix(double mix)
{
    withDevice(m_device, [&](Device& d) { d.setCueMix(mix); });
}

void MasterSectionWrapper::setSplitCue(bool split)
{
    withDevice(m_device, [&](Device& d) { d.setSplitCue(split); });
}

void MasterSectionWrapper::setMetronomeActive(bool active)
{
    withDevice(m_device, [&](Device& d) { d.setMetronomeActive(active); });
}

// Left and right are separate switches for a deck: setting one here does not clear the other, so
// moving a deck across takes two calls.
void MasterSectionWrapper::setDeckCrossfaderLeft(int32_t deck, bool on)
{
    withDevice(m_device, [&](Device& d) { d.setDeckCrossfaderLeft(deck, on); });
}

void MasterSectionWrapper::setDeckCrossfaderRight(int32_t deck, bool on)
{
    withDevice(m_device, [&](Device& d) { d.setDeckCrossfaderRight(deck, on); });
}

void MasterSectionWrapper::setDeckSync(int32_t deck, bool on)
{
    withDevice(m_device, [&](Device& d) { d.setDeckSync(deck, on); });
}

void MasterSectionWrapper::setMasterDeck(int32_t deck)
{
    withDevice(m_device, [&](Device& d) { d.setMasterDeck(deck); });
}

void MasterSectionWrapper::setAutoMasterDeck(bool on)
{
    withDevice(m_device, [&](Device& d) { d.setAutoMasterDeck(on); });
}

void MasterSectionWrapper::setClockSourceDeck(int32_t deck)
{
    withDevice(m_device, [&](Device& d) { d.setClockSourceDeck(deck); });
}

void MasterSectionWrapper::setRecordingFile(const std::string& utf8Path)
{
    // The conversion sits inside the lambda, so it is done only when the lambda is run.
    withDevice(m_device, [&](Device& d) { d.setRecordingFile(fromUtf8(utf8Path)); });
}

void MasterSectionWrapper::setRecordingTakes(const std::string& utf8RecordPath)
{
    // Goes to the same Device call as setRecordingFile, with the second argument true to select
    // takes. Both set the one recording target, so the later call counts.
    withDevice(m_device, [&](Device& d) { d.setRecordingFile(fromUtf8(utf8RecordPath), true); });
}

bool MasterSectionWrapper::setRecording(bool on)
{
    // Stays false unless the lambda runs and Device reports success, so a caller sees one failure
    // result for both cases. The lambda writes to this local by reference, which is why it has to
    // finish before withDevice returns; a deferred call would write to a dead variable.
    bool done = false;
    withDevice(m_device, [&](Device& d) { done = d.setRecording(on); });
    return done;
}

void MasterSectionWrapper::setTimecodeControlType(int32_t input, int32_t value)
{
    withDevice(m_device, [&](Device& d) { d.setTimecodeControlType(input, value); });
}

void MasterSectionWrapper::setTimecodePowerThreshold(int32_t input, int32_t value)
{
    withDevice(m_device, [&](Device& d) { d.setTimecodePowerThreshold(input, value); });
}

void MasterSectionWrapper::setTimecodeLeadIn(int32_t input, int32_t value)
{
    withDevice(m_device, [&](Device& d) { d.setTimecodeLeadIn(input, value); });
}

void MasterSectionWrapper::setMetronomeSamplePath(const std::string& utf8Path)
{
    withDevice(m_device, [&](Device& d) { d.setMetronomeSamplePath(fromUtf8(utf8Path)); });
}

