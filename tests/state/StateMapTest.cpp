/*
 * Drives a state map through its public calls and checks what ends up in the properties, in a pipe
 * and in the observers. Writing to a path finds or creates its property, the filters there may
 * refuse, and an accepted value is stored and normally announced. The fixture's map has no pipe;
 * tests about outgoing traffic build a second StateMap on a RecordingPipe. Recorders are emptied
 * after setup where addObserver() has already reported an existing value, and absence is tested
 * with hasProperty(), because property() would create the path.
 */
#include "StateTestSupport.h"

#include "state/StateMap.h"
#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

using namespace statetest;

namespace {

// factory must stay declared before map, since members are initialised in declaration order and
// map takes it in its initialiser.
class StateMapTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TestFactory> factory{new TestFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
};

// Records the order in which properties are notified.
class OrderObserver : public Property::Observer
{
public:
    void stateChanged(Property* p) override { order.push_back(p->name().toStdString()); }
    std::vector<std::string> order;
};

// Packs a count, then for each name its length with the terminating zero included, the bytes, that
// zero and an int of 0. {"A", "B"} gives 4 + 2 * (4 + 2 + 4) = 24 bytes, with B's entry starting
// at 14.
State childList(const std::vector<QByteArray>& names)
{
    QByteArray bytes;
    auto appendInt = [&bytes](int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    appendInt(int32_t(names.size()));
    for (const QByteArray& n : names) {
        appendInt(n.size() + 1);
        bytes.append(n);
        bytes.append('\0');
        appendInt(0);
    }
    return State::fromBytes(StateType::ChildList, bytes.constData(), bytes.size());
}

} // namespace

TEST_F(StateMapTest, LookupCreatesUnsetPropertyWithoutTranslator)
{
    EXPECT_FALSE(map->hasProperty("/Engine/X"));
    vyr::ref_ptr<Property> p = map->property("/Engine/X");
    ASSERT_TRUE(p);
    EXPECT_TRUE(map->hasProperty("/Engine/X"));
    EXPECT_EQ(p->type(), State::Unset);
    EXPECT_EQ(p->translatorInterface(), nullptr);
    EXPECT_EQ(map->property("/Engine/X").get(), p.get());
    EXPECT_EQ(map->property(QString("/Engine/X")).get(), p.get());
    EXPECT_TRUE(map->emitsTranslatorSignals());
}

TEST_F(StateMapTest, PathsAreComparedAsBytes)
{
    vyr::ref_ptr<Property> lower = map->property("/engine/x");
    vyr::ref_ptr<Property> upper = map->property("/Engine/X");
    EXPECT_NE(lower.get(), upper.get());
    EXPECT_EQ(map->propertyCount(), 2);
    // Key order is by unsigned byte: upper case before lower case, a prefix first.
    map->property("/Engine");
    // As a signed char 0xC3 would be -61 and sort before the letters; compared unsigned it goes
    // last.
    map->property(QByteArray("/\xc3\xa9"));
    const auto all = map->properties();
    std::vector<QByteArray> names;
    for (const auto& p : all)
        names.push_back(p->name());
    const std::vector<QByteArray> expected = {"/Engine", "/Engine/X", "/engine/x", "/\xc3\xa9"};
    EXPECT_EQ(names, expected);
}

TEST_F(StateMapTest, CreatePropertyKeepsSameTypeReplacesWithForceAndRetypes)
{
    struct Case { const char* name; State existing; State initial; bool force; int32_t expectedType; int32_t expectedValue; int notifications; };
    // In each row the property holds existing and createProperty() offers initial. The stored
    // value survives only while the types match and force is off: 5 stays 5 with no notification.
    // In the other rows the initial 1 is stored and announced once.
    const Case cases[] = {
        {"same type keeps value", makeInt(5), makeInt(1), false, StateType::Integer, 5, 0},
        {"force replaces value", makeInt(5), makeInt(1), true, StateType::Integer, 1, 1},
        {"other type replaces", makeInt(5, StateType::Double), makeInt(1), false, StateType::Integer, 1, 1},
        {"unset takes initial", State(), makeInt(1), false, StateType::Integer, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vyr::ref_ptr<Property> existing = map->property("/P");
        if (!c.existing.isUnset())
            existing->setValue(c.existing, true);
        RecordingObserver observer;
        existing->addObserver(&observer);
        // Drops the calls made by addObserver() itself, so the count below covers createProperty()
        // alone.
        observer.take();

        vyr::ref_ptr<Property> out;
        map->createProperty(out, "/P", c.initial, c.force);
        // A retyped property is changed in place, so references and observers held elsewhere stay
        // attached.
        EXPECT_EQ(out.get(), existing.get());
        EXPECT_EQ(out->type(), c.expectedType);
        EXPECT_EQ(intOf(out->state()), c.expectedValue);
        int states = 0;
        for (const auto& e : observer.take())
            states += e.rfind("state:", 0) == 0 ? 1 : 0;
        EXPECT_EQ(states, c.notifications);
        existing->removeObserver(&observer);
        map->removeProperty("/P");
    }
}

TEST_F(StateMapTest, RetypingThroughCreatePropertyAsksFilters)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeText("keep"), true);
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> veto(new TestFilter("veto", false, &log));
    p->addFilter(veto);
    // A refusal is not reported through out: it still receives the property, with its old type and
    // value.
    vyr::ref_ptr<Property> out;
    map->createProperty(out, "/P", makeInt(1), false);
    EXPECT_EQ(log, std::vector<std::string>{"veto:1:9"});
    EXPECT_EQ(out->type(), StateType::String);
    EXPECT_EQ(out->state(), makeText("keep"));
}

TEST_F(StateMapTest, AttachedReaderSuppliesSavedValuesSilently)
{
    vyr::ref_ptr<MemoryReader> reader(new MemoryReader({{"/Saved", makeInt(77)}, {"/Forced", makeInt(66)}}));
    reader->map = map.get();
    map->setDeSerializer(reader);
    EXPECT_TRUE(map->hasDeSerializer());

    RecordingObserver observer;
    // Plain lookups do not ask the reader: asked is 2 further down, after three of them.
    vyr::ref_ptr<Property> saved = map->property("/Saved");
    vyr::ref_ptr<Property> forced = map->property("/Forced");
    vyr::ref_ptr<Property> fresh = map->property("/Fresh");
    saved->addObserver(&observer);
    forced->addObserver(&observer);
    fresh->addObserver(&observer);

    vyr::ref_ptr<Property> out;
    // The saved 77 beats the initial 1 when force is off; with force the initial 2 beats the saved
    // 66. "/Fresh" is not in the reader, so the reader is asked in vain and the initial 3 is used.
    map->createProperty(out, "/Saved", makeInt(1), false);
    EXPECT_EQ(intOf(out->state()), 77);
    map->createProperty(out, "/Forced", makeInt(2), true);
    EXPECT_EQ(intOf(out->state()), 2);
    map->createProperty(out, "/Fresh", makeInt(3), false);
    EXPECT_EQ(intOf(out->state()), 3);
    EXPECT_EQ(reader->asked, 2); // force never asks the reader

    // Values are stored silently; only the new translators are announced.
    for (const auto& e : observer.take())
        EXPECT_EQ(e.rfind("translator:", 0), 0u) << e;

    // A late observer still hears the value at once.
    RecordingObserver late;
    saved->addObserver(&late);
    EXPECT_EQ(late.take().size(), 2u);

    map->setDeSerializer(nullptr);
    EXPECT_FALSE(map->hasDeSerializer());
    EXPECT_FALSE(map->restoreProperty("/Saved"));
    // Delivers the values that were stored silently above, in key order and not in the order of
    // creation.
    map->notifyAllObservers();
    const std::vector<std::string> announced = observer.take();
    const std::vector<std::string> expected = {"state:/Forced=2", "state:/Fresh=3", "state:/Saved=77"};
    EXPECT_EQ(announced, expected);
}

TEST_F(StateMapTest, SetPropertyValueRefusedByLocalFilterStoresAndSendsNothing)
{
    RecordingPipe pipe;
    vyr::ref_ptr<StateMap> piped(new StateMap(factory, &pipe, false));
    vyr::ref_ptr<Property> p = piped->property("/P");
    piped->setPropertyValue(p, makeInt(1));
    EXPECT_EQ(intOf(p->state()), 1);
    vyr::ref_ptr<TestFilter> veto(new TestFilter("veto", false, nullptr));
    p->addFilter(veto);
    pipe.take();
    piped->setPropertyValue(p, makeInt(2));
    EXPECT_EQ(intOf(p->state()), 1);
    EXPECT_TRUE(pipe.take().empty());
    veto->answer = true;
    piped->setPropertyValue(p, makeInt(3));
    EXPECT_EQ(intOf(p->state()), 3);
    EXPECT_EQ(pipe.take().size(), 1u); // changed, kind 4
}

TEST_F(StateMapTest, SetPropertyValueWithoutPipeStoresAndNotifies)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    // Adding an observer to an unset property reports nothing, so no take() is needed here. The
    // first value then brings a translator, announced before the value it belongs to.
    RecordingObserver observer;
    p->addObserver(&observer);
    map->setPropertyValue(p, makeInt(8));
    const std::vector<std::string> expected = {"translator:/P", "state:/P=8"};
    EXPECT_EQ(observer.take(), expected);
}

TEST_F(StateMapTest, PropertyWithOnlyRemoteFiltersIsNotStoredLocally)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    p->receiveMessage(makeFilterCountMessage(+1), false);
    ASSERT_TRUE(p->hasRemoteFilters());
    // Without a pipe the set goes to our own slot, which stores it: the local
    // table has no filter to ask.
    map->setPropertyValue(p, makeInt(2));
    EXPECT_EQ(intOf(p->state()), 2);

    RecordingPipe pipe;
    vyr::ref_ptr<StateMap> piped(new StateMap(factory, &pipe, false));
    vyr::ref_ptr<Property> q = piped->property("/Q");
    q->setValue(makeInt(1), true);
    q->receiveMessage(makeFilterCountMessage(+1), false);
    pipe.take();
    // With a pipe the decision belongs to the other side's filters: the value goes out as a Set
    // and q stays at 1 here. Compare the accepted local set two tests above, which stores the
    // value and sends Changed.
    piped->setPropertyValue(q, makeInt(2));
    EXPECT_EQ(intOf(q->state()), 1);
    const auto out = pipe.take();
    ASSERT_EQ(out.size(), 1u);
    int32_t kind = 0;
    vyr::readLE(out[0].constData(), out[0].size(), 4, kind);
    EXPECT_EQ(kind, StateChannel::Set);
}

TEST_F(StateMapTest, SendPropertyMessageTranslatesAndUnhandledMessageStillNotifies)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(10), true);
    RecordingObserver observer;
    p->addObserver(&observer);
    observer.take();
    map->sendPropertyMessage(p, makeInt(5, AddMessage));
    EXPECT_EQ(intOf(p->state()), 15);
    // Nothing translates message 1099, so the value stays 15, yet observers hear it again; a state
    // call is therefore no proof of a changed value.
    map->sendPropertyMessage(p, makeInt(5, 1099));
    EXPECT_EQ(intOf(p->state()), 15);
    const std::vector<std::string> expected = {"state:/P=15", "state:/P=15"};
    EXPECT_EQ(observer.take(), expected);
}

TEST_F(StateMapTest, SendPropertyMessageWithoutTranslatorIsDroppedWithLogLine)
{
    vyr::ref_ptr<Property> p = map->property("/Unset");
    LogCapture capture;
    map->sendPropertyMessage(p, makeInt(1, AddMessage));
    EXPECT_EQ(p->type(), State::Unset);
    EXPECT_TRUE(logContains("dropped: the property has no translator"));
}

TEST_F(StateMapTest, FilterCountMessageThroughMapChangesNothingHere)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    // Sent through the map, the count message leaves this side's own counters alone; it is
    // receiveMessage(), as used above, that raises the remote one.
    map->sendPropertyMessage(p, makeFilterCountMessage(+1));
    EXPECT_EQ(p->remoteFilterCount(), 0);
    EXPECT_EQ(p->localFilterCount(), 0);
    EXPECT_EQ(intOf(p->state()), 1);
}

TEST_F(StateMapTest, MessageRefusedAtEitherStageLeavesValue)
{
    vyr::ref_ptr<Property> p = map->property("/P");
    p->setValue(makeInt(1), true);
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> filter(new TestFilter("f", true, &log));
    p->addFilter(filter);

    // Refuses one stage and passes the others, so each loop round shows that a single stage is
    // enough to stop the message. The accepting filter beside it does not outvote the refusal.
    struct StageVeto : Property::Filter
    {
        int32_t refuse;
        explicit StageVeto(int32_t r) : refuse(r) {}
        bool filter(int32_t stage, const State&) override { return stage != refuse; }
    };
    for (int32_t stage : {FilterStage::Message, FilterStage::Set}) {
        vyr::ref_ptr<StageVeto> veto(new StageVeto(stage));
        p->addFilter(veto);
        map->sendPropertyMessage(p, makeInt(5, AddMessage));
        EXPECT_EQ(intOf(p->state()), 1) << stage;
        // Removes this veto before the next round; otherwise both stages would be refused then,
        // and the last send would not reach 1 + 5 = 6.
        veto->detach();
    }
    map->sendPropertyMessage(p, makeInt(5, AddMessage));
    EXPECT_EQ(intOf(p->state()), 6);
}

TEST_F(StateMapTest, RemoveThenLookupGivesFreshPropertyAndObserversKeepOld)
{
    vyr::ref_ptr<Property> old = map->property("/P");
    old->setValue(makeInt(1), true);
    RecordingObserver observer;
    old->addObserver(&observer);
    observer.take();
    map->removeProperty("/P");
    EXPECT_FALSE(map->hasProperty("/P"));
    vyr::ref_ptr<Property> fresh = map->property("/P");
    // old is still held, so its address cannot be reused and the comparison is meaningful. Removal
    // drops the map's entry, not the object.
    EXPECT_NE(fresh.get(), old.get());
    EXPECT_EQ(fresh->type(), State::Unset);
    fresh->setValue(makeInt(2), true);
    EXPECT_TRUE(observer.take().empty());
    EXPECT_EQ(intOf(old->state()), 1);
    map->removePropertyString("/P");
    EXPECT_FALSE(map->hasProperty("/P"));
}

TEST_F(StateMapTest, NotifyAllObserversCallsEachOnceInKeyOrder)
{
    OrderObserver observer;
    for (const char* path : {"/C", "/A", "/B"}) {
        vyr::ref_ptr<Property> p = map->property(path);
        p->addObserver(&observer);
        p->setValue(makeInt(1), true);
    }
    observer.order.clear();
    map->notifyAllObservers();
    const std::vector<std::string> expected = {"/A", "/B", "/C"};
    EXPECT_EQ(observer.order, expected);
}

TEST_F(StateMapTest, ChannelSlotsApplyToProperties)
{
    EXPECT_TRUE(map->set("/S", makeInt(4)));
    EXPECT_EQ(intOf(map->property("/S")->state()), 4);
    map->modify("/S", makeInt(3, AddMessage));
    EXPECT_EQ(intOf(map->property("/S")->state()), 7);
    State got;
    // get() fills the caller's State and counts as a request, which set() and modify() above do
    // not.
    map->get("/S", got);
    EXPECT_EQ(intOf(got), 7);
    EXPECT_EQ(map->property("/S")->requestCount(), 1);
    map->changed("/New", makeInt(9));
    // changed() alone also brings the request count to 1, with no get() before it.
    EXPECT_EQ(map->property("/New")->requestCount(), 1);
    EXPECT_EQ(intOf(map->property("/New")->state()), 9);
}

TEST_F(StateMapTest, CreateInitialStateComesFromFactory)
{
    EXPECT_EQ(intOf(map->createInitialState(StateType::Integer)), 0);
    EXPECT_TRUE(map->createInitialState(StateType::NormalizedFloat).isUnset());
}

TEST_F(StateMapTest, CopySubtreeDeepCopiesListedValuesAndSkipsNames)
{
    // The copy follows the "children" lists: "/Src/Node" is entered through a list of its own.
    // "Skip" is listed like the others, so its absence from the target comes from the third
    // argument.
    map->property("/Src/children")->setValue(childList({"A", "Node", "Skip"}), true);
    map->property("/Src/A")->setValue(makeInt(1), true);
    map->property("/Src/Node/children")->setValue(childList({"B"}), true);
    map->property("/Src/Node/B")->setValue(makeInt(2), true);
    map->property("/Src/Skip")->setValue(makeInt(3), true);

    map->copySubtree("/Src", "/Dst", {"Skip"});
    EXPECT_EQ(intOf(map->property("/Dst/A")->state()), 1);
    EXPECT_EQ(intOf(map->property("/Dst/Node/B")->state()), 2);
    EXPECT_FALSE(map->hasProperty("/Dst/Skip"));
    EXPECT_NE(map->property("/Dst/A")->state().data(), map->property("/Src/A")->state().data());

    map->copySubtree("/Missing", "/Dst2", {});
    EXPECT_FALSE(map->hasProperty("/Dst2/A"));
}

TEST_F(StateMapTest, CopySubtreeStopsAtTruncatedChildList)
{
    State list = childList({"A", "B"});
    // Of the 24 bytes 18 remain: A's entry ends at 14 and B's length at 18, so B announces two
    // bytes that are not there. A, read before the break, is still copied.
    State truncated = State::fromBytes(StateType::ChildList, list.data(), list.size() - 6);
    map->property("/Src/children")->setValue(truncated, true);
    map->property("/Src/A")->setValue(makeInt(1), true);
    map->copySubtree("/Src", "/Dst", {});
    EXPECT_EQ(intOf(map->property("/Dst/A")->state()), 1);
    EXPECT_FALSE(map->hasProperty("/Dst/B"));
}

TEST_F(StateMapTest, StatisticsFileListsPropertiesWithoutTranslator)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // writeStatistics() takes its folder from this setting, which outlives the QSettings object
    // and is removed at the end.
    QSettings().setValue("ApplicationPath", dir.path() + "/");
    map->property("/Unset/A");
    map->property("/Typed")->setValue(makeInt(1), true);
    // Has a value but no translator, so it is listed as well: what counts is the translator, not
    // the value.
    map->property("/NoTranslatorType")->setValue(makeInt(1, StateType::Double), true);
    map->writeStatistics();
    QFile file(dir.path() + "/StateMapStatistics.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Properties without a translor:\n\n"
                                         "\t/NoTranslatorType\n"
                                         "\t/Unset/A\n"
                                         "Properties without a translor END"));
    QSettings().remove("ApplicationPath");
}

TEST_F(StateMapTest, ThreadRegistrationIsRecorded)
{
    map->setOwnerThread();
    EXPECT_EQ(map->ownerThread(), std::this_thread::get_id());
    // The second call from the same thread must not add an entry: this thread and the other one
    // make 2.
    map->registerThread();
    map->registerThread();
    std::thread other([this] { map->registerThread(); });
    other.join();
    EXPECT_EQ(map->knownThreads().size(), 2u);
    EXPECT_TRUE(map->isKnownThread(std::this_thread::get_id()));
    EXPECT_NE(map->lastThread(), std::this_thread::get_id());
}
