// Assignments are changed from the MIDI input thread, the learn function and
// the editors at once: every change lands whole, and every reader sees a
// value of the assignment's full layout.
#include "AssignmentTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace assignmenttest;

namespace {

int32_t fieldAt(const State& s, int64_t offset)
{
    int32_t v = 0;
    EXPECT_TRUE(vyr::readLE(s, offset, v));
    return v;
}

using AssignmentConcurrentTest = AssignmentFixture;

} // namespace

TEST_F(AssignmentConcurrentTest, FieldMessagesFromSeveralThreadsLandWhole)
{
    constexpr int Writers = 3;
    constexpr int32_t Rounds = 300;
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        vyr::ref_ptr<Property> p = make(k.build());
        vyr::ref_ptr<AssignmentTranslator> translator = p->translator<AssignmentTranslator>();
        ASSERT_TRUE(translator);
        const int32_t fullSize = k.ownSize + AssignmentLayout::MinSize;
        int32_t initial[Writers];
        for (int w = 0; w < Writers; ++w)
            initial[w] = fieldAt(p->state(), 4 * w);
        // What a field may hold: its first value or one its writer sent.
        auto sent = [&](int w, int32_t v) { return v == initial[w] || (v >= 1 && v <= Rounds); };

        std::atomic<int> writing{Writers};
        std::atomic<int> badReads{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < Writers; ++w) {
            threads.emplace_back([&, w] {
                // Each writer owns one field and counts it up.
                for (int32_t value = 1; value <= Rounds; ++value)
                    map->sendPropertyMessage(p.get(), makeIntState(k.firstField + w, value));
                writing.fetch_sub(1);
            });
        }
        threads.emplace_back([&] {
            while (writing.load() > 0) {
                const State s = p->state();
                bool whole = s._type == k.build()._type && s._size == fullSize;
                for (int w = 0; w < Writers && whole; ++w)
                    whole = sent(w, fieldAt(s, 4 * w));
                badReads.fetch_add(whole ? 0 : 1);
                translator->path(); // the editors' readers run too
            }
        });
        for (std::thread& t : threads)
            t.join();

        EXPECT_EQ(badReads.load(), 0);
        const State last = p->state();
        EXPECT_EQ(last._size, fullSize);
        // Changes of different fields may overtake each other, but a value
        // only ever holds what its own writer sent.
        for (int w = 0; w < Writers; ++w)
            EXPECT_TRUE(sent(w, fieldAt(last, 4 * w))) << "field " << w << ": " << fieldAt(last, 4 * w);
    }
}
