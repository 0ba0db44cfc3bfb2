// Costs on the common paths of the state tree: looking up an existing path,
// setting a value that one observer hears, and a change message.
//   build/bench/vesklin-bench --benchmark_filter=StateMap

#include "state/ByteIO.h"
#include "state/StateMap.h"
#include "state/ZorletStateMap.h"
#include "translators/Translator.h"
#include "translators/TranslatorFactory.h"

#include <benchmark/benchmark.h>

namespace {

// Times three operations on a state tree of about two thousand paths: finding a property, setting
// a state through its translator, and sending a message that the translator turns into a new
// state. Each benchmark builds its own Fixture, so nothing carries over between them. The last two
// attach an observer that reads the new state to the target property.
constexpr int32_t AddMessage = 1012;

State intState(int32_t v)
{
    State s = State::allocate(StateType::Integer, 4);
    vyr::writeLE(s, 0, v);
    return s;
}

class BenchIntTranslator : public Translator
{
public:
    using Translator::Translator;
    State translateMessage(State current, const State& message) override
    {
        int32_t value = 0, delta = 0;
        // A message of another type, or a payload too short to read, leaves the state as it was. A
        // state of 5 with a message holding 1 becomes 6.
        if (message._type != AddMessage || !vyr::readLE(current, 0, value) || !vyr::readLE(message, 0, delta))
            return current;
        return intState(value + delta);
    }
};

class CountingObserver : public Property::Observer
{
public:
    void stateChanged(Property* p) override { benchmark::DoNotOptimize(p->state()); }
};

struct Fixture
{
    Fixture()
    {
        factory->registerTranslator(StateType::Integer,
                                    [](Property* p) -> Translator* { return new BenchIntTranslator(p); });
        // A realistic table: a few thousand paths below the roots.
        for (int deck = 1; deck <= 4; ++deck)
            for (int i = 0; i < 500; ++i)
                map->property("/Engine/Deck" + QByteArray::number(deck) + "/Control" + QByteArray::number(i))
                    ->setValue(intState(i), false);
        map->createProperty(target, "/Engine/Deck2/Mixer/Volume", intState(0), false);
    }
    // Must stay above map, whose initialiser uses it.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
    vyr::ref_ptr<Property> target;
};

void StateMap_LookUpExistingPath(benchmark::State& state)
{
    Fixture f;
    // The constructor made Control0 to Control499 on each deck, so this call finds a property and
    // does not create one.
    const char* path = "/Engine/Deck3/Control250";
    for (auto _ : state)
        benchmark::DoNotOptimize(f.map->property(path));
}
BENCHMARK(StateMap_LookUpExistingPath);

void StateMap_SetWithOneObserver(benchmark::State& state)
{
    Fixture f;
    CountingObserver observer;
    f.target->addObserver(&observer);
    vyr::ref_ptr<Translator> t = f.target->translator();
    const State value = intState(7);
    for (auto _ : state)
        t->setState(value);
    // The observer is a local, so it is detached before it goes out of scope.
    f.target->removeObserver(&observer);
}
BENCHMARK(StateMap_SetWithOneObserver);

void StateMap_MessageWithOneObserver(benchmark::State& state)
{
    Fixture f;
    CountingObserver observer;
    f.target->addObserver(&observer);
    vyr::ref_ptr<Translator> t = f.target->translator();
    State message = State::allocate(AddMessage, 4);
    vyr::writeLE<int32_t>(message, 0, 1);
    // Every message adds 1, so the state differs each time.
    for (auto _ : state)
        t->sendMessage(message);
    f.target->removeObserver(&observer);
}
BENCHMARK(StateMap_MessageWithOneObserver);

} // namespace
