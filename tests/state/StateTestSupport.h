#pragma once
// Small fixtures for the state-layer tests: a translator and factory that know
// two value types, recording observers and filters, and a capture of log lines.

#include "tests/support/LogCapture.h"

#include "state/ByteIO.h"
#include "state/ITranslatorFactory.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "state/StatePipe.h"
#include "state/StateReader.h"
#include "state/StateTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace statetest {

constexpr int32_t AddMessage = 1012; // int32 delta added to an integer value

inline State makeInt(int32_t value, int32_t type = StateType::Integer)
{
    State s = State::allocate(type, 4);
    vyr::writeLE(s, 0, value);
    return s;
}

// A value too short to hold four bytes leaves the fallback -999999 in place, which makes an unset
// state easy to spot in a failed comparison.
inline int32_t intOf(const State& s)
{
    int32_t v = -999999;
    vyr::readLE(s, 0, v);
    return v;
}

inline State makeText(const char* text)
{
    // The length includes the terminating zero, so "Am" makes a value of 3 bytes.
    return State::fromBytes(StateType::String, text, int32_t(qstrlen(text)) + 1);
}

// Adds the delta of an AddMessage to a 4-byte integer; other messages leave
// the value as it is.
class TestTranslator : public vyr::refcounted, public ITranslator
{
public:
    explicit TestTranslator(int32_t type) : type(type) {}
    State translateMessage(State current, const State& message) override
    {
        int32_t delta = 0;
        // The type is tested first, so the bytes are read as a delta for an AddMessage alone; one
        // with fewer than four bytes leaves the value alone as well.
        if (message._type != AddMessage || !vyr::readLE(message, 0, delta))
            return current;
        // A new State is built instead of writing into current, because copies share their bytes
        // and other holders of the old value would see it change.
        return makeInt(intOf(current) + delta, current._type);
    }
    bool isMergeableMessage(const State&, const State&) const override { return false; }
    void resetNonValueRelated() override {}
    void onStateChanged() override { changes.fetch_add(1); }
    Translator* asTranslator() override { return nullptr; }

    const int32_t type;
    std::atomic<int> changes{0};
};

class TestFactory : public vyr::refcounted, public ITranslatorFactory
{
public:
    vyr::ref_ptr<ITranslator> createTranslatorForType(Property*, int32_t type) override
    {
        // Null tells the property that no translator exists for this type; a factory derived from
        // this one can catch further types before calling it.
        if (type != StateType::Integer && type != StateType::String)
            return nullptr;
        created.fetch_add(1);
        return vyr::ref_ptr<ITranslator>(new TestTranslator(type));
    }
    State createDefaultState(int32_t type) const override
    {
        return type == StateType::Integer ? makeInt(0) : State();
    }
    State& clearTransientFields(State& value) const override { return value; }

    std::atomic<int> created{0};
};

inline TestTranslator* testTranslator(Property* p)
{
    vyr::ref_ptr<ITranslator> t = p->translatorInterface();
    // Null when the translator is of another class. The local reference ends with this function,
    // so the returned pointer is good just as long as the property keeps its translator.
    return dynamic_cast<TestTranslator*>(t.get());
}

// Records what it hears as "translator:<path>" and "state:<path>=<int>".
class RecordingObserver : public Property::Observer
{
public:
    void translatorChanged(Property* p, Translator*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("translator:" + p->name().toStdString());
    }
    void stateChanged(Property* p) override
    {
        // The value is fetched before the lock is taken, so the recorder's mutex is not held
        // during a call into the property.
        const State s = p->state();
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("state:" + p->name().toStdString() + "=" + std::to_string(intOf(s)));
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        // Swapping hands over the events and leaves the list empty, so each call yields what was
        // heard since the one before.
        out.swap(events);
        return out;
    }

    std::mutex mutex;
    std::vector<std::string> events;
};

class TestFilter : public Property::Filter
{
public:
    TestFilter(std::string name, bool answer, std::vector<std::string>* log)
        : name(std::move(name)), answer(answer), log(log) {}
    bool filter(int32_t stage, const State& state) override
    {
        // An entry has the form name:stage:type, for example "refuse:1:9". The log may be null for
        // a filter that should merely answer; otherwise it has to outlive the filter.
        if (log)
            log->push_back(name + ":" + std::to_string(stage) + ":" + std::to_string(state._type));
        return answer;
    }
    std::string name;
    bool answer;
    std::vector<std::string>* log;
};

// Keeps every framed message written to it.
class RecordingPipe : public StatePipe
{
public:
    void write(const char* bytes, int32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The bytes are copied with an explicit length, so zeros inside a message survive and the
        // writer's buffer may be reused.
        messages.emplace_back(bytes, length);
    }
    std::vector<QByteArray> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<QByteArray> out;
        out.swap(messages);
        return out;
    }
    std::mutex mutex;
    std::vector<QByteArray> messages;
};

// A reader of saved values held in memory: stores a saved value into the
// property without notification, as a state file reader does.
class MemoryReader : public vyr::refcounted, public StateReader
{
public:
    explicit MemoryReader(std::map<QString, State> saved) : saved(std::move(saved)) {}
    bool restoreProperty(const QString& path) override
    {
        // Counted before the lookup, so requests for paths without a saved value are included.
        ++asked;
        auto it = saved.find(path);
        vyr::ref_ptr<StateMap> m = map.lock();
        if (it == saved.end() || !m)
            return false;
        // The second argument true stores the value silently; observers hear of it when something
        // else notifies them.
        m->property(path)->setValue(it->second, true);
        return true;
    }
    bool restoreNode(StateNode*, bool, StateProgress*) override { return false; }

    std::map<QString, State> saved;
    // Weak, so that the reader does not keep the map alive; restoring after the map is gone
    // answers false.
    vyr::weak_ref<StateMap> map;
    int asked = 0;
};

// What a LogCapture alive at the time has collected.
inline QStringList logLines()
{
    // Null when no capture is alive, in which case the helpers report no lines and a count of 0.
    const LogCapture* capture = LogCapture::active();
    return capture ? capture->lines() : QStringList();
}

inline int logCount(const QString& text)
{
    int n = 0;
    // Counts lines and not occurrences: a line that contains the text twice adds one.
    for (const QString& line : logLines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

inline bool logContains(const QString& text)
{
    return logCount(text) > 0;
}

} // namespace statetest
