#pragma once
// Turns an effect type of the name table into a new effect for a rack slot.
// Types 3, 7 and 11 also get the type word (the type with its lowest byte
// replaced by the master triplet switch) for their initial triplet mode;
// type 9 gets the deck's source right after construction. Types without an
// effect class, and types outside the table, give null.
//
//   EffectContext c{deck, slot, rate, listener, tripletMode, source};
//   vyr::ref_ptr<Effect> fx = createEffect(effectTypeForName(name), c);
//
// Threads: the slot-filling (main) thread; effects build their kernels here.

#include "effects/Effect.h"

class EffectDeckSource;
class EffectListener;

struct EffectContext
{
    int deck = 0;
    int slot = -1;
    double sampleRate = 44100.0;
    EffectListener* listener = nullptr;  // may be null
    bool tripletMode = false;
    EffectDeckSource* source = nullptr;  // may be null
};

vyr::ref_ptr<Effect> createEffect(int type, const EffectContext& context);

// The type with its lowest byte replaced by the triplet switch.
int effectTypeWord(int type, bool tripletMode) noexcept;
