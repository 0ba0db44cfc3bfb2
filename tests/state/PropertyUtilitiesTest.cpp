/*
 * Checks two helpers that work on a StateMap by path: one copies a value between properties, the
 * other fetches a property. Each test gets a fresh map from the fixture, and the cases include a
 * null map, a missing source and a target that does not exist yet.
 */
#include "StateTestSupport.h"

#include "state/PropertyUtilities.h"
#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>

using namespace statetest;

namespace {

class PropertyUtilitiesTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TestFactory> factory{new TestFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
};

} // namespace

TEST_F(PropertyUtilitiesTest, CopyFromAMissingSourceCreatesNothing)
{
    EXPECT_FALSE(copyPropertyValue(map.get(), "/A", "/B"));
    EXPECT_FALSE(map->hasProperty("/A"));
    EXPECT_FALSE(map->hasProperty("/B"));
    EXPECT_FALSE(copyPropertyValue(nullptr, "/A", "/B"));
}

TEST_F(PropertyUtilitiesTest, CopyGivesTheTargetOwnBytesThroughItsFiltersAndObservers)
{
    map->property("/A")->setValue(makeInt(42), true);
    vyr::ref_ptr<Property> target = map->property("/B");
    target->setValue(makeInt(1), true);
    RecordingObserver observer;
    target->addObserver(&observer);
    // Empties the recorder, so the comparison below sees only the copy's report.
    observer.take();
    std::vector<std::string> log;
    vyr::ref_ptr<TestFilter> filter(new TestFilter("f", true, &log));
    target->addFilter(filter.get());

    EXPECT_TRUE(copyPropertyValue(map.get(), "/A", "/B"));
    EXPECT_EQ(intOf(target->state()), 42);
    // Equal values at different addresses show that the target owns its bytes instead of sharing
    // the source's buffer.
    EXPECT_NE(target->state().data(), map->property("/A")->state().data());
    EXPECT_EQ(observer.take(), std::vector<std::string>{"state:/B=42"});
    EXPECT_EQ(log, std::vector<std::string>{"f:1:9"});

    // A missing target is created, while a missing source creates neither property.
    EXPECT_TRUE(copyPropertyValue(map.get(), "/A", "/New"));
    EXPECT_EQ(intOf(map->property("/New")->state()), 42);
    target->removeObserver(&observer);
}

TEST_F(PropertyUtilitiesTest, PropertyAtLooksUpAndCreates)
{
    vyr::ref_ptr<Property> p = propertyAt(map.get(), "/Engine/X");
    ASSERT_TRUE(p);
    EXPECT_EQ(p.get(), map->property("/Engine/X").get());
    EXPECT_FALSE(propertyAt(nullptr, "/Engine/X"));
}
