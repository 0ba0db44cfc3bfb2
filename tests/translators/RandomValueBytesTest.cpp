// Random bytes through the readers and message handlers of the fixed-layout
// value types. Values come from state files, peers and QML: whatever their
// bytes, no reader may crash or read beyond the value (the sanitizer builds
// see every byte read), and on a value of the type's full layout a message
// is either refused or gives a value of the full layout again. (Shorter
// values are refused where they enter, so only their reading is tried.)
#include "TranslatorTestSupport.h"

#include "state/StateTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/BiLinearTranslator.h"
#include "translators/BufferTranslator.h"
#include "translators/DeltaActionTranslator.h"
#include "translators/DoubleTranslator.h"
#include "translators/MeterTranslator.h"
#include "translators/PingTranslator.h"
#include "translators/TimeCodeLengthTranslator.h"
#include "translators/TimeCodeTranslator.h"
#include "translators/TimeTranslator.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QStringList>
#include <QVariant>

#include <random>
#include <string>

using namespace translatortest;

namespace {

// Everything a reader of the value can be asked: the translator's Qt
// properties (what QML reads) and its text. (toString and valueOf describe
// the stored bytes themselves, size included.)
std::string readingsOf(Translator& t)
{
    QStringList out;
    const QMetaObject* meta = t.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        out << QString::fromLatin1(property.name()) + '=' + property.read(&t).toString();
    }
    out << t.string();
    return out.join(QLatin1String("; ")).toStdString();
}

State bytesAs(int32_t type, const QByteArray& bytes)
{
    return State::fromBytes(type, bytes.constData(), bytes.size());
}

} // namespace

TEST(RandomValueBytesTest, FixedLayoutValuesSurviveRandomBytesAndMessages)
{
    struct Kind
    {
        const char* name;
        State seed;
    };
    const Kind kinds[] = {
        {"time", makeTimeState()},
        {"meter", makeMeterState()},
        {"ping", makePingState()},
        {"delta", makeDeltaActionState()},
        {"double", makeDoubleState(0.25)},
        {"buffer", makeBufferState(3, "payload", 7)},
        {"time code", makeTimeCodeState(4, 2, 1)},
        {"time-code length", makeTimeCodeLengthState(8, 0, 0)},
        {"bilinear", BiLinearTranslator::createInitialState(0.5f, 0.5f, -1.0f, 0.0f, 1.0f, 0.01f, "%.2f")},
    };
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    std::mt19937 rng(20240611u);
    auto below = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    LogCapture quiet; // short values are refused with a log line each

    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const int32_t type = k.seed._type;
        const int32_t minimum = StateType::minimumSize(type);
        ASSERT_GE(minimum, 0);
        vyr::ref_ptr<Property> p;
        map->createProperty(p, QByteArray("/Fuzz/") + QByteArray::number(type), k.seed, true);
        vyr::ref_ptr<Translator> t = p->translator();
        ASSERT_TRUE(t);

        const QByteArray seed(k.seed.data(), k.seed._size);
        int whole = 0;

        for (int round = 0; round < 400; ++round) {
            QByteArray bytes;
            if (round % 2 == 0) {
                // The seed, damaged and cut.
                bytes = seed;
                for (int e = 1 + below(3); e > 0 && !bytes.isEmpty(); --e)
                    bytes[below(bytes.size())] = char(below(256));
                bytes.truncate(bytes.size() - below(std::min(bytes.size(), 12) + 1));
            } else {
                // Mostly long enough, now and then short.
                bytes.resize(below(4) == 0 ? below(std::max(minimum, 1)) : minimum + below(24));
                for (char& c : bytes)
                    c = char(below(256));
            }
            p->assignState(bytesAs(type, bytes), false);
            ASSERT_EQ(p->translator(), t) << "the translator stays while the type does";
            const std::string readings = readingsOf(*t);
            EXPECT_EQ(readingsOf(*t), readings) << "a second reading of the same bytes differs";
            if (bytes.size() < minimum)
                continue;
            ++whole;

            // A message of the value's own range, with a random payload.
            QByteArray payload(below(20), '\0');
            for (char& c : payload)
                c = char(below(256));
            const State current = p->state();
            const State message = bytesAs(StateMessage::First + below(120), payload);
            const State result = t->translateMessage(current, message);
            const bool unchanged = result._type == current._type && result._size == current._size
                && QByteArray(result.data(), result._size) == QByteArray(current.data(), current._size);
            EXPECT_TRUE(unchanged || (result._type == type && StateType::sizeFits(type, result._size)))
                << "message " << message._type << " of " << payload.size() << " bytes on a value of "
                << current._size << " bytes gave type " << result._type << ", " << result._size << " bytes";
        }
        EXPECT_GT(whole, 100) << "too few values of the full layout were tried";
    }
}
