/*
 * Sets up an engine tree for one test and takes it down again. The constructor puts the constant
 * and preference leaves into the map first, then builds the base rig, hangs the decks with their
 * mixers and effect slots below the root, starts the engine and adds the snapshot control last. A
 * test sets mixer leaves, calls snapshot() to record them, moves the leaves away and drives the
 * recall through press(). The destructor unhooks the nodes in the reverse order, children before
 * their parents.
 */
#pragma once
// Four real deck and mixer nodes, the real master node and the snapshot
// control over a recording engine facade. So that it is tested alone, the
// rig creates, with their kinds: the effect-slot leaves below
// "/Engine/DeckN/Mixer/FXRack/FX1..NumFX", "/Engine/BlockEffectUpdates",
// "/Engine/AssignmentLearner/LearnSnapShot", "/Engine/Quit", "/Constants/NumFX"
// and the preferences the deck and mixer nodes observe.

#include "MasterControlRig.h"
#include "controls/DeckControl.h"
#include "controls/MixerControl.h"
#include "controls/global/Snapshot.h"
#include "controls/global/SnapshotControl.h"
#include "translators/StringTranslator.h"

#include <initializer_list>

namespace snapshottest {

using Section = Snapshot::Section;

class SnapshotRig : public mastertest::MasterRig
{
public:
    // numFX: the constant's text ("" leaves it out); slotCount: how many slots
    // per deck the rig builds leaves for.
    explicit SnapshotRig(const QByteArray& numFX = "2", int slotCount = 2)
    {
        // Without the constant the snapshots use a slot count of their own, which a test reaches
        // by passing an empty text.
        if (!numFX.isEmpty())
            make("/Constants/NumFX", makeStringState(numFX));
        make("/Engine/BlockEffectUpdates", makeTwoStateState(0, 0, "No", "Yes"));
        make("/Engine/AssignmentLearner/LearnSnapShot", makeStringState(""));
        make("/Engine/Quit", makeTwoStateState(0, 0, "", ""));
        make("/Engine/ControllerDevicesControl/DeletedProperty", makeStringState(""));
        make("/Engine/Preferences/TransportMode", makeTwoStateState(0, 0, "Normal", "Reverse"));
        make("/Engine/Preferences/QuantizeTo16th", makeTwoStateState(0, 0, "Off", "On"));
        make("/Engine/Preferences/AutoRelativeSpeed", makeTwoStateState(0, 0, "Off", "On"));
        make("/Engine/Preferences/SendMIDIBeatFlash", makeTwoStateState(1, 1, "Off", "On"));
        make("/Engine/Preferences/EffectsMode", makeTwoStateState(0, 0, "Default", "Chain"));
        make("/Engine/Preferences/AutoGain", makeStringListState(0, 0, {"Off", "-1", "-2"}));
        build();
        for (int d = 0; d < 4; ++d) {
            deckNodes[d] = new RefcountedStateNode(root.get(), "Deck" + QByteArray::number(d + 1), map.get());
            root->addChild(deckNodes[d].get());
            decks[d] = new DeckControl(deckNodes[d].get(), d, listener.get(), map.get(), timer.get());
            deckNodes[d]->addChild(decks[d].get());
            mixers[d] = new MixerControl(deckNodes[d].get(), d, listener.get(), map.get());
            deckNodes[d]->addChild(mixers[d].get());
            // slotCount need not match numFX: with "3" and 2, the snapshots count a slot FX3 that
            // has no leaves here.
            for (int s = 1; s <= slotCount; ++s) {
                const QByteArray slot = "/Engine/Deck" + QByteArray::number(d + 1) + "/Mixer/FXRack/FX"
                                        + QByteArray::number(s) + "/";
                // Index 0 is the empty name, so a test that sets index 3 selects "Filter".
                make(slot + "Effect", makeStringListState(0, 0, {"", "Reverb", "Echo", "Filter", "Flanger"}));
                make(slot + "Enable", makeTwoStateState(0, 0, "Off", "On"));
                make(slot + "SendMode", makeTwoStateState(0, 0, "Insert", "Send"));
                make(slot + "Mix", makeNormalizedFloatState(0, 0, 0, 100, -1, "%.2f %%", 0));
                make(slot + "ParamKnob", makeNormalizedFloatState(0, 0, 0, 100, -1, "%.2f %%", 0));
                make(slot + "ParamButtonState", makeTwoStateState(0, 0, "Off", "On"));
            }
        }
        startEngine();
        control = new SnapshotControl(timer.get(), QStringLiteral("1.0.0"), root.get(), "Snapshots", map.get());
        root->addChild(control.get());
        list = control->list();
        // Drops what the set-up has logged, so that a test starts with an empty log.
        log.take();
    }
    ~SnapshotRig()
    {
        // A test that removes a snapshot from the list itself must also drop it from snapshots, or
        // it would be removed a second time here.
        for (vyr::ref_ptr<Snapshot>& s : snapshots)
            list->removeChild(s.get());
        snapshots.clear();
        control->removeChild(list.get());
        root->removeChild(control.get());
        for (int d = 0; d < 4; ++d) {
            deckNodes[d]->removeChild(mixers[d].get());
            deckNodes[d]->removeChild(decks[d].get());
            root->removeChild(deckNodes[d].get());
        }
    }

    // A list snapshot with the sections and deck enables on, built and
    // recording the settings of now.
    Snapshot* snapshot(const char* name, std::initializer_list<const char*> sections,
                       std::initializer_list<const char*> deckEnables = {"DeckA", "DeckB", "DeckC", "DeckD"})
    {
        vyr::ref_ptr<Snapshot> s(new Snapshot(timer.get(), list.get(), name, map.get(), false, control.get()));
        list->addChild(s.get());
        s->idle();
        for (const char* section : sections)
            setOn(leafOf(s.get(), section), true);
        for (const char* deck : deckEnables)
            setOn(leafOf(s.get(), deck), true);
        // Records last, so the values the leaves hold at this call are the ones a later press
        // writes back.
        s->captureAll();
        // This reference keeps the returned plain pointer valid until the entry is popped or the
        // rig ends.
        snapshots.push_back(s);
        return s.get();
    }
    vyr::ref_ptr<Property> leafOf(const Snapshot* s, const char* leaf) const { return at(s->leafPath(leaf)); }
    // Writes the button, not "ActiveState", so the latch decides what a press or a release does.
    void press(const Snapshot* s, bool on) { setOn(leafOf(s, "Active"), on); }
    // The parameter hides the member of the same name: here it is a leaf name such as
    // "EqKnobsState".
    QString stateOf(const Snapshot* s, const char* list) const { return text(leafOf(s, list)); }

    // Indexed from 0 while the paths count from 1: deckNodes[0] is "Deck1".
    vyr::ref_ptr<RefcountedStateNode> deckNodes[4];
    vyr::ref_ptr<DeckControl> decks[4];
    vyr::ref_ptr<MixerControl> mixers[4];
    vyr::ref_ptr<SnapshotControl> control;
    vyr::ref_ptr<RefcountedStateNode> list;
    std::vector<vyr::ref_ptr<Snapshot>> snapshots;

private:
    void make(const QByteArray& path, const State& initial)
    {
        // A leaf that already has a translator is kept as it is; a property that exists without
        // one still gets its state below.
        if (map->hasProperty(path) && map->property(path)->translator())
            return;
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
};

} // namespace snapshottest
