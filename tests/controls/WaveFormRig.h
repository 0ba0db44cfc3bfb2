/*
 * Builds a complete waveform feed whose two ends only record, so a test can drive either side and
 * compare text. Engine events enter through the listener and end in the samplers' call lists; view
 * signals end in the shared call log or in the deck leaves. Calls to the samplers wait in Qt's
 * event queue until deliver() runs them. The constructor creates the leaves before the node and
 * drains the calls made at start-up, so a test begins with empty lists.
 */
#pragma once
// The waveform feed node between a recording engine facade (four decks
// whose grid, phase and anchor calls are written down as text) and a
// stand-in view: a QObject with the view's seven gesture signals that hands
// out one recording sampler per deck. The samplers note every slot call
// with the thread it ran on. The rig creates the deck leaves the node uses
// (TrackHasAnchors, ControlMode, MouseScratchTouch, MouseScratchOrNudge,
// MousePhaseMove) with their kinds.

#include "MasterControlRig.h"
#include "controls/global/WaveFormControl.h"
#include "engine/DeckWrapper.h"
#include "translators/DeltaActionTranslator.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <thread>
#include <vector>

namespace wavetest {

using mastertest::CallLog;

// Stands in for one deck's waveform sampler. Its slots turn their arguments into text, and the two
// that take data also keep the bytes.
class RecordingSampler : public QObject
{
    Q_OBJECT
public:
    explicit RecordingSampler(QObject* parent) : QObject(parent) {}

    QStringList calls;
    // Runs parallel to calls: entry i is the thread that ran call i, so both lists must be cleared
    // together.
    std::vector<std::thread::id> threads;
    // Holds the newest block only, since each call replaces the one before; grid works the same
    // way.
    QByteArray peaks;
    QByteArray grid;

public slots:
    void setTrackLength(int n) { note(QString("setTrackLength(%1)").arg(n)); }
    // Qt's default number format drops the empty fraction, so 48000.0 is noted as 48000.
    void setSampleRate(double r) { note(QString("setSampleRate(%1)").arg(r)); }
    void addWaveformData(const QByteArray& b)
    {
        peaks = b;
        note(QString("addWaveformData(%1)").arg(b.size()));
    }
    void setPhaseGridData(const QByteArray& b)
    {
        grid = b;
        note(QString("setPhaseGridData(%1)").arg(b.size()));
    }
    void newFile() { note("newFile()"); }
    void fileLoaded() { note("fileLoaded()"); }
    void abortingFileLoading() { note("abortingFileLoading()"); }
    void setLoopInMarker(int p) { note(QString("setLoopInMarker(%1)").arg(p)); }
    void setLoopOutMarker(int p) { note(QString("setLoopOutMarker(%1)").arg(p)); }
    void setQuickCueMarker(int i, int p) { note(QString("setQuickCueMarker(%1,%2)").arg(i).arg(p)); }
    void setCueMarker(int p) { note(QString("setCueMarker(%1)").arg(p)); }
    void setScratchWheelMode(int m) { note(QString("setScratchWheelMode(%1)").arg(m)); }

private:
    // Runs inside the slot, so the thread id is that of the delivery, not of the thread that
    // raised the event.
    void note(const QString& call)
    {
        calls << call;
        threads.push_back(std::this_thread::get_id());
    }
};

class FakeView : public QObject, public vyr::refcounted, public WaveformSamplerLookup
{
    Q_OBJECT
public:
    FakeView()
    {
        // The view is the QObject parent, so it deletes the samplers with itself.
        for (auto& s : samplers)
            s = new RecordingSampler(this);
    }
    // Returns null for a deck outside 0 to 3.
    QObject* getSampler(int deck) override { return deck >= 0 && deck < 4 ? samplers[deck] : nullptr; }

    RecordingSampler* samplers[4];

signals:
    void offsetPhaseChanged(int, int);
    void setAnchorChanged(int, int, bool);
    void setAnchorPositionChanged(int, int, int);
    void setTrackHasAnchorsChanged(int, bool);
    void touchScratchWheelChanged(int, bool);
    void moveScratchWheelChanged(int, float);
    void phaseMoveScratchWheelChanged(int, float);
};

class RecordingGridDeck : public DeckWrapper
{
public:
    RecordingGridDeck(CallLog* log, int deck) : DeckWrapper(nullptr, deck), m_log(log), m_deck(deck) {}
    void setGridData(const int32_t* values, int32_t count) override
    {
        // Notes whether a values pointer was given, as 1 or 0, and not the values themselves: a
        // null pointer with 450 entries on deck 0 reads setGridData(0,0,450).
        m_log->add("setGridData", m_deck, values ? 1 : 0, int(count));
    }
    void offsetPhase(int32_t frames) override { m_log->add("offsetPhase", m_deck, int(frames)); }
    void setAnchor(int32_t a, int32_t b) override { m_log->add("setAnchor", m_deck, int(a), int(b)); }
    void setAnchorPosition(int32_t a, int32_t b) override { m_log->add("setAnchorPosition", m_deck, int(a), int(b)); }

private:
    CallLog* const m_log;
    const int m_deck;
};

// Owns the four recording decks by value, so pointers from deck() last as long as the engine. All
// four write to the same log, which keeps the order of calls across decks.
class GridEngine : public mastertest::RecordingEngine
{
public:
    explicit GridEngine(CallLog* log)
        : RecordingEngine(log), m_decks{{log, 0}, {log, 1}, {log, 2}, {log, 3}}
    {
    }
    DeckWrapper* deck(int index) override { return index >= 0 && index < 4 ? &m_decks[index] : nullptr; }

private:
    RecordingGridDeck m_decks[4];
};

class WaveRig
{
public:
    explicit WaveRig(bool withEngine = true)
    {
        // Has to come before the node is built, because the node's start-up calls to the samplers
        // depend on an engine being set.
        if (withEngine)
            listener->setEngineWrapper(engine.get());
        // Leaf paths count decks from 1, while the rest of the rig counts from 0. Both two-state
        // leaves start Off and ControlMode starts at index 0, which is the mode seen in
        // startCalls.
        for (int d = 1; d <= 4; ++d) {
            const QByteArray base = "/Engine/Deck" + QByteArray::number(d) + "/Deck/";
            create(base + "TrackHasAnchors", makeTwoStateState(0, 0, "Off", "On"));
            create(base + "ControlMode", makeStringListState(0, 0, {"Vinyl", "CDJ", "Hybrid"}));
            create(base + "MouseScratchTouch", makeTwoStateState(0, 0, "Mouse Released", "Mouse Held"));
            create(base + "MouseScratchOrNudge", makeDeltaActionState());
            create(base + "MousePhaseMove", makeDeltaActionState());
        }
        // The view is passed twice because it plays two parts: the source of the gesture signals
        // and the lookup for samplers.
        feed = new WaveFormControl(root.get(), listener.get(), map.get(), view.get(), view.get());
        root->addChild(static_cast<ZorletNode*>(feed.get()));
        engine->alive = true;
        // Observing ControlMode hands each sampler the deck's mode once.
        deliver();
        // Keeps the start-up calls for tests that check them, before the lists are emptied.
        startCalls = allCalls();
        for (RecordingSampler* s : view->samplers) {
            s->calls.clear();
            s->threads.clear();
        }
    }
    // Takes the node out of the tree while root, map and view still exist; the members are
    // destroyed only after this body.
    ~WaveRig() { root->removeChild(static_cast<ZorletNode*>(feed.get())); }
    // A copy would share the node and remove it from the root a second time.
    WaveRig(const WaveRig&) = delete;
    WaveRig& operator=(const WaveRig&) = delete;

    vyr::ref_ptr<Property> deckLeaf(int deck, const char* leaf) const
    {
        // Turns the 0-based deck into the path's number: deck 1 gives /Engine/Deck2/Deck/.
        return map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/" + leaf);
    }
    RecordingSampler& sampler(int deck) const { return *view->samplers[deck]; }
    // Runs the queued calls.
    static void deliver() { QCoreApplication::sendPostedEvents(); }
    // Every sampler's calls, each headed by its deck ("0:newFile()").
    QStringList allCalls() const
    {
        // Grouped by deck, in call order within each deck. The order between decks is lost, so
        // expected text has to list lower decks first.
        QStringList out;
        for (int d = 0; d < 4; ++d) {
            for (const QString& c : view->samplers[d]->calls)
                out << QString::number(d) + ":" + c;
        }
        return out;
    }

    // Declaration order matters from here on: the map is built from the factory, the root and
    // listener from the map, and the engine keeps a pointer to the log. Members are destroyed in
    // reverse, so each outlives those built from it.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    CallLog log;
    vyr::ref_ptr<GridEngine> engine{new GridEngine(&log)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    vyr::ref_ptr<FakeView> view{new FakeView};
    vyr::ref_ptr<WaveFormControl> feed;
    QStringList startCalls;

private:
    void create(const QByteArray& path, const State& initial)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
    }
};

} // namespace wavetest
