#pragma once
// The world an input assignment lives in, made the way its owners make it:
// the control states ("Shift", "Alt"), the two deck switches, per-deck
// faders and buttons, the engine timer, and a MIDI device that records what
// the assignments send it.

#include "AssignmentTestSupport.h"

#include "tests/core/TimerTestSupport.h"
#include "controllers/AssignmentOperator.h"
#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "core/ZorletTimer.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace assignmenttest {

// Sends are recorded as text: "on 0 40 100", "off 0 40", "cc 0 41 64", "pw 0 0.5".
class RecordingMIDIDevice : public MIDIDevice
{
public:
    RecordingMIDIDevice(Key key, StateMap* map, AssignmentOperator* editor = nullptr, ZorletTimer* timer = nullptr)
        : MIDIDevice(key, 1, QStringLiteral("USB Test Controller Deluxe"), map, nullptr, timer, editor, nullptr)
    {
    }

    void sendControlChange(int32_t c, int32_t n, int32_t v) override { record("cc", c, n, QString::number(v)); }
    void sendNoteOn(int32_t c, int32_t n, int32_t v) override { record("on", c, n, QString::number(v)); }
    void sendNoteOff(int32_t c, int32_t n) override { record("off", c, n, QString()); }
    // The -1 means there is no number to print. QString::number keeps six significant digits, so
    // 0.1f is recorded as "0.1" despite the widening to double.
    void sendPitchWheel(int32_t c, float v) override { record("pw", c, -1, QString::number(double(v))); }
    void sendAftertouch(int32_t c, int32_t n, int32_t v) override { record("at", c, n, QString::number(v)); }
    void sendProgramChange(int32_t c, int32_t p) override { record("pc", c, p, QString()); }
    void sendChannelPressure(int32_t c, int32_t v) override { record("cp", c, -1, QString::number(v)); }
    bool removeAssignment(const QString&) override { return false; }
    void clearAssignments(bool) override {}
    void rebuildAssignmentTables() override { rebuilds.fetch_add(1); }

    void startup(bool on) { setStartupPeriod(on); }
    bool openLog(const QString& path) { return openActionLog(path); }
    QStringList takeSent()
    {
        // Swapping under the lock empties the record in the same step, so a line sent meanwhile
        // from another thread lands either in this result or in the next one, not in both.
        std::lock_guard<std::mutex> lock(mutex);
        QStringList out;
        out.swap(sent);
        return out;
    }

    std::atomic<int> rebuilds{0};

private:
    void record(const char* kind, int32_t channel, int32_t number, const QString& value)
    {
        QString line = QLatin1String(kind) + ' ' + QString::number(channel);
        // Zero is a valid number and is printed; a negative one leaves the field out, as in "pw 0
        // 0.5".
        if (number >= 0)
            line += ' ' + QString::number(number);
        // Note off and program change pass an empty value, which keeps a trailing space out of
        // lines such as "off 0 40".
        if (!value.isEmpty())
            line += ' ' + value;
        std::lock_guard<std::mutex> lock(mutex);
        sent << line;
    }

    std::mutex mutex;
    QStringList sent;
};

class CountingEditor : public AssignmentOperator
{
public:
    explicit CountingEditor(StateMap* map) : AssignmentOperator(nullptr, map) {}
    void refresh() override { refreshes.fetch_add(1); }
    std::atomic<int> refreshes{0};
};

class InputAssignmentFixture : public AssignmentFixture
{
protected:
    ManualClock clock;
    // Must stay declared below clock: members are initialized in declaration order, and this
    // initializer uses clock.
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(nullptr, clock)};
    vyr::ref_ptr<Property> shift, alt, left, right;
    vyr::ref_ptr<Property> volume[4];
    vyr::ref_ptr<Property> play[4];

    void SetUp() override
    {
        timer->initForEngine();
        shift = target("/Engine/ControlStates/Shift", makeStringListState(0, 0, {"Released", "Pressed"}));
        alt = target("/Engine/ControlStates/Alt", makeStringListState(0, 0, {"Released", "Pressed"}));
        const QStringList decks{"Deck 1", "Deck 2", "Deck 3", "Deck 4"};
        // The numbers are indexes into decks, so the left switch starts on "Deck 1" and the right
        // on "Deck 2".
        left = target("/Engine/ControllerDevicesControl/DeckSwitchLeft", makeStringListState(0, 0, decks));
        right = target("/Engine/ControllerDevicesControl/DeckSwitchRight", makeStringListState(1, 1, decks));
        for (int d = 0; d < 4; ++d) {
            // Paths count decks from 1 and the arrays from 0: volume[0] is
            // /Engine/Deck1/Mixer/Volume.
            const QByteArray deck = "/Engine/Deck" + QByteArray::number(d + 1);
            volume[d] = target(deck + "/Mixer/Volume", makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.2f", 0));
            play[d] = target(deck + "/Deck/Play", makeTwoStateState(0, 0, "Off", "On"));
        }
    }

    vyr::ref_ptr<Property> target(const QByteArray& path, const State& value)
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, value, true);
        return p;
    }

    // An assignment of device 1; numbers start at 2 as the handler gives them.
    std::unique_ptr<MIDIInputAssignment> assignment(ControllerDevice* device = nullptr, int number = 2)
    {
        // The receiver is owned through a pointer to its base, so deleting it relies on
        // MIDIInputAssignment having a virtual destructor.
        return std::unique_ptr<MIDIInputAssignment>(
            new ZorletTimer::Receiver<MIDIInputAssignment>(1, number, QStringLiteral("Controller"), map.get(), device, timer.get()));
    }

    static ExternalControllerTranslator* controller(Property* p)
    {
        // The result is a plain pointer that holds no reference. The helpers value and set use it
        // unchecked, so they need a property whose translator is of this kind.
        return ExternalControllerTranslator::of(p->translator().get());
    }
    static float value(Property* p) { return controller(p)->value(); }
    static void set(Property* p, float v) { controller(p)->setValue(v, ChangeSource::Internal, ChangeKind::Plain); }
    // Takes a zero-based index and needs a string list property: select(left.get(), 2) picks "Deck
    // 3".
    static void select(Property* list, int index) { list->translator<StringListTranslator>()->setIndex(index); }
};

} // namespace assignmenttest
