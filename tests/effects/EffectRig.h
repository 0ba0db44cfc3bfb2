#pragma once
// Test doubles for the effect base: a listener that records the slot texts
// and a kernel whose wet signal is its input times a factor, counting how
// many kernels were built.

#include "effects/EffectListener.h"

#include <string>
#include <vector>

class RecordingEffectListener : public EffectListener
{
public:
    struct Text
    {
        std::string kind;
        int deck;
        int slot;
        std::string text;
    };

    StateMap* stateMap() const noexcept override { return map; }
    void effectDelayLengthChanged(int deck, int slot, double beats) override { delays.push_back(beats); }
    void effectKnobLabelChanged(int deck, int slot, const std::string& t) override { add("knobLabel", deck, slot, t); }
    void effectKnobToolTipChanged(int deck, int slot, const std::string& t) override { add("knobToolTip", deck, slot, t); }
    void effectKnobValueChanged(int deck, int slot, const std::string& t) override { add("knobValue", deck, slot, t); }
    void effectButtonLabelChanged(int deck, int slot, const std::string& t) override { add("buttonLabel", deck, slot, t); }
    void effectButtonToolTipChanged(int deck, int slot, const std::string& t) override { add("buttonToolTip", deck, slot, t); }

    // The last text of a kind, or "<none>".
    std::string last(const std::string& kind) const
    {
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->kind == kind)
                return it->text;
        return "<none>";
    }

    StateMap* map = nullptr;
    std::vector<Text> texts;
    std::vector<double> delays;

private:
    void add(const char* kind, int deck, int slot, const std::string& t) { texts.push_back({kind, deck, slot, t}); }
};
