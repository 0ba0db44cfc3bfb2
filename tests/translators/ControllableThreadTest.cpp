/*
 * Runs two writer threads and one reader against the same three translators to check that a read
 * never returns a torn value. The writers change a fader, a mode list and a switch, while the
 * reader compares what it gets with the few results that are possible. Failures are counted in an
 * atomic and judged on the main thread after all the joins.
 */
#include "ControllableTestSupport.h"

#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <atomic>
#include <thread>

using namespace controllabletest;

namespace {

using ControllableThreadTest = ValueFixture;

} // namespace

// Controllers write from their worker threads while the interface reads:
// every read sees one whole value, never a mix of two.
TEST_F(ControllableThreadTest, ReadersSeeWholeValuesWhileControllersWrite)
{
    vyr::ref_ptr<Property> fader = make(makeNormalizedFloatState(0.5f, 0.5f, -60.f, 12.f, 0.f, "%.2f dB", 6, 0));
    vyr::ref_ptr<Property> mode = make(makeStringListState(0, 0, {"Off", "Low", "High"}));
    vyr::ref_ptr<Property> sw = make(makeTwoStateState(0, 0, "Off", "On"));
    vyr::ref_ptr<NormalizedFloatTranslator> f = translatorOf<NormalizedFloatTranslator>(fader);
    vyr::ref_ptr<StringListTranslator> m = translatorOf<StringListTranslator>(mode);
    vyr::ref_ptr<TwoStateTranslator> s = translatorOf<TwoStateTranslator>(sw);

    constexpr int Rounds = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // The writer number is captured by value, because the loop variable changes while the
        // thread runs.
        threads.emplace_back([&, w] {
            for (int i = 0; i < Rounds; ++i) {
                // Stays within 0 to 1: the remainder is at most 99, and i = 1 with w = 1 gives 10
                // / 99.
                const float x = float((i * 7 + w * 3) % 100) / 99.0f;
                f->setValue(x, 2 + w, ChangeKind::Plain);
                m->incValue(0.0f, 1.0f, 0.0f, true);
                s->setLearnedExpression(w ? QStringLiteral("Note C3") : QStringLiteral("CC 7"));
                s->setOn(i % 2);
            }
        });
    }
    threads.emplace_back([&] {
        const QStringList modes = {"Off", "Low", "High"};
        while (!done.load()) {
            const float v = f->value();
            // Written as a negated range test so that NaN counts as bad too.
            if (!(v >= 0.0f && v <= 1.0f) || !f->string().endsWith(" dB"))
                ++bad;
            if (!modes.contains(m->string()) || m->entries() != modes)
                ++bad;
            const QString e = s->learnedExpression();
            // "Unassigned" is what the switch may report before the first write.
            if (e != "Note C3" && e != "CC 7" && e != "Unassigned")
                ++bad;
        }
    });
    // The two writers come first in the vector and the reader last. Joining the writers before
    // setting done keeps the reader busy for their whole run.
    for (int i = 0; i < 2; ++i)
        threads[size_t(i)].join();
    done = true;
    threads.back().join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(m->index(), 0);
    EXPECT_LT(m->index(), 3);
}
