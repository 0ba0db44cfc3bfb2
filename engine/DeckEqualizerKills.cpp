/*
 * Holds a value and a kill switch for each band and decides which of the two reaches the
 * equaliser. One mutex covers both arrays and the equaliser call, so concurrent callers cannot
 * leave the equaliser out of step with the stored state.
 */
#include "engine/DeckEqualizerKills.h"

#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QtGlobal>

namespace {
// Indexed by Band, so the order must follow the enum's values.
const char* const kDepthPaths[3] = {"/Engine/Master/LowKillAttenuation", "/Engine/Master/MediumKillAttenuation",
                                    "/Engine/Master/HighKillAttenuation"};
} // namespace

DeckEqualizerKills::DeckEqualizerKills(DeckEqualizer* equalizer, StateMap* map) : m_equalizer(equalizer), m_map(map) {}

void DeckEqualizerKills::apply(Band band, double decibels)
{
    switch (band) {
    case Low: m_equalizer->setLowGain(decibels); break;
    case Mid: m_equalizer->setMidGain(decibels); break;
    case High: m_equalizer->setHighGain(decibels); break;
    }
}

// The depth is a control whose display value is the figure in dB; its text
// ("54.00 %") would not read as a number.
double DeckEqualizerKills::killDepth(Band band) const
{
    const char* path = kDepthPaths[band];
    vyr::ref_ptr<Property> property = m_map && m_map->hasProperty(path) ? m_map->property(path) : nullptr;
    vyr::ref_ptr<Translator> translator = property ? property->translator() : nullptr;
    if (!translator) {
        qWarning("Equaliser kill: no setting %s, the band is not lowered", path);
        return 0.0;
    }
    return ExternalControllerTranslator::unitValueOf(translator.get());
}

void DeckEqualizerKills::setBandValue(Band band, double decibels)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_values[band] = decibels;
    // A killed band set to -3 dB stays killed; the -3 goes out when setKill turns the kill off.
    if (!m_killed[band])
        apply(band, decibels);
}

void DeckEqualizerKills::setKill(Band band, bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_killed[band] = on;
    // The depth is negated, so 26 becomes -26 dB. It is read at this moment: a later change of the
    // setting takes effect at the next kill.
    apply(band, on ? -killDepth(band) : m_values[band]);
}

double DeckEqualizerKills::bandValue(Band band) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_values[band];
}

bool DeckEqualizerKills::isKilled(Band band) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_killed[band];
}
