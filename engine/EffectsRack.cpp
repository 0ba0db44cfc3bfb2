#include "engine/EffectsRack.h"

#include "effects/EffectDeckSource.h"
#include "effects/EffectFactory.h"
#include "effects/Distortion.h"
#include "effects/EffectNameTable.h"
#include "effects/Reverb.h"
#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

// The rack's own arrays for the parallel pass, replaced whole by prepare.
struct EffectsRack::SendArrays : vyr::refcounted
{
    explicit SendArrays(int n) : size(n), inLeft(n), inRight(n), busLeft(n), busRight(n) {}
    const int size;
    std::vector<double> inLeft, inRight, busLeft, busRight;
};

// The step a change left, fading out over FadeSeconds.
struct EffectsRack::Declick
{
    SlotKey key;
    double last[2][2] = {{0.0, 0.0}, {0.0, 0.0}};  // per channel: the last two samples out
    double offset[2] = {0.0, 0.0};
    int done = 0;
    int length = 0;  // 0: no fade running
};

namespace {
// Long enough to turn any step into a slope below the music's own, short
// enough that the switch still sounds immediate.
constexpr double FadeSeconds = 0.005;
constexpr double Pi = 3.14159265358979323846;

// Whether the slot's output is the effect's after its block. A killed effect
// (a tail may keep it processed), a send playing only its tail and an effect
// still waiting for its kernels leave the signal as it came; the fade must
// see them go and come like a switch.
bool isHeard(const Effect& e) noexcept
{
    return e.isActive() && !e.isKilled() && !e.awaitsKernels() && (e.isEnabled() || !e.isSendMode());
}
}  // namespace

EffectsRack::EffectsRack(int deck, EngineListener* listener, Device* device, int option)
    : m_deck(deck), m_listener(listener), m_device(device)
{
    StateMap* map = listener ? listener->stateMap() : nullptr;
    int count = DefaultSlotCount;
    if (map)
        if (vyr::ref_ptr<Translator> t = map->property("/Constants/NumFX")->translator()) {
            const int n = t->toInt();
            if (n > 0 && n <= 64)
                count = n;
        }
    for (int i = 0; i < count; ++i)
        m_slots.push_back(std::make_unique<Cell>());
    m_unapplied.reset(new bool[std::size_t(count)]());
    m_serialDeclick.reset(new Declick[std::size_t(count)]());
    m_parallelDeclick.reset(new Declick[std::size_t(count)]());
    if (device)
        m_createRate.store(device->sampleRate() > 0.0 ? device->sampleRate() : 44100.0);
    else
        m_createRate.store(44100.0);
    if (!map)
        return;
    m_bassEmphasisProperty = map->property("/Engine/Master/DistortionBassEmphasis");
    m_roomSizeProperty = map->property("/Engine/Master/ReverbRoomSize");
    m_widthProperty = map->property("/Engine/Master/ReverbWidth");
    m_blockUpdatesProperty = map->property("/Engine/BlockEffectUpdates");
    for (Property* p : {m_bassEmphasisProperty.get(), m_roomSizeProperty.get(), m_widthProperty.get(),
                        m_blockUpdatesProperty.get()})
        p->addObserver(this);
    // The master values may be set before this deck's rack exists.
    for (Property* p : {m_bassEmphasisProperty.get(), m_roomSizeProperty.get(), m_widthProperty.get()})
        stateChanged(p);
}

EffectsRack::~EffectsRack()
{
    stopObserving();
    if (m_blockUpdates)
        for (auto& cell : m_slots)
            cell->endWrite(true);
    m_send.store(nullptr);
}

// ---------------------------------------------------------------- control side

template <class Fn>
void EffectsRack::write(int slot, Fn fn)
{
    if (slot < 0 || slot >= slotCount())
        return;
    Cell::Writer w(*m_slots[std::size_t(slot)]);
    fn(w.record());
}

EffectsRack::EffectSlot EffectsRack::record(int slot)
{
    if (slot < 0 || slot >= slotCount())
        return EffectSlot();
    Cell::Writer w(*m_slots[std::size_t(slot)], false);
    return w.record();
}

vyr::ref_ptr<Effect> EffectsRack::createEffect(int type, int slot)
{
    vyr::ref_ptr<EngineListener> listener = m_listener.lock();
    vyr::ref_ptr<Device> device = m_device.lock();
    EffectContext c;
    c.deck = m_deck;
    c.slot = slot;
    c.sampleRate = m_createRate.load();
    c.listener = listener.get();
    c.tripletMode = device && device->tripletMode();
    c.source = m_source.get();
    return ::createEffect(type, c);
}

void EffectsRack::setEffect(int slot, const juce::String& name)
{
    if (slot < 0 || slot >= slotCount())
        return;
    vyr::ref_ptr<Effect> old;
    {
        Cell::Writer w(*m_slots[std::size_t(slot)]);
        EffectSlot& r = w.record();
        old = r.effect;
        r.enabled = false;
        if (name.isEmpty() || name == " ") {
            r.effect = nullptr;
        } else {
            const QString text = QString::fromUtf8(name.toRawUTF8());
            vyr::ref_ptr<Effect> effect = createEffect(effectTypeForName(text), slot);
            if (!effect) {
                qWarning().noquote() << "EffectsRack::setEffect: Invalid effect type:" << ('"' + text + '"');
            } else {
                r.kill = m_bypass.load();
                r.effect = effect;
                reportChaining(slot);
            }
        }
    }
    // The reader's copy may still hold the old effect; the release queue keeps
    // a reference until a later buffer began, whatever drops last.
    if (old)
        if (vyr::ref_ptr<Device> device = m_device.lock())
            device->retire(vyr::ref_ptr<vyr::refcounted>(old.get()));
}

void EffectsRack::setEnabled(int slot, bool on)
{
    write(slot, [&](EffectSlot& r) {
        r.enabled = on;
        reportChaining(slot);
    });
}

void EffectsRack::setSendMode(int slot, bool send)
{
    write(slot, [&](EffectSlot& r) {
        r.sendMode = send;
        if (r.effect)
            reportChaining(slot);
    });
}

void EffectsRack::setParameterValue(int slot, double value)
{
    write(slot, [&](EffectSlot& r) { r.knob = value; });
}

void EffectsRack::setExtraParameter(int slot, double value)
{
    write(slot, [&](EffectSlot& r) { r.extraParameter = value; });
}

void EffectsRack::setMix(int slot, double value)
{
    write(slot, [&](EffectSlot& r) { r.mix = value; });
}

void EffectsRack::setParameterButton(int slot, bool on)
{
    write(slot, [&](EffectSlot& r) { r.button = on; });
}

void EffectsRack::setBypass(bool on)
{
    for (int i = 0; i < slotCount(); ++i)
        write(i, [&](EffectSlot& r) { r.kill = on; });
    m_bypass.store(on);
}

void EffectsRack::setChained(bool chained)
{
    m_chained.store(chained, std::memory_order_relaxed);
    reportChaining(0);
}

void EffectsRack::setSource(EffectDeckSource* source)
{
    m_source = source;
    for (int i = 0; i < slotCount(); ++i)
        write(i, [&](EffectSlot& r) {
            if (r.effect)
                r.effect->setSource(source);
        });
}

void EffectsRack::setTripletMode(bool on)
{
    for (int i = 0; i < slotCount(); ++i)
        write(i, [&](EffectSlot& r) {
            if (r.effect)
                r.effect->setTripletMode(on);
        });
}

void EffectsRack::idle()
{
    for (auto& cell : m_slots) {
        Cell::Writer w(*cell, false);
        if (Effect* e = w.record().effect.get())
            e->idle();
    }
}

void EffectsRack::prepare(int maxBlockSize)
{
    if (maxBlockSize <= 0)
        return;
    Effect::allocateScratchBuffers(maxBlockSize);
    SendArrays* current = m_send.load();
    if (current && current->size >= maxBlockSize)
        return;
    vyr::ref_ptr<SendArrays> fresh(new SendArrays(maxBlockSize));
    vyr::ref_ptr<vyr::refcounted> old = std::move(m_sendHold);
    m_sendHold = vyr::ref_ptr<vyr::refcounted>(fresh.get());
    m_send.store(fresh.get(), std::memory_order_seq_cst);
    if (old)
        if (vyr::ref_ptr<Device> device = m_device.lock())
            device->retire(old);
}

// ---------------------------------------------------------------- routing

bool EffectsRack::slotHasEffect(int slot, Side side, bool* sendMode)
{
    if (side == Side::Audio) {
        const EffectSlot& r = takeRecord(slot);
        *sendMode = r.sendMode;
        return bool(r.effect);
    }
    Cell::Writer w(*m_slots[std::size_t(slot)], false);
    *sendMode = w.record().sendMode;
    return bool(w.record().effect);
}

int EffectsRack::findSendSlotBefore(int slot, Side side)
{
    // Every earlier slot counts, the first included. An insert met on the way
    // is itself chained exactly when a send lies further back, so the walk
    // goes on over it; empty slots are skipped.
    for (int i = slot - 1; i >= 0; --i) {
        bool send = false;
        if (slotHasEffect(i, side, &send) && send)
            return i;
    }
    return -1;
}

bool EffectsRack::isChainedOntoSend(int slot, Side side)
{
    bool send = false;
    if (!slotHasEffect(slot, side, &send) || isChained() || send)
        return false;
    return findSendSlotBefore(slot, side) >= 0;
}

bool EffectsRack::isSerial(int slot, Side side)
{
    if (isChained())
        return true;
    bool send = false;
    if (slotHasEffect(slot, side, &send) && send)
        return false;
    return !isChainedOntoSend(slot, side);
}

void EffectsRack::reportChaining(int first)
{
    vyr::ref_ptr<EngineListener> listener = m_listener.lock();
    for (int i = std::max(first, 0); i < slotCount() && listener; ++i) {
        bool send = false;
        if (slotHasEffect(i, Side::Control, &send))
            listener->effectChainedChanged(m_deck, i, !isChainedOntoSend(i, Side::Control));
    }
}

// ---------------------------------------------------------------- audio side

void EffectsRack::setSampleRate(double rate)
{
    if (!(rate > 0.0))
        return;
    m_sampleRate = rate;
    m_createRate.store(rate);
    for (int i = 0; i < slotCount(); ++i)
        if (Effect* e = takeRecord(i).effect.get())
            e->setSampleRate(rate);
}

void EffectsRack::setTempo(double bpm) noexcept
{
    m_tempo = bpm;
    m_tempoChanged = true;
}

void EffectsRack::setBeatPosition(double position, double beatPosition, double beatOffset, bool playing) noexcept
{
    m_position = position;
    m_beatPosition = beatPosition;
    m_beatOffset = beatOffset;
    m_playing = playing;
    m_beatChanged = true;
}

void EffectsRack::setBarPhase(double phase) noexcept
{
    m_barPhase = phase;
    m_barPhaseChanged = true;
}

void EffectsRack::setLoop(bool inLoop, double loopBars) noexcept
{
    m_inLoop = inLoop;
    m_loopBars = loopBars;
    m_loopChanged = true;
}

const EffectsRack::EffectSlot& EffectsRack::takeRecord(int slot) noexcept
{
    bool fresh = false;
    const EffectSlot& r = m_slots[std::size_t(slot)]->take(&fresh);
    if (fresh)
        m_unapplied[std::size_t(slot)] = true;
    return r;
}

void EffectsRack::apply(const EffectSlot& r) noexcept
{
    Effect& e = *r.effect;
    e.setParameterValue(0, r.knob);
    e.setExtraParameter(r.extraParameter);
    e.setParameterButton(0, r.button);
    e.setSendMode(r.sendMode);
    e.setMix(r.mix);
    e.setKill(r.kill);
    e.setEnabled(r.enabled);
}

void EffectsRack::pushBeatInfo(Effect& e, bool forced) noexcept
{
    if (m_tempoChanged || forced)
        e.setTempo(m_tempo);
    if (m_beatChanged || forced)
        e.setBeatInfo(m_position, m_beatPosition, m_beatOffset, m_playing);
    if (m_barPhaseChanged || forced)
        e.setPosition(m_barPhase);
    if (m_loopChanged || forced)
        e.setLoopState(m_inLoop, m_loopBars);
}

void EffectsRack::lowerChangedFlags() noexcept
{
    m_tempoChanged = m_beatChanged = m_barPhaseChanged = m_loopChanged = false;
}

const EffectsRack::EffectSlot& EffectsRack::visit(int slot, bool* forced) noexcept
{
    // The audio thread holds no counted reference: the copy it reads keeps
    // the effect alive until this thread takes a newer record.
    const EffectSlot& r = takeRecord(slot);
    *forced = m_unapplied[std::size_t(slot)];
    if (r.effect && *forced) {
        apply(r);
        m_unapplied[std::size_t(slot)] = false;
    }
    return r;
}

bool EffectsRack::stillCurrent(int slot, const EffectSlot& r) noexcept
{
    // A routing check may have taken a newer record of this slot: that one
    // is applied at the slot's next visit, never processed from the old copy.
    return &takeRecord(slot) == &r && !m_unapplied[std::size_t(slot)];
}

bool EffectsRack::declick(Declick& d, const SlotKey& key, double* left, double* right, int count) noexcept
{
    if (count <= 0)
        return false;
    double* channels[2] = {left, right};
    if (key.effect != d.key.effect || key.heard != d.key.heard || key.button != d.key.button) {
        // Where the old output was heading: its last sample plus its last
        // slope. The new output starts there and drifts onto its own course.
        for (int c = 0; c < 2; ++c)
            d.offset[c] = 2.0 * d.last[c][1] - d.last[c][0] - channels[c][0];
        const double rate = m_sampleRate > 0.0 ? m_sampleRate : m_createRate.load(std::memory_order_relaxed);
        d.length = std::max(1, int(std::lround(FadeSeconds * rate)));
        d.done = 0;
        d.key = key;
    }
    const bool fading = d.length > 0;
    if (fading) {
        const int n = std::min(count, d.length - d.done);
        for (int i = 0; i < n; ++i) {
            // Raised cosine from 1 towards 0, so the slope it adds starts and ends at 0.
            const double w = 0.5 * (1.0 + std::cos(Pi * double(d.done + i) / double(d.length)));
            left[i] += d.offset[0] * w;
            right[i] += d.offset[1] * w;
        }
        d.done += n;
        if (d.done >= d.length)
            d.length = 0;
    }
    for (int c = 0; c < 2; ++c) {
        d.last[c][0] = count > 1 ? channels[c][count - 2] : d.last[c][1];
        d.last[c][1] = channels[c][count - 1];
    }
    return fading;
}

void EffectsRack::processSerial(double* left, double* right, int count) noexcept
{
    const bool chained = isChained();
    for (int i = 0; i < slotCount(); ++i) {
        bool forced = false;
        const EffectSlot& r = visit(i, &forced);
        Effect* e = r.effect.get();
        SlotKey key;
        key.effect = e;
        key.button = r.button;
        if (e && isSerial(i, Side::Audio) && stillCurrent(i, r)) {
            pushBeatInfo(*e, forced);
            if (e->isActive()) {
                if (auto* reverb = dynamic_cast<Reverb*>(e)) {
                    reverb->setRoomSize(m_roomSize.load(std::memory_order_relaxed), false);
                    reverb->setWidth(m_width.load(std::memory_order_relaxed), true);
                } else if (auto* distortion = dynamic_cast<Distortion*>(e)) {
                    distortion->setBassEmphasis(m_bassEmphasis.load(std::memory_order_relaxed));
                }
                e->process(left, right, count, chained);
                key.heard = isHeard(*e);
            }
        }
        declick(m_serialDeclick[std::size_t(i)], key, left, right, count);
    }
    if (chained)
        lowerChangedFlags();
}

void EffectsRack::processParallel(double* left, double* right, int count) noexcept
{
    SendArrays* s = m_send.load(std::memory_order_seq_cst);
    if (!s || count > s->size) {
        lowerChangedFlags();
        return;
    }
    const bool chained = isChained();
    std::fill(s->busLeft.begin(), s->busLeft.begin() + count, 0.0);
    std::fill(s->busRight.begin(), s->busRight.begin() + count, 0.0);
    bool busHeard = false;
    for (int i = 0; i < slotCount(); ++i) {
        bool forced = false;
        const EffectSlot& r = visit(i, &forced);
        Effect* e = r.effect.get();
        SlotKey key;
        key.effect = e;
        key.button = r.button;
        if (e) {
            pushBeatInfo(*e, forced);
            if (!isSerial(i, Side::Audio) && stillCurrent(i, r) && e->isActive()) {
                if (r.sendMode) {
                    std::copy(left, left + count, s->inLeft.begin());
                    std::copy(right, right + count, s->inRight.begin());
                    e->process(s->inLeft.data(), s->inRight.data(), count, chained);
                    // An effect that plays only its tail (off or killed), or
                    // still waits for its kernels, writes nothing: its buffers
                    // still hold the dry copy, which would double the deck.
                    key.heard = isHeard(*e);
                    if (key.heard)
                        for (int k = 0; k < count; ++k) {
                            s->busLeft[std::size_t(k)] += s->inLeft[std::size_t(k)];
                            s->busRight[std::size_t(k)] += s->inRight[std::size_t(k)];
                        }
                } else {
                    e->process(s->busLeft.data(), s->busRight.data(), count, chained);
                    key.heard = isHeard(*e);
                }
            }
        }
        Declick& d = m_parallelDeclick[std::size_t(i)];
        // A fade that began and ended within this block left its tail in the
        // bus all the same.
        const bool faded = declick(d, key, s->busLeft.data(), s->busRight.data(), count);
        busHeard = busHeard || key.heard || faded || d.last[0][1] != 0.0 || d.last[1][1] != 0.0;
    }
    if (busHeard)
        for (int k = 0; k < count; ++k) {
            left[k] += s->busLeft[std::size_t(k)];
            right[k] += s->busRight[std::size_t(k)];
        }
    lowerChangedFlags();
}

// ---------------------------------------------------------------- properties

void EffectsRack::stateChanged(Property* property)
{
    if (property == m_bassEmphasisProperty.get()) {
        if (vyr::ref_ptr<TwoStateTranslator> t = property->translator<TwoStateTranslator>())
            m_bassEmphasis.store(t->isOn());
    } else if (property == m_roomSizeProperty.get() || property == m_widthProperty.get()) {
        vyr::ref_ptr<Translator> t = property->translator();
        if (const ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get()))
            (property == m_roomSizeProperty.get() ? m_roomSize : m_width).store(c->value());
    } else if (property == m_blockUpdatesProperty.get()) {
        vyr::ref_ptr<TwoStateTranslator> t = property->translator<TwoStateTranslator>();
        if (!t || t->isOn() == m_blockUpdates)
            return;
        m_blockUpdates = t->isOn();
        // The hold keeps every slot's writer access open on this thread:
        // changes made here nest inside it, other writers wait, and the
        // release publishes all slots for one block.
        for (auto& cell : m_slots) {
            if (m_blockUpdates)
                cell->beginWrite();
            else
                cell->endWrite(true);
        }
    }
}
