// State files with the real translators: every value the builders make fits
// the size rule of the state file reader, and a saved tree comes back equal,
// its change-tracking fields cleared.

#include "BuiltValues.h"

#include "state/ByteIO.h"
#include "state/ChildList.h"
#include "state/StateDeSerializer.h"
#include "state/StateNode.h"
#include "state/StateSerializer.h"
#include "state/StateTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

using translatortest::builtValues;

namespace {

TEST(StateFileRoundTripTest, EveryBuiltValueFitsItsTypeSize)
{
    // EXPECT lets the loop go on, so one run names all the values that do not fit.
    for (const auto& v : builtValues())
        EXPECT_TRUE(StateType::sizeFits(v.second._type, v.second._size))
            << v.first.constData() << ": type " << v.second._type << " size " << v.second._size;
}

TEST(StateFileRoundTripTest, SavedTreeRestoresWithClearedChangeTracking)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The directory is declared outside the block below, so the file outlives the writer and the
    // reader; QTemporaryDir deletes it at the end of the test.
    const QString fileName = dir.filePath("ZorletEngineState.xml");
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    const auto values = builtValues();

    {
        vyr::ref_ptr<StateMap> source(new ZorletStateMap(factory.get(), nullptr));
        // Parent before child, and both after the map: destruction runs in reverse, so the deck
        // goes first and the map's pointer last.
        StateNode engine(nullptr, "Engine", source.get(), false);
        StateNode deck(&engine, "Deck1", source.get(), true);
        vyr::ref_ptr<Property> p;
        for (const auto& v : values)
            deck.createProperty(p, v.first, v.second, false, false, true);
        // A change made through a translator leaves its tracking fields set.
        vyr::ref_ptr<NormalizedFloatTranslator> gain = source->property("/Engine/Deck1/Gain")->translator<NormalizedFloatTranslator>();
        gain->setValue(0.75f, ChangeSource::Internal, ChangeKind::Increment);
        // Confirms that there is tracking data to lose. If the kind were already Plain here, the
        // final check on the restored gain would prove nothing.
        ASSERT_EQ(gain->lastChangeKind(), ChangeKind::Increment);
        ASSERT_NEAR(gain->value(), 0.75f, 1e-6f);
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(source.get()));
        ASSERT_TRUE(writer->write(fileName, {"/Engine/"}, "1.0.0", nullptr));

        // A second, empty map, so whatever is found in it later came from the file or the new
        // nodes and not from the source map.
        vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
        vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(fileName, map.get(), "1.0.0", "", false));
        ASSERT_TRUE(reader->isAttached());
        // The same two nodes are set up again before restoreState, which is called on the top node
        // and has to reach the deck below it.
        StateNode restoredEngine(nullptr, "Engine", map.get(), false);
        StateNode restoredDeck(&restoredEngine, "Deck1", map.get(), true);
        EXPECT_TRUE(restoredEngine.restoreState(true, nullptr));
        map->setDeSerializer(nullptr);

        for (const auto& v : values) {
            const QByteArray path = "/Engine/Deck1/" + v.first;
            // The fields are cleared on a deep copy, because clearing them in place would alter
            // the bytes the source map still holds.
            State expected = source->property(path)->state().deepCopy();
            factory->clearTransientFields(expected);
            const State restored = map->property(path)->state();
            EXPECT_TRUE(map->property(path)->translatorInterface()) << path.constData();
            // This type cannot be compared as a whole because its change kind differs after the
            // restore. The four value bytes at offset 12 and the kind at offset 0 are checked
            // separately, and the loop moves on.
            if (v.second._type == StateType::DeltaAction) {
                // Its translator's reset of what is not the value marks the
                // change as a soft-takeover change; the value stays.
                ASSERT_EQ(restored._size, expected._size);
                EXPECT_EQ(QByteArray(restored.data() + 12, 4), QByteArray(expected.data() + 12, 4));
                int32_t kind = -1;
                vyr::readLE(restored, 0, kind);
                EXPECT_EQ(kind, ChangeKind::SoftTakeoverChanged);
                continue;
            }
            EXPECT_EQ(restored, expected) << path.constData();
        }
        // The restored node lists what the file names (as properties it adds).
        EXPECT_EQ(ChildList::names(map->property("/Engine/Deck1/children")->state()),
                  ChildList::names(source->property("/Engine/Deck1/children")->state()));
        vyr::ref_ptr<NormalizedFloatTranslator> restoredGain =
            map->property("/Engine/Deck1/Gain")->translator<NormalizedFloatTranslator>();
        // The value 0.75 survives the file, while the Increment it was saved with comes back as
        // Plain.
        EXPECT_NEAR(restoredGain->value(), 0.75f, 1e-6f);
        EXPECT_EQ(restoredGain->lastChangeKind(), ChangeKind::Plain);
    }
}

} // namespace
