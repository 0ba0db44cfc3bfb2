/*
 * Drives the string list translator through stepping, positions, direct index writes, messages and
 * Qt properties, and checks the index, change kind and source that result. The fixture's build()
 * replaces the property and its translator, so a test can start over with a fresh list several
 * times. A list of n entries maps the range 0 to 1 onto n - 1 intervals, and many expected numbers
 * below follow from that. Damaged values are put straight into the property; they must read as
 * empty and must not be overwritten by the translator.
 */
#include "ControllableTestSupport.h"

#include "translators/StringListTranslator.h"

#include <limits>

using namespace controllabletest;

namespace {

// p and t belong together: whoever replaces the property must fetch the translator again, or t
// would still act on the old one.
class StringListTest : public ValueFixture
{
protected:
    vyr::ref_ptr<Property> p;
    vyr::ref_ptr<StringListTranslator> t;

    void build(const QStringList& entries, int index = 0, int defaultIndex = 0)
    {
        p = make(makeStringListState(index, defaultIndex, entries));
        t = translatorOf<StringListTranslator>(p);
    }
    // Reads one int32 of the stored value: the change kind is at offset 0 and the source at offset
    // 4. The start value -99 stands out if the read fails.
    int32_t header(int64_t offset) const
    {
        int32_t v = -99;
        vyr::readLE(p->state(), offset, v);
        return v;
    }
};

const QStringList OffLowHigh = {"Off", "Low", "High"};

} // namespace

TEST_F(StringListTest, SteppingWrapsOnlyWithRoundRobin)
{
    build(OffLowHigh);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        // A call moves by one entry whatever the first argument is: 0.5 here and 0.0 below both
        // give a single step.
        t->incValue(0.5f, 1.0f, 0.0f, true);
        seen.push_back(t->index());
        EXPECT_EQ(t->lastChangeKind(), ChangeKind::Increment);
    }
    EXPECT_EQ(seen, std::vector<int>({1, 2, 0}));

    build(OffLowHigh, 2);
    t->incValue(0.0f, 1.0f, 0.0f, false);
    EXPECT_EQ(t->index(), 2);

    build(OffLowHigh, 0);
    t->decValue(0.0f, 0.0f, 1.0f, true);
    EXPECT_EQ(t->index(), 2);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Decrement);
    t->decValue(0.0f, 0.0f, 1.0f, true);
    EXPECT_EQ(t->index(), 1);
    build(OffLowHigh, 0);
    t->decValue(0.0f, 0.0f, 1.0f, false);
    EXPECT_EQ(t->index(), 0);

    // A limit given as a fraction selects its entry despite float error.
    build({"a", "b", "c", "d"}, 0);
    // Four entries make three intervals, so the limit is 0.3333 * 3 = 0.9999. It has to be rounded
    // to entry 1, as truncation would give 0 and block the first step. The second call is then
    // held at 1.
    t->incValue(1.0f, 0.3333f, 0.0f, false);
    t->incValue(1.0f, 0.3333f, 0.0f, false);
    EXPECT_EQ(t->index(), 1);
}

TEST_F(StringListTest, PositionsSelectEntries)
{
    // With two intervals the position is doubled and rounded, halves going up: 0.74 gives 1.48 and
    // entry 1, 0.75 gives 1.5 and entry 2. Positions outside 0 to 1 are clamped first, so 1.7
    // selects the last entry and -3 the first.
    struct Case
    {
        float position;
        int index;
    } cases[] = {{0.74f, 1}, {0.75f, 2}, {0.0f, 0}, {0.24f, 0}, {0.25f, 1}, {1.7f, 2}, {-3.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        build(OffLowHigh);
        t->setValue(c.position, 4, ChangeKind::SnapshotRecall);
        EXPECT_EQ(t->index(), c.index);
        EXPECT_EQ(t->lastChangeKind(), ChangeKind::SnapshotRecall);
        // The first 4 is the offset of the source field, the second the source passed to setValue.
        EXPECT_EQ(header(4), 4);
    }
    build(OffLowHigh, 1, 2);
    EXPECT_FLOAT_EQ(t->value(), 0.5f);
    EXPECT_FLOAT_EQ(t->defaultValue(), 1.0f);
    EXPECT_FLOAT_EQ(t->unnormalized(), 1.0f);
    EXPECT_EQ(t->string(), QString("Low"));

    // A single entry leaves no interval to divide by, so any position must give index 0 and the
    // value must be 0, not NaN.
    build({"Only"}, 0);
    t->setValue(0.9f, 0, 0);
    EXPECT_EQ(t->index(), 0);
    EXPECT_FLOAT_EQ(t->value(), 0.0f);
}

TEST_F(StringListTest, SetIndexRefusesOutOfRangeAndNamesNoKind)
{
    build(OffLowHigh);
    const State before = p->state();
    t->setIndex(3);
    t->setIndex(-1);
    // Comparing addresses instead of contents also catches an equal value that was sent again in a
    // new buffer.
    EXPECT_EQ(p->state().data(), before.data()); // nothing was sent
    t->setIndex(2);
    EXPECT_EQ(t->index(), 2);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Unnamed);
}

TEST_F(StringListTest, StoreRecallAndDefault)
{
    // Current, stored and default index are kept apart: 2 is stored, 0 is set over it, recall
    // brings back 2, and the reset goes to 1.
    build(OffLowHigh, 2, 1);
    t->storeValue();
    t->setIndex(0);
    t->recallStoredValue();
    EXPECT_EQ(t->index(), 2);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Unnamed);
    t->resetToDefault();
    EXPECT_EQ(t->index(), 1);
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Default);
    t->setEditable(false);
    EXPECT_FALSE(t->editable());
    EXPECT_EQ(t->lastChangeKind(), ChangeKind::Default); // kind unchanged
    // Flashing is not kept for this type: the call is accepted and flashing() still answers false.
    t->setFlashing(true);
    EXPECT_FALSE(t->flashing());
}

TEST_F(StringListTest, MessageWithoutSourceKeepsKindAndSource)
{
    build(OffLowHigh);
    // Puts a known kind and source in the header, so the message below has something to preserve.
    t->setValue(0.5f, 9, ChangeKind::Increment);
    State m = State::allocate(StringListMessage::SetIndex, 12);
    vyr::writeLE<int32_t>(m, 0, 2);
    // A source of -1 means none is given. The kind 5 that follows is then ignored too, and the
    // header keeps Increment and 9.
    vyr::writeLE<int32_t>(m, 4, -1);
    vyr::writeLE<int32_t>(m, 8, 5);
    t->sendMessage(m);
    EXPECT_EQ(t->index(), 2);
    EXPECT_EQ(header(0), ChangeKind::Increment);
    EXPECT_EQ(header(4), 9);

    // An index outside the list is kept as sent and reads as no entry.
    vyr::writeLE<int32_t>(m, 0, 7);
    vyr::writeLE<int32_t>(m, 4, 0);
    // Unlike setIndex, a message is not checked against the list: 7 is stored although there are
    // only three entries.
    t->sendMessage(m);
    EXPECT_EQ(t->index(), 7);
    EXPECT_TRUE(t->string().isNull());
    EXPECT_TRUE(t->translatedString().isNull());
}

TEST_F(StringListTest, BuildersKeepOrSplitCommas)
{
    // Only an empty piece at the very end is dropped: "a,b," gives two entries, while ",a" and
    // "a,,b" keep their empty ones.
    struct Case
    {
        const char* text;
        QStringList entries;
    } cases[] = {
        {"", {}},
        {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {"Off,Low,High", {"Off", "Low", "High"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p = make(makeStringListStateFromString(0, 0, c.text));
        t = translatorOf<StringListTranslator>(p);
        EXPECT_EQ(t->entries(), c.entries);
        EXPECT_EQ(t->numEntries(), c.entries.size());
    }

    // Device and skin names contain commas: the list builder keeps each entry whole.
    build({"Speakers (2- USB Audio, Rear)", "c"});
    EXPECT_EQ(t->numEntries(), 2);
    EXPECT_EQ(t->string(), QString("Speakers (2- USB Audio, Rear)"));
    // The joined text is for reading only. Split at its commas again, it would give three entries
    // instead of two.
    EXPECT_EQ(t->entriesText(), QString("Speakers (2- USB Audio, Rear),c"));
    EXPECT_EQ(t->indexOf("c"), 1);
    EXPECT_EQ(t->indexOf("d"), -1);

    const State empty = makeStringListStateFromString(0, 0, "");
    // The entry offsets begin at byte 28, as the malformed values below show, so a list without
    // entries is those 28 bytes and one more.
    EXPECT_EQ(empty._size, 29);
    p = make(empty);
    t = translatorOf<StringListTranslator>(p);
    EXPECT_TRUE(t->string().isNull());
    EXPECT_EQ(t->numEntries(), 0);
    EXPECT_EQ(factory->createDefaultState(StateType::StringList), empty);
}

TEST_F(StringListTest, MalformedValuesReadAsEmptyAndTakeNoMessage)
{
    LogCapture log;
    build(OffLowHigh, 1);
    // writeLE changes bytes in place, so the damage is done to a deep copy and reaches the
    // property only through setValue.
    State huge = p->state().deepCopy();
    vyr::writeLE<int32_t>(huge, 12, std::numeric_limits<int32_t>::max());
    p->setValue(huge, true);
    EXPECT_EQ(t->numEntries(), 0);
    EXPECT_TRUE(t->string().isNull());
    t->setValue(1.0f, 0, 0);
    t->incValue(0.f, 1.f, 0.f, true);
    // The position and the step must both be dropped, as any write would have to start from fields
    // that cannot be relied on.
    EXPECT_EQ(p->state(), huge);

    // Offsets that point outside the value give empty entries, never a read past it.
    State broken = makeStringListState(0, 0, {"one", "two"});
    // One offset lies far beyond the end, the other before the start. The count is still readable,
    // so two entries are reported, both empty.
    vyr::writeLE<int32_t>(broken, 28, 100000);
    vyr::writeLE<int32_t>(broken, 32, -5);
    p->setValue(broken, true);
    EXPECT_EQ(t->entries(), QStringList({"", ""}));

    // A value without bytes gives the neutral answers and sends nothing.
    p->setValue(State::allocate(StateType::StringList, 0), true);
    EXPECT_EQ(t->index(), -1);
    EXPECT_EQ(t->defaultIndex(), -1);
    EXPECT_EQ(t->numEntries(), 0);
    EXPECT_TRUE(t->editable());
    // With no bytes at all indexOf answers 0, not the -1 that a readable list gives for a missing
    // entry.
    EXPECT_EQ(t->indexOf("x"), 0);
    t->setIndex(0);
    t->resetToDefault();
    EXPECT_EQ(p->state()._size, 0);
    EXPECT_FALSE(log.of(QtWarningMsg).isEmpty());
}

TEST_F(StringListTest, HelpersOnValues)
{
    const State v = makeStringListState(2, 0, {"a", "b", "c", "d", "e"});
    // Five entries make four intervals: 0.5 * 4 = 2, 2.0 * 4 = 8, and back again 1 / 4 = 0.25. The
    // helper leaves the range check to its caller, since 8 is no entry of this list.
    EXPECT_EQ(stringListIndexFromValue(0.5f, v), 2);
    EXPECT_EQ(stringListIndexFromValue(2.0f, v), 8); // not clamped
    EXPECT_FLOAT_EQ(stringListValueFromIndex(1, v), 0.25f);
    EXPECT_EQ(stringListFindEntry("d", v), 3);
    EXPECT_EQ(stringListFindEntry("z", v), -1);
    EXPECT_EQ(stringListCurrentIndex(v), 2);
    const State one = makeStringListState(0, 0, {"x"});
    EXPECT_EQ(stringListIndexFromValue(0.9f, one), 0);
    EXPECT_FLOAT_EQ(stringListValueFromIndex(3, one), 0.0f);
}

TEST_F(StringListTest, QmlFaceThroughMetaPropertiesWithOneSignalPerChange)
{
    build(OffLowHigh, 0, 1);
    QObject* object = t.get();
    // A base class can sit at a different address inside the object, so the result is compared
    // with the pointer cast to that base and not with t itself.
    EXPECT_EQ(object->qt_metacast("ExternalControllerTranslator"),
              static_cast<void*>(static_cast<ExternalControllerTranslator*>(t.get())));
    EXPECT_EQ(object->qt_metacast("StringListTranslator"), static_cast<void*>(t.get()));
    const std::pair<const char*, const char*> notifies[] = {
        {"value", "valueChanged()"},          {"editable", "editableChanged()"},
        {"index", "valueChanged()"},          {"defaultIndex", "valueChanged()"},
        {"numEntries", "stringChanged()"},    {"entries", "stringChanged()"},
        {"translatedEntries", "stringChanged()"}, {"string", "stringChanged()"},
        {"translatedString", "stringChanged()"},  {"state", "toggled()"},
    };
    for (const auto& n : notifies)
        EXPECT_EQ(notifyOf(object, n.first), QByteArray(n.second)) << n.first;
    EXPECT_EQ(readProperty(object, "defaultIndex").toInt(), 1);
    EXPECT_EQ(readProperty(object, "translatedEntries").toStringList(), OffLowHigh);

    SignalSpies spies(object, {"valueChanged()", "toggled()", "stringChanged()", "flashChanged()",
                               "editableChanged()", "stateChanged()"});
    // One write must fire each of the six signals exactly once, including those whose own property
    // did not change.
    ASSERT_TRUE(writeProperty(object, "index", 2));
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "string").toString(), QString("High"));
    EXPECT_EQ(readProperty(object, "translatedString").toString(), QString("High"));
    EXPECT_TRUE(readProperty(object, "state").toBool());

    // The spies keep counting, so they are cleared before each write to make expectEach(1) speak
    // of that write alone.
    spies.clear();
    // The state reads true at index 2, and writing false selects entry 0.
    ASSERT_TRUE(writeProperty(object, "state", false));
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "index").toInt(), 0);

    spies.clear();
    ASSERT_TRUE(writeProperty(object, "value", 0.5f));
    spies.expectEach(1);
    EXPECT_FLOAT_EQ(readProperty(object, "value").toFloat(), 0.5f);

    spies.clear();
    // A new list resets the index: it was 1, which two entries would still allow, and it reads 0
    // afterwards. "x,y" stays one entry.
    ASSERT_TRUE(writeProperty(object, "entries", QStringList({"x,y", "z"})));
    spies.expectEach(1);
    EXPECT_EQ(readProperty(object, "numEntries").toInt(), 2);
    EXPECT_EQ(readProperty(object, "index").toInt(), 0);

    spies.clear();
    // Invoking by name matches the argument types exactly, so the literals must be floats; a
    // double would not find the method. The step goes from entry 0 to "z".
    EXPECT_TRUE(QMetaObject::invokeMethod(object, "incValue", Q_ARG(float, 0.f), Q_ARG(float, 1.f),
                                          Q_ARG(float, 0.f), Q_ARG(bool, true)));
    spies.expectEach(1);
    EXPECT_EQ(t->string(), QString("z"));
}
