/*
 * Feeds the assignment translators random and truncated property values, plus random messages, to
 * show that damaged bytes are survived. The fixture's helpers draw their choices from one seeded
 * generator and build a value, a message or a few property writes from them. The first test puts a
 * random value in a property, then reads, messages and writes it through its translator, comparing
 * each translated result with the state before it. The second uses fixed short values instead and
 * expects defaults and unchanged bytes.
 */
#include "AssignmentTestSupport.h"

#include "tests/support/LogCapture.h"

#include "controllers/KeyInputAssignmentTranslator.h"
#include "controllers/MIDIInputAssignmentTranslator.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"

#include <QMetaProperty>

#include <random>

using namespace assignmenttest;

namespace {

class AssignmentFuzzTest : public AssignmentFixture
{
protected:
    // The fixed seed makes a failing round repeatable. Each draw moves the sequence on, so an
    // added or removed call of uniform() changes all later values.
    std::mt19937 rng{20240611u};

    // Both bounds are inclusive, which is why index draws below end at the array length minus one.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    QByteArray randomBytes(int n)
    {
        QByteArray b(n, '\0');
        for (char& c : b)
            c = char(uniform(0, 255));
        return b;
    }

    // Now and then a real value cut short or extended with garbage, else noise.
    State randomValue()
    {
        const int32_t type = uniform(15, 18);
        // Size of the type's own block in bytes, 0 for type 15; the tested lengths are built
        // around it.
        const int own = type == 16 ? 80 : type == 17 ? 36 : type == 18 ? 40 : 0;
        State base = type == 16 ? makeMIDIInputAssignmentState()
            : type == 17        ? makeMIDIOutputAssignmentState()
            : type == 18        ? makeKeyInputAssignmentState()
                                : makeAssignmentState(0);
        // Besides empty and tiny values, the lengths step one byte at a time over own + 216: for
        // type 17 that is 251, 252, 253 and 254. The second test expects own + 216 to count as
        // still too short.
        const int sizes[] = {0, 1, own, own + 215, own + 216, own + 217, own + 218, uniform(0, 400)};
        const int size = sizes[uniform(0, 7)];
        QByteArray bytes = uniform(0, 1) ? bytesOf(base).left(size) : randomBytes(size);
        // Only a real value can come up short here, as left() stops at its end; the rest is filled
        // with noise to reach the chosen size.
        if (bytes.size() < size)
            bytes += randomBytes(size - bytes.size());
        return State::fromBytes(type, bytes.constData(), bytes.size());
    }

    State randomMessage()
    {
        // The range reaches two codes past either end of the 1038 to 1101 that the second test
        // sends.
        const int32_t code = uniform(1036, 1103);
        const int sizes[] = {0, 1, 3, 4, 24, 25, uniform(0, 64)};
        const QByteArray payload = randomBytes(sizes[uniform(0, 6)]);
        return State::fromBytes(code, payload.constData(), payload.size());
    }

    // Every Qt property read the way QML reads it.
    void readAll(QObject* object)
    {
        const QMetaObject* mo = object->metaObject();
        for (int i = 0; i < mo->propertyCount(); ++i)
            (void)mo->property(i).read(object);
    }

    void writeSome(QObject* object)
    {
        const QMetaObject* mo = object->metaObject();
        for (int n = 0; n < 4; ++n) {
            // The count includes inherited properties, so QObject's objectName keeps it above zero
            // and the upper bound valid.
            const QMetaProperty prop = mo->property(uniform(0, mo->propertyCount() - 1));
            if (!prop.isWritable() || QByteArray(prop.name()) == "objectName")
                continue;
            switch (prop.userType()) {
            case QMetaType::Int:
                // Half the writes are scaled up, to at most 1,000,000,000 either way, which still
                // fits a 32-bit int.
                prop.write(object, uniform(-1000, 1000) * (uniform(0, 1) ? 1 : 1000000));
                break;
            case QMetaType::Bool:
                prop.write(object, bool(uniform(0, 1)));
                break;
            case QMetaType::Float:
                prop.write(object, float(uniform(-1000, 1000)) / 100.0f);
                break;
            case QMetaType::QString:
                prop.write(object, QString::fromUtf8(randomBytes(uniform(0, 40))));
                break;
            default:
                break;
            }
        }
    }
};

} // namespace

TEST_F(AssignmentFuzzTest, RandomAndTruncatedValuesNeverCrash)
{
    LogCapture quiet;
    // Control states and targets that the random paths may or may not name.
    vyr::ref_ptr<Property> list;
    map->createProperty(list, "/Engine/ControlStates/children", makeChildListStateFromList({"Shift"}), true);
    target("/Engine/ControlStates/Shift", makeStringListState(0, 0, {"Off", "On"}));
    fader("/Engine/Deck1/Mixer/Volume", 0.0f, 0.0f);

    for (int round = 0; round < 400; ++round) {
        vyr::ref_ptr<Property> p = make(randomValue());
        vyr::ref_ptr<AssignmentTranslator> t = p->translator<AssignmentTranslator>();
        ASSERT_TRUE(t);
        if (uniform(0, 3) == 0)
            t->setPath(uniform(0, 1) ? "/Engine/Deck1/Mixer/Volume" : "/Engine/ControlStates/Shift");
        readAll(t.get());
        for (int m = 0; m < 12; ++m) {
            // Read again for each message, because the sendMessage() below may have replaced the
            // state.
            const State current = p->state();
            const State message = randomMessage();
            const State result = t->translateMessage(current, message);
            // A result is either the value unchanged or a readable value of the same kind.
            if (result.data() != current.data()) {
                EXPECT_EQ(result._type, current._type) << message._type;
                EXPECT_GE(result._size, t->ownBlockSize() + AssignmentLayout::MinSize) << message._type;
            }
            t->sendMessage(message);
        }
        writeSome(t.get());
        // The second read runs the getters on whatever the messages and writes left behind.
        readAll(t.get());
        (void)t->conditionHash();
        (void)t->targetController();
    }
}

TEST_F(AssignmentFuzzTest, ValuesShorterThanTheirBlocksReadAsDefaultsAndTakeNoMessage)
{
    LogCapture quiet;
    struct Case
    {
        State fresh;
        int own;
    };
    const Case cases[] = {
        {makeMIDIInputAssignmentState(), 80},
        {makeMIDIOutputAssignmentState(), 36},
        {makeKeyInputAssignmentState(), 40},
    };
    for (const Case& c : cases) {
        // For an own block of 80 bytes the lengths are 0, 4, 80 and 296.
        for (int size : {0, 4, c.own, c.own + 216}) {
            const QByteArray cut = bytesOf(c.fresh).left(size);
            vyr::ref_ptr<Property> p = make(State::fromBytes(c.fresh._type, cut.constData(), cut.size()));
            vyr::ref_ptr<AssignmentTranslator> t = p->translator<AssignmentTranslator>();
            ASSERT_TRUE(t);
            EXPECT_EQ(t->path(), QString());
            for (int32_t code = 1038; code <= 1101; ++code)
                t->sendMessage(State::fromBytes(code, "\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1", 25));
            // Compares the bytes after all 64 codes, so a single message that padded or edited the
            // short value fails here.
            EXPECT_EQ(bytesOf(p->state()), cut) << c.fresh._type << " size " << size;
        }
    }
    // Typed reads of a broken value give the fresh defaults.
    vyr::ref_ptr<Property> p = make(State::allocate(StateType::MidiInputAssignment, 12));
    // 12 bytes end inside the type's own block of 80, so each getter below has to fall back.
    auto t = p->translator<MIDIInputAssignmentTranslator>();
    EXPECT_EQ(t->msgIndex(), 36);
    EXPECT_EQ(t->msgChannel(), -1);
    EXPECT_TRUE(t->softTakeOver());
    EXPECT_EQ(qml(t.get(), "msgIndexText").toString(), "36");
}
