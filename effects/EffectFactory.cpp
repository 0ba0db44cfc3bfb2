#include "effects/EffectFactory.h"

#include "effects/BeatReverse.h"
#include "effects/Brake.h"
#include "effects/Compressor.h"
#include "effects/Distortion.h"
#include "effects/DualFilter.h"
#include "effects/DualMonoDelay.h"
#include "effects/Feedback.h"
#include "effects/Flanger.h"
#include "effects/PhaserDelay.h"
#include "effects/Repeat.h"
#include "effects/Resonator.h"
#include "effects/Reverb.h"
#include "effects/Reverse.h"
#include "effects/Shuffle.h"
#include "effects/Strobe.h"

// One include and one case per effect class; the blank lines keep the
// entries apart so that effects added side by side merge cleanly.

namespace {

template <class E>
vyr::ref_ptr<Effect> make(const EffectContext& c)
{
    return vyr::ref_ptr<Effect>(new E(c.deck, c.slot, c.sampleRate, c.listener));
}

// The effects that take their initial triplet mode from the type word.
template <class E>
vyr::ref_ptr<Effect> makeWithTypeWord(const EffectContext& c, int type)
{
    return vyr::ref_ptr<Effect>(new E(c.deck, c.slot, c.sampleRate, c.listener, effectTypeWord(type, c.tripletMode)));
}

}  // namespace

int effectTypeWord(int type, bool tripletMode) noexcept
{
    return (type & ~0xff) | (tripletMode ? 1 : 0);
}

vyr::ref_ptr<Effect> createEffect(int type, const EffectContext& c)
{
    vyr::ref_ptr<Effect> effect;
    switch (type) {
    case 1:  // "Reverb"
        effect = make<Reverb>(c);
        break;

    case 2:  // "Flanger"
        effect = make<Flanger>(c);
        break;

    case 3:  // "Delay" (type word)
        effect = makeWithTypeWord<DualMonoDelay>(c, type);
        break;

    case 4:  // "Dual-Filter"
        effect = make<DualFilter>(c);
        break;

    case 5:  // "Distortion"
        effect = make<Distortion>(c);
        break;

    case 6:  // "Phaser"
        effect = make<PhaserDelay>(c);
        break;

    case 7:  // "Strobe" (type word)
        effect = makeWithTypeWord<Strobe>(c, type);
        break;

    case 8:  // "Brake"
        effect = make<Brake>(c);
        break;

    case 9:  // "Reverse" (source below)
        effect = make<Reverse>(c);
        break;

    case 10:  // "Beat-Reverse"
        effect = make<BeatReverse>(c);
        break;

    case 11:  // "Repeat" (type word)
        effect = makeWithTypeWord<Repeat>(c, type);
        break;

    case 12:  // "Re-Order"
        effect = make<Shuffle>(c);
        break;

    case 13:  // "Resonator"
        effect = make<Resonator>(c);
        break;

    case 14:  // "Compressor"
        effect = make<Compressor>(c);
        break;

    case 15:  // "Feedback"
        effect = make<Feedback>(c);
        break;

    default:
        break;
    }
    if (effect && type == 9)
        effect->setSource(c.source);
    return effect;
}
