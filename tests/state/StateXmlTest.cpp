// State files: writing subtrees, reading them back into a fresh map, the
// checks on every saved value, versions and migration, node restores, and
// files that are corrupt or cannot be written.

#include "tests/support/DropPrivileges.h"
#include "tests/support/FullFilesystem.h"
#include "StateTestSupport.h"

#include "state/ChildList.h"
#include "state/DamagedFile.h"
#include "state/StateDeSerializer.h"
#include "state/StateNode.h"
#include "state/StateProgress.h"
#include "state/StateSerializer.h"
#include "state/UserMessages.h"
#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <csignal>
#include <memory>
#include <random>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace statetest;

namespace {

// Gives every value type a translator (child lists a working one) and counts
// what restoring asks of the factory and the translators.
class XmlTranslator : public vyr::refcounted, public ITranslator
{
public:
    // The counter belongs to the factory, so the factory has to outlive the translators it makes.
    XmlTranslator(int32_t type, std::atomic<int>* resets) : m_type(type), m_resets(resets) {}
    State translateMessage(State current, const State& message) override
    {
        // Child lists need real message handling because nodes change them by messages. For other
        // types messages are ignored: these tests set values directly.
        return m_type == StateType::ChildList ? ChildList::translate(current, message) : current;
    }
    bool isMergeableMessage(const State&, const State&) const override { return false; }
    void resetNonValueRelated() override { m_resets->fetch_add(1); }
    void onStateChanged() override {}
    Translator* asTranslator() override { return nullptr; }

private:
    const int32_t m_type;
    std::atomic<int>* m_resets;
};

class XmlFactory : public vyr::refcounted, public ITranslatorFactory
{
public:
    vyr::ref_ptr<ITranslator> createTranslatorForType(Property*, int32_t type) override
    {
        // A negative minimum size marks a code that is no value type. Such codes get no
        // translator, while all value types do, unlike with TestFactory.
        if (StateType::minimumSize(type) < 0)
            return nullptr;
        return vyr::ref_ptr<ITranslator>(new XmlTranslator(type, &resets));
    }
    State createDefaultState(int32_t) const override { return State(); }
    State& clearTransientFields(State& value) const override
    {
        // Restoring passes each accepted value through here once, so the counter tells how many
        // saved values were taken.
        cleared.fetch_add(1);
        return value;
    }

    // Mutable because clearTransientFields is const and still has to count.
    mutable std::atomic<int> cleared{0};
    std::atomic<int> resets{0};
};

// A value of the given type and size whose bytes depend on seed.
State pattern(int32_t type, int32_t size, int seed)
{
    State s = State::allocate(type, size);
    for (int32_t i = 0; i < size; ++i)
        s.mutableData()[i] = char((i * 31 + seed * 7 + 1) & 0xff);
    return s;
}

State makeInteger(int32_t value)
{
    // Twelve bytes, the size the reader demands of an integer in a file; the 4-byte makeInt of the
    // shared helpers would be refused there. The value sits at offset 0, followed by 0 and 100.
    State s = State::allocate(StateType::Integer, 12);
    vyr::writeLE(s, 0, value);
    vyr::writeLE(s, 4, int32_t(0));
    vyr::writeLE(s, 8, int32_t(100));
    return s;
}

State makeString(const QByteArray& text)
{
    // One byte more than the text is allocated and not written here. The files are expected to
    // hold a zero there: "Am" is saved as QW0A, which is the two letters and a zero byte.
    State s = State::allocate(StateType::String, text.size() + 1);
    std::memcpy(s.mutableData(), text.constData(), size_t(text.size()));
    return s;
}

QString base64(const State& s)
{
    return QString::fromLatin1(QByteArray(s.data(), s._size).toBase64());
}

class ObservingNode : public StateNode
{
public:
    using StateNode::StateNode;
    // Observation has to end in the most derived destructor, before the part that handles the
    // callbacks is gone.
    ~ObservingNode() override { stopObserving(); }
};

// Counts stateChanged per property.
class CountingObserver : public Property::Observer
{
public:
    // Stops notifications while the map of counts still exists.
    ~CountingObserver() override { stopObserving(); }
    void stateChanged(Property* p) override { ++heard[p->name().toStdString()]; }
    std::map<std::string, int> heard;
};

class CountingProgress : public StateProgress
{
public:
    void advance(float step, const QString& text) override
    {
        // The base class keeps the running state and the counts that tests read from the sink, so
        // it has to be called along with recording the text.
        StateProgress::advance(step, text);
        texts << text;
    }
    QStringList texts;
};

// The engine tree used by most tests:
//   /Engine: Volume (integer), Deck1 (node), Mode (string)
//   /Engine/Deck1: Key (string), Blob (empty byte array), Gain (normalized float)
struct EngineTree
{
    explicit EngineTree(StateMap* map)
        : engine(new ObservingNode(nullptr, "Engine", map, false))
    {
        // One reference serves for all the properties in turn; each call redirects it, and the map
        // keeps the properties themselves.
        vyr::ref_ptr<Property> p;
        engine->createProperty(p, "Volume", makeInteger(7), false, false, true);
        // Created between Volume and Mode, so the engine's child list mixes values and nodes.
        // Expected file texts and child lists depend on the order Volume, Deck1, Mode; moving a
        // line here changes them.
        deck.reset(new ObservingNode(engine.get(), "Deck1", map, true));
        deck->createProperty(p, "Key", makeString("Am"), false, false, true);
        // A value of size 0 is a real value: it has to be written and restored as an empty byte
        // array and not be treated as unset.
        deck->createProperty(p, "Blob", State::allocate(StateType::ByteArray, 0), false, false, true);
        deck->createProperty(p, "Gain", pattern(StateType::NormalizedFloat, 76, 3), false, false, true);
        engine->createProperty(p, "Mode", makeString("Club"), false, false, true);
    }
    ~EngineTree()
    {
        // The deck goes first, so it can leave the engine's child list while the engine still
        // exists.
        deck.reset();
        engine.reset();
    }

    std::unique_ptr<ObservingNode> engine;
    std::unique_ptr<ObservingNode> deck;
};

// The five values and the two child lists of the tree. Having the lists in here makes a comparison
// of two maps also notice children that were added, dropped or reordered.
const char* const EnginePaths[] = {
    "/Engine/Volume", "/Engine/Mode", "/Engine/Deck1/Key", "/Engine/Deck1/Blob", "/Engine/Deck1/Gain",
    "/Engine/children", "/Engine/Deck1/children",
};

class StateXmlTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // All maps of a test share the one factory, so its counters add up over every map made in that
    // test.
    vyr::ref_ptr<StateMap> freshMap() { return vyr::ref_ptr<StateMap>(new ZorletStateMap(factory, nullptr)); }

    QString file(const QString& name) const { return dir.filePath(name); }

    // Returns void so that ASSERT can be used. Opening replaces earlier contents, and the bytes
    // are on disk when the local QFile closes at the end.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray readFile(const QString& name)
    {
        QFile f(file(name));
        // A file that cannot be opened reads as empty, so a check that tells a missing file from
        // an empty one needs QFileInfo.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Saves the engine tree of a map built for the purpose.
    QString saveEngine(const QString& name, const QString& rev = "1.0.0")
    {
        vyr::ref_ptr<StateMap> source = freshMap();
        // The tree has to live until the write is done, because nodes take their properties and
        // child lists out of the map when destroyed.
        EngineTree tree(source.get());
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(source.get()));
        EXPECT_TRUE(writer->write(file(name), {"/Engine/"}, rev, nullptr));
        return file(name);
    }

    std::map<std::string, State> values(StateMap* map)
    {
        std::map<std::string, State> out;
        for (const char* path : EnginePaths)
            out[path] = map->property(path)->state();
        return out;
    }

    vyr::ref_ptr<XmlFactory> factory{new XmlFactory};
    QTemporaryDir dir;
    // Collects log lines for the whole test. Counts therefore include every earlier step, and a
    // test that loops has to compare with a count taken before the step.
    LogCapture log;
};

// ---------------------------------------------------------------- writing

TEST_F(StateXmlTest, WrittenFileNestsNodesAndValuesInChildListOrder)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    vyr::ref_ptr<Property> unset;
    tree.deck->createProperty(unset, "Unset", State(), false, false, true); // listed, never given a value
    map->property("/Engine/Loose");                                        // a look-up only: not listed

    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    ASSERT_TRUE(writer->write(file("engine.xml"), {"/Engine/"}, "1.0.0", nullptr));

    // The root path becomes a subset with an empty type, nodes below it become node elements, and
    // the order is that of the child lists. Unset and Loose are absent: one has no value, the
    // other no list entry. Q2x1YgA= is "Club" with its zero byte, hence size 5.
    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<StateXML rev=\"1.0.0\">\n"
        "    <subset name=\"Engine\" type=\"\">\n"
        "        <state name=\"Volume\" type=\"9\" size=\"12\"><![CDATA[%1]]></state>\n"
        "        <node name=\"Deck1\" type=\"Node\">\n"
        "            <state name=\"Key\" type=\"7\" size=\"3\"><![CDATA[QW0A]]></state>\n"
        "            <state name=\"Blob\" type=\"14\" size=\"0\"><![CDATA[]]></state>\n"
        "            <state name=\"Gain\" type=\"0\" size=\"76\"><![CDATA[%2]]></state>\n"
        "        </node>\n"
        "        <state name=\"Mode\" type=\"7\" size=\"5\"><![CDATA[Q2x1YgA=]]></state>\n"
        "    </subset>\n"
        "</StateXML>\n")
        .arg(base64(makeInteger(7)), base64(pattern(StateType::NormalizedFloat, 76, 3)));
    EXPECT_EQ(QString::fromUtf8(readFile("engine.xml")), expected);
}

TEST_F(StateXmlTest, UnsetPropertyAtNodePathDoesNotHideTheNode)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    // The look-up leaves an unset property at the very path of the node. The writer must not take
    // the entry for a value without contents and skip it, or everything below Deck1 would be lost.
    map->property("/Engine/Deck1"); // a stray look-up of the node's own path

    QString text;
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    ASSERT_TRUE(writer->writeToText(text, "/Engine/"));
    EXPECT_TRUE(text.contains("<node name=\"Deck1\" type=\"Node\">")) << text.toStdString();
    EXPECT_TRUE(text.contains("<state name=\"Key\"")) << text.toStdString();
    // Text written this way gets no revision, as writeToText is not given one.
    EXPECT_FALSE(text.contains("rev=")) << text.toStdString();
}

TEST_F(StateXmlTest, ChildListThatCannotBeReadCancelsTheSaveAndKeepsThePreviousFile)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    // An integer in place of a child list leaves the writer unable to tell what lies below Deck1.
    // Saving the rest would silently lose that part, so the whole save has to be given up.
    map->property("/Engine/Deck1/children")->setValue(makeInteger(1), true);
    map->property("/Host/children")->setValue(makeChildListState(), true);
    writeFile("broken.xml", "previous contents");

    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    // Alone, and followed by a root path that writes well: either way nothing is saved.
    for (const QStringList& roots : {QStringList{"/Engine/"}, QStringList{"/Engine/", "/Host/"}}) {
        // The second list puts a good root path after the broken one, so a later success must not
        // hide the earlier failure.
        EXPECT_FALSE(writer->write(file("broken.xml"), roots, "1.0.0", nullptr)) << roots.join(',').toStdString();
        EXPECT_EQ(readFile("broken.xml"), QByteArray("previous contents"));
    }
    // One message for each of the two attempts.
    EXPECT_EQ(logCount("holds a child list that cannot be read"), 2);
    // The complete listing is compared, so a temporary file left beside the target would fail the
    // test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"broken.xml"})) << "no temporary file left";

    // With every child list readable the save goes through.
    map->property("/Engine/Deck1/children")->setValue(makeChildListState(), true);
    EXPECT_TRUE(writer->write(file("broken.xml"), {"/Engine/", "/Host/"}, "1.0.0", nullptr));
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(readFile("broken.xml")));
    // Host has a readable but empty child list, which yields a subset without contents, and this
    // counts as success.
    EXPECT_TRUE(QString::fromUtf8(readFile("broken.xml")).contains("<subset name=\"Host\" type=\"\"/>"));
}

TEST_F(StateXmlTest, WriterReportsProgressPerRootPath)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    CountingProgress sink;
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    // Steps go by root path and not by node: Deck1 lies inside the first root as well, yet it is
    // reported just for its own entry.
    writer->write(file("p.xml"), {"/Engine/", "/Engine/Deck1/"}, "1.0.0", &sink);
    EXPECT_EQ(sink.texts, QStringList({"Writing /Engine/...", "Writing /Engine/Deck1/..."}));
    EXPECT_FALSE(sink.isRunning());
}

// ---------------------------------------------------------------- round trip

TEST_F(StateXmlTest, SavedSubtreeRestoresEqualValuesSilentlyUntilNotified)
{
    // Every value type at a size its layout allows, plus a second subtree.
    const std::vector<std::pair<int32_t, int32_t>> typed = {
        {0, 76},  {1, 144}, {2, 144}, {3, 144}, {4, 40},  {6, 16},  {7, 1},   {8, 8},
        {9, 12},  {10, 80}, {11, 6},  {12, 16}, {13, 8},  {14, 0},  {14, 9},  {15, 230},
        {16, 297}, {19, 20}, {20, 12}, {21, 12}, {22, 4},  {23, 24},
    };
    // Properties are named by table index and not by type, since type 14 is in the table twice,
    // with 0 and with 9 bytes.
    auto name = [](size_t i) { return QByteArray("V") + QByteArray::number(int(i)); };

    vyr::ref_ptr<StateMap> source = freshMap();
    {
        EngineTree tree(source.get());
        ObservingNode fx(tree.engine.get(), "FX", source.get(), true);
        vyr::ref_ptr<Property> p;
        for (size_t i = 0; i < typed.size(); ++i)
            fx.createProperty(p, name(i), pattern(typed[i].first, typed[i].second, int(i)), false, false, true);
        // Written inside the block, while the nodes are alive; leaving it empties the source map
        // of their properties.
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(source.get()));
        ASSERT_TRUE(writer->write(file("all.xml"), {"/Engine/"}, "1.0.0", nullptr));
    }

    vyr::ref_ptr<StateMap> map = freshMap();
    CountingObserver observer;
    // Observers are attached before any node exists. The look-up creates the properties, and the
    // nodes built later find these same objects under the same paths.
    for (size_t i = 0; i < typed.size(); ++i)
        map->property("/Engine/FX/" + name(i))->addObserver(&observer);
    map->property("/Engine/Volume")->addObserver(&observer);

    // The constructor reads the file and attaches the reader to the map. From here on listed
    // properties ask it for a saved value, until setDeSerializer(nullptr) takes it off.
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("all.xml"), map.get(), "1.0.0", "", false));
    ASSERT_TRUE(reader->isAttached());
    {
        // The control layer is built with other initial values; the saved ones win.
        EngineTree tree(map.get());
        ObservingNode fx(tree.engine.get(), "FX", map.get(), true);
        vyr::ref_ptr<Property> p;
        // Seed 99 differs from every index in the table, so a value that stayed at its initial
        // bytes fails the comparison below, except for the one of size 0.
        for (size_t i = 0; i < typed.size(); ++i)
            fx.createProperty(p, name(i), pattern(typed[i].first, typed[i].second, 99), false, false, true);
        // Each table entry counts once, plus the five values of the engine tree: 22 + 5 = 27.
        // Child lists are not among them.
        EXPECT_EQ(factory->cleared.load(), int(typed.size()) + 5);
        EXPECT_TRUE(observer.heard.empty()) << "restored values are stored silently";

        map->setDeSerializer(nullptr);
        for (size_t i = 0; i < typed.size(); ++i) {
            const State restored = map->property("/Engine/FX/" + name(i))->state();
            EXPECT_EQ(restored, pattern(typed[i].first, typed[i].second, int(i)))
                << "type " << typed[i].first << " size " << typed[i].second;
        }
        EXPECT_EQ(map->property("/Engine/Volume")->state(), makeInteger(7));
        EXPECT_EQ(map->property("/Engine/Deck1/Blob")->state()._size, 0);
        EXPECT_EQ(map->property("/Engine/Deck1/Blob")->state()._type, StateType::ByteArray);

        map->notifyAllObservers();
        // One for each table entry and one for Volume. Each is heard once, so restoring left no
        // notification behind to be delivered twice.
        EXPECT_EQ(observer.heard.size(), typed.size() + 1);
        for (const auto& entry : observer.heard)
            EXPECT_EQ(entry.second, 1) << entry.first;
    }
}

TEST_F(StateXmlTest, NodeRestoreOfWholeTreeMatchesSavedMap)
{
    saveEngine("engine.xml");
    vyr::ref_ptr<StateMap> source = freshMap();
    EngineTree original(source.get());

    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get()); // built before the reader: every value is its initial one
    // Without these two changes the fresh tree would equal the saved one from the start, and the
    // comparison at the end would prove nothing.
    map->property("/Engine/Volume")->setValue(makeInteger(1), true);
    map->property("/Engine/Deck1/Key")->setValue(makeString("Dm"), true);

    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", false));
    EXPECT_TRUE(tree.engine->restoreState(true, nullptr));
    map->setDeSerializer(nullptr);
    // The child lists are compared too, so a node restore that finds the same children has to
    // leave both lists as they were.
    EXPECT_EQ(values(map.get()), values(source.get()));
}

TEST_F(StateXmlTest, ConcurrentThreadsTakeSavedValuesWhileAttached)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 40;
    auto name = [](int i) { return QByteArray("P") + QByteArray::number(i); };
    {
        vyr::ref_ptr<StateMap> source = freshMap();
        ObservingNode bank(nullptr, "Bank", source.get(), false);
        vyr::ref_ptr<Property> p;
        // 4 threads times 40 make 160 values, P0 to P159, each holding its own index so that a
        // mix-up between paths shows.
        for (int i = 0; i < Threads * PerThread; ++i)
            bank.createProperty(p, name(i), makeInteger(i), false, false, true);
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(source.get()));
        ASSERT_TRUE(writer->write(file("bank.xml"), {"/Bank/"}, "1.0.0", nullptr));
    }

    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("bank.xml"), map.get(), "1.0.0", "", false));
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because every thread is joined before those objects
        // go.
        threads.emplace_back([&, t] {
            for (int i = t * PerThread; i < (t + 1) * PerThread; ++i) {
                vyr::ref_ptr<Property> p;
                // The value -1 is not in the file, so any property that missed its saved value
                // stands out. Properties are made on the map directly, without a node, and still
                // consult the reader.
                map->createProperty(p, "/Bank/" + name(i), makeInteger(-1), false);
            }
        });
    }
    // All threads have to be done before the reader is taken off, or late ones would keep their
    // initial value.
    for (std::thread& t : threads)
        t.join();
    map->setDeSerializer(nullptr);
    for (int i = 0; i < Threads * PerThread; ++i)
        EXPECT_EQ(map->property("/Bank/" + name(i))->state(), makeInteger(i)) << i;
}

// ---------------------------------------------------------------- value checks

struct ValueCase
{
    const char* what;
    QString type;   // attribute text; null: no attribute
    QString size;
    QByteArray bytes; // encoded as the element's text
    bool restored;
};

TEST_F(StateXmlTest, ValueIsRestoredOnlyWhenTypeAndSizeFit)
{
    const QByteArray twelve(12, 'a');
    const QByteArray four(4, 'b');
    // A value is taken when its type is a known value code, its size is a number equal to the
    // decoded length, and the length fits the type. An integer of 12 bytes passes and one of 4
    // does not. The type "zero" reads as 0, a normalized float, which needs 76 bytes, so its 12
    // bytes are refused.
    const std::vector<ValueCase> cases = {
        {"integer of 12 bytes", "9", "12", twelve, true},
        {"integer of 4 bytes", "9", "4", four, false},
        {"normalized float of 75 bytes", "0", "75", QByteArray(75, 'c'), false},
        {"normalized float of 76 bytes", "0", "76", QByteArray(76, 'c'), true},
        {"two-state of 12 bytes", "1", "12", twelve, false},
        {"byte array of 0 bytes", "14", "0", QByteArray(), true},
        {"empty string", "7", "0", QByteArray(), true},
        {"Base64 longer than size", "9", "12", QByteArray(16, 'd'), false},
        {"Base64 shorter than size", "14", "12", QByteArray(8, 'd'), false},
        {"negative size", "14", "-1", QByteArray(), false},
        {"size not a number", "14", "many", QByteArray(3, 'e'), false},
        {"no type", QString(), "12", twelve, false},
        {"type not a number (reads 0)", "zero", "12", twelve, false},
        {"type outside the table", "24", "12", twelve, false},
        {"message code", "1012", "12", twelve, false},
        {"unset type", "-1", "0", QByteArray(), false},
        {"malformed child list", "5", "8", QByteArray("\x05\0\0\0\x01\0\0\0", 8), false},
        {"well-formed child list", "5", "4", QByteArray(4, '\0'), true},
        // Controller assignments carry their own block before the plain one.
        {"MIDI input assignment without its own block", "16", "217", QByteArray(217, '\0'), false},
        {"MIDI input assignment one byte short", "16", "296", QByteArray(296, '\0'), false},
        {"MIDI input assignment in full", "16", "297", QByteArray(297, '\0'), true},
        {"MIDI output assignment one byte short", "17", "252", QByteArray(252, '\0'), false},
        {"MIDI output assignment in full", "17", "253", QByteArray(253, '\0'), true},
        {"key assignment one byte short", "18", "256", QByteArray(256, '\0'), false},
        {"key assignment in full", "18", "257", QByteArray(257, '\0'), true},
    };
    for (const ValueCase& c : cases) {
        vyr::ref_ptr<StateMap> map = freshMap();
        vyr::ref_ptr<Property> p = map->property("/Engine/Value");
        // The old value is a 3-byte array unlike any accepted case, so both a replaced value and a
        // wrongly touched one can be recognised.
        p->setValue(pattern(StateType::ByteArray, 3, 1), true);
        const State before = p->state();

        QString attributes = " name=\"Value\"";
        // A null string leaves the attribute out altogether, which differs from an attribute with
        // empty text.
        if (!c.type.isNull())
            attributes += " type=\"" + c.type + "\"";
        attributes += " size=\"" + c.size + "\"";
        const QString xml = "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\"><state" + attributes
                            + "><![CDATA[" + QString::fromLatin1(c.bytes.toBase64()) + "]]></state></subset></StateXML>";
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(xml)) << c.what;
        // This constructor takes a parsed document in place of a file name; like the other it
        // attaches the reader to the map.
        vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(doc, map.get(), "/"));
        // The capture runs through all cases, so a refusal is recognised by the number of warnings
        // growing and not by its being above zero.
        const int warningsBefore = log.of(QtWarningMsg).size();
        EXPECT_EQ(reader->restoreProperty("/Engine/Value"), c.restored) << c.what;
        map->setDeSerializer(nullptr);
        if (c.restored) {
            // Size and bytes are both compared with what was encoded, which for the accepted empty
            // cases means a size of 0.
            EXPECT_EQ(p->state()._size, c.bytes.size()) << c.what;
            EXPECT_EQ(QByteArray(p->state().data(), p->state()._size), c.bytes) << c.what;
        } else {
            EXPECT_EQ(p->state(), before) << c.what;
            EXPECT_GT(log.of(QtWarningMsg).size(), warningsBefore) << c.what << ": skipped with a warning";
        }
    }
}

TEST_F(StateXmlTest, Base64TextSkipsCharactersOutsideItsAlphabet)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    // Dropping line breaks, spaces and the asterisk leaves QW1j, which decodes to the three bytes
    // "Amc" and so matches the size given.
    ASSERT_TRUE(StateDeSerializer::restoreValue(map.get(), "/X", StateType::ByteArray, 3, "\n  QW\n1j *", "", ""));
    EXPECT_EQ(QByteArray(map->property("/X")->state().data(), 3), QByteArray("Amc"));
}

TEST_F(StateXmlTest, RefusedValueCreatesNoProperty)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    // The text decodes to exactly the 4 bytes announced, so the length agrees; it is the integer
    // type that needs more. The check comes before the property is looked up, as a look-up alone
    // would create it.
    EXPECT_FALSE(StateDeSerializer::restoreValue(map.get(), "/Engine/Short", StateType::Integer, 4, "AAAAAA==", "", ""));
    EXPECT_FALSE(map->hasProperty("/Engine/Short"));
}

TEST_F(StateXmlTest, RestoredValuePassesFiltersAndResetsTranslator)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<Property> p = map->property("/Engine/Volume");
    p->setValue(makeInteger(1), true);
    std::vector<std::string> filterLog;
    // Added after the value 1 was set, so the filter sees the restored value and nothing before
    // it.
    vyr::ref_ptr<TestFilter> refuse(new TestFilter("refuse", false, &filterLog));
    p->addFilter(refuse.get());

    // Taken beforehand because the counter is shared by all translators of the factory.
    const int resets = factory->resets.load();
    // True although the filter then refuses the value: the result says that the saved value was
    // well formed and offered to the property, not that the property now holds it.
    EXPECT_TRUE(StateDeSerializer::restoreValue(map.get(), "/Engine/Volume", 9, 12, base64(makeInteger(5)), "", ""));
    EXPECT_EQ(p->state(), makeInteger(1)) << "the filter refused the saved value";
    EXPECT_EQ(filterLog, std::vector<std::string>({"refuse:1:9"}));
    // The translator is reset even when the stored value did not change.
    EXPECT_EQ(factory->resets.load(), resets + 1);
}

// ---------------------------------------------------------------- versions

TEST_F(StateXmlTest, CompareVersions)
{
    struct Case { const char* a; const char* b; int result; };
    const Case cases[] = {
        {"1.0.0", "1.0.0.0ca6d5c", 0}, {"1.0.1", "1.0.2", 1}, {"2.1", "2.0.9", -1}, {"", "0", 0},
        {"1.0.0", "1.0.0", 0},         {"1.0", "1.0.0.1", 1},  {"3.0", "2.1.0", -1}, {"1..2", "1.0.2", 0},
        {"x.1", "0.1", 0},             {"10.0", "9.9", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StateDeSerializer::compareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
        // isNewerVersion asks whether its first argument is the newer one, which is the -1 result.
        EXPECT_EQ(StateDeSerializer::isNewerVersion(c.a, c.b), c.result == -1) << c.a << " vs " << c.b;
    }
    // The last part is no number and becomes 0, which is why a version with such a suffix equals
    // plain 1.0.0.
    EXPECT_EQ(StateDeSerializer::parseVersion("1.0.0.0ca6d5c"), QVector<int>({1, 0, 0, 0}));
    EXPECT_EQ(StateDeSerializer::parseVersion(""), QVector<int>({0}));
    EXPECT_EQ(StateDeSerializer::parseVersion("2..1"), QVector<int>({2, 0, 1}));
}

TEST_F(StateXmlTest, MigrationDropsValuesOfOlderAndNewerFiles)
{
    const State integer = makeInteger(3);
    const State list = pattern(StateType::StringList, 29, 1);
    struct Case { const char* fileRev; const char* appVersion; const char* path; State value; bool kept; };
    // A 1.0.0 file loses values whose path holds QualityLevelMp3, with case respected, and a 2.0.0
    // file loses DoubleInstanceTarget when it is a string list. A file newer than the program
    // loses everything. Migrating lifts 2.0.0 to 2.1.0, so for a 2.0.5 program even Volume is then
    // too new and is dropped.
    const Case cases[] = {
        {"1.0.0", "1.0.0.0ca6d5c", "/Engine/QualityLevelMp3", integer, true}, // same version: untouched
        {"1.0.0", "2.1.0", "/Engine/Prefs/QualityLevelMp3", integer, false},
        {"1.0.0", "2.1.0", "/Engine/Prefs/qualitylevelmp3", integer, true},    // case-sensitive
        {"1.0.0", "2.1.0", "/Engine/Volume", integer, true},
        {"1.0.2", "2.1.0", "/Engine/QualityLevelMp3", integer, true},
        {"2.0.0", "2.1.0", "/Engine/DoubleInstanceTarget", list, false},
        {"2.0.0", "2.1.0", "/Engine/DoubleInstanceTarget", integer, true},
        {"2.0.0", "2.1.0", "/Engine/Volume", list, true},
        {"2.0.0", "2.0.5", "/Engine/Volume", integer, false},                 // migrated to 2.1.0: newer
        {"3.0", "2.1.0", "/Engine/Volume", integer, false},
        {"3.0", "2.1.0", "/Engine/Volume", list, false},
    };
    for (const Case& c : cases) {
        const State out = StateDeSerializer::migrate(c.fileRev, c.appVersion, c.path, c.value);
        // A dropped value comes back as an unset State, a kept one with its type and bytes
        // unchanged.
        if (c.kept)
            EXPECT_EQ(out, c.value) << c.fileRev << " " << c.appVersion << " " << c.path;
        else
            EXPECT_TRUE(out.isUnset()) << c.fileRev << " " << c.appVersion << " " << c.path;
    }
}

TEST_F(StateXmlTest, NewerFileValuesAreNotRestored)
{
    saveEngine("new.xml", "3.0");
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("new.xml"), map.get(), "2.1.0", "", false));
    // A newer revision does not keep a non-strict reader from attaching; the refusal comes with
    // each value, when migration returns it unset.
    ASSERT_TRUE(reader->isAttached());
    EXPECT_EQ(reader->fileRev(), "3.0");
    EXPECT_FALSE(reader->restoreProperty("/Engine/Volume"));
    map->setDeSerializer(nullptr);
}

// ---------------------------------------------------------------- opening

TEST_F(StateXmlTest, StrictReaderNeedsTheSameRevisionText)
{
    saveEngine("engine.xml", "1.0.0");
    {
        vyr::ref_ptr<StateMap> map = freshMap();
        vyr::ref_ptr<StateDeSerializer> reader(
            new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0.0ca6d5c", "", true));
        EXPECT_FALSE(reader->isAttached());
        // The map must not be left with a reader that was denied, or properties would go on
        // consulting it.
        EXPECT_FALSE(map->hasDeSerializer());
        const QStringList warnings = log.of(QtWarningMsg);
        // Name, file version and application version come as three separate warnings in this
        // order, which ASSERT guards before they are indexed.
        ASSERT_EQ(warnings.size(), 3);
        EXPECT_EQ(warnings[0], "StateSerializer denied the File due to version mismatch. FileName: " + file("engine.xml"));
        EXPECT_EQ(warnings[1], "File Version: 1.0.0");
        EXPECT_EQ(warnings[2], "Application Version: 1.0.0.0ca6d5c");
    }
    {
        vyr::ref_ptr<StateMap> map = freshMap();
        vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", true));
        EXPECT_TRUE(reader->isAttached());
        EXPECT_EQ(reader->fileRev(), "1.0.0");
        EXPECT_TRUE(reader->restoreProperty("/Engine/Volume"));
        map->setDeSerializer(nullptr);
    }
}

TEST_F(StateXmlTest, StrictReaderRefusesAnotherRoot)
{
    // The revision matches what the reader is given, so the root element is the sole reason for
    // the refusal.
    writeFile("other.xml", "<Snapshot rev=\"1.0.0\"><snap name=\"Engine\"/></Snapshot>");
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("other.xml"), map.get(), "1.0.0", "", true));
    EXPECT_FALSE(reader->isAttached());
    EXPECT_EQ(logCount("StateSerializer denied the File"), 1);
    EXPECT_EQ(logCount("File Version: 1.0.0"), 1) << "the rev is reported even on another root";
}

TEST_F(StateXmlTest, NonStrictReaderOfAnotherRootAttachesButFindsNothing)
{
    writeFile("other.xml", "<Other><item kind=\"Volume\"><![CDATA[AAAA]]></item><item/></Other>");
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("other.xml"), map.get(), "1.0.0", "", false));
    EXPECT_TRUE(reader->isAttached());
    EXPECT_TRUE(reader->fileRev().isEmpty());
    // Besides a normal path this asks with a bare name, nothing and a lone slash: none of them may
    // match an element by accident, such as the item that has no name.
    for (const char* path : {"/Engine/Volume", "Volume", "", "/"})
        EXPECT_FALSE(reader->restoreProperty(path)) << path;
    map->setDeSerializer(nullptr);
}

TEST_F(StateXmlTest, MissingFileLeavesReaderDetachedQuietly)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("none.xml"), map.get(), "1.0.0", "", false));
    EXPECT_FALSE(reader->isAttached());
    // No file is the ordinary case of a first start, so it passes without a warning.
    EXPECT_TRUE(log.of(QtWarningMsg).isEmpty());
    // An empty root path given to the constructor is stored as "/".
    EXPECT_EQ(reader->rootPath(), "/");
}

// ---------------------------------------------------------------- finding elements

TEST_F(StateXmlTest, FindElementWalksOneNamePerPathElement)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QStringLiteral(
        "<StateXML rev=\"1.0.0\">"
        "<subset name=\"Engine\" type=\"\">"
        "  <state name=\"Key\" type=\"9\" size=\"0\"/>"
        "  <node name=\"Deck1\" type=\"Node\">"
        "    <state name=\"Key\" type=\"9\" size=\"0\"/>"
        "    <node name=\"Deck\" type=\"Node\"><state name=\"Gain\" type=\"9\" size=\"0\"/>"
        "      <state name=\"Key\" id=\"deep\" type=\"9\" size=\"0\"/></node>"
        "  </node>"
        "  <node name=\"Deck2\" type=\"Node\"/>"
        "</subset>"
        "<subset name=\"FX1\" type=\"\"><state name=\"Wet\" type=\"9\" size=\"0\"/></subset>"
        "<state name=\"Solo\" id=\"top\" type=\"9\" size=\"0\"/>"
        "</StateXML>")));
    const QDomElement root = doc.documentElement();
    auto find = [&root](const char* path) { return StateDeSerializer::findElement(root, path); };

    // Each path element selects one child by name: Engine, Deck1, Deck, then Key. Two other
    // elements named Key lie nearer the root, and the id shows that the deepest one was reached.
    EXPECT_EQ(find("Engine/Deck1/Deck/Key").attribute("id"), "deep");
    // A leading slash makes no difference.
    EXPECT_EQ(find("/Engine/Deck1/Deck/Key").attribute("id"), "deep");
    EXPECT_EQ(find("Engine/Deck1").attribute("name"), "Deck1");
    // The first matching name decides; later siblings are not tried.
    EXPECT_TRUE(find("Engine/Deck1/Missing").isNull());
    // Deeper down a sibling sharing the leaf's name is another property.
    EXPECT_TRUE(find("Engine/Deck2/Key").isNull());
    // Gain does exist inside Deck, but Other does not, so the walk ends instead of skipping the
    // unknown level.
    EXPECT_TRUE(find("Engine/Deck1/Deck/Other/Gain").isNull());
    // A subtree saved on its own is found by the node's last path element
    // where nothing carries the path's first element...
    EXPECT_EQ(find("/Mixer/FX1").tagName(), "subset");
    // Nothing is named Mixer, so the subset named after the last path element is taken.
    EXPECT_EQ(find("/Mixer/FX1").attribute("name"), "FX1");
    EXPECT_TRUE(find("/Engine/FX1").isNull()) << "the first element decides where it matches";
    // ...but a value never by its last element alone.
    EXPECT_TRUE(find("/Mixer/Master/Solo").isNull());
    // With a single path element nothing is skipped, so a value directly under the root is an
    // ordinary match and not the shortcut refused above.
    EXPECT_EQ(find("Solo").attribute("id"), "top");
    EXPECT_TRUE(find("").isNull());
}

TEST_F(StateXmlTest, SiblingNamedLikeTheLeafIsNeverRestoredIntoAnotherProperty)
{
    // "/Engine/Key" comes before the node that holds "/Engine/Deck1/Key".
    const QString xml = QStringLiteral(
        "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\">"
        "<state name=\"Key\" type=\"9\" size=\"12\"><![CDATA[%1]]></state>"
        "<node name=\"Deck2\" type=\"Node\"/>"
        "</subset></StateXML>").arg(base64(makeInteger(42)));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(xml));
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(doc, map.get(), "/"));
    vyr::ref_ptr<Property> p;
    // Deck2 is in the file but has no Key. Answering with the nearest element of that name would
    // put 42 into the wrong property, so the initial 1 has to stay.
    map->createProperty(p, "/Engine/Deck2/Key", makeInteger(1), false);
    EXPECT_EQ(p->state(), makeInteger(1));
    // The same reader supplies 42 for the path that really is in the file, so the miss before was
    // not due to the reader being out of action.
    map->createProperty(p, "/Engine/Key", makeInteger(1), false);
    EXPECT_EQ(p->state(), makeInteger(42));
    map->setDeSerializer(nullptr);
}

TEST_F(StateXmlTest, RootPathIsTakenOffAtItsFirstOccurrence)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QStringLiteral(
        "<StateXML><subset name=\"Slot\" type=\"\"><state name=\"Wet\" type=\"9\" size=\"12\"><![CDATA[%1]]></state>"
        "</subset></StateXML>").arg(base64(makeInteger(9)))));
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(doc, map.get(), "/FX/"));
    // The root path "/FX/" occurs in the middle of the property path, and the look-up has to
    // arrive at Slot and then Wet. The value is still stored under the full path.
    EXPECT_TRUE(reader->restoreProperty("/Engine/FX/Slot/Wet"));
    EXPECT_EQ(map->property("/Engine/FX/Slot/Wet")->state(), makeInteger(9));
    map->setDeSerializer(nullptr);
}

// ---------------------------------------------------------------- node restore

TEST_F(StateXmlTest, NodeRestoreAddsAndRemovesChildren)
{
    // Compared with the engine tree the file lacks Gone, adds the node Sampler and the value
    // Extra, and names Mode in an element of unknown kind, which does not count as a child. RG0A
    // is "Dm" with its zero byte.
    const QString xml = QStringLiteral(
        "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\">"
        "<node name=\"Deck1\" type=\"Node\"><state name=\"Key\" type=\"7\" size=\"3\"><![CDATA[RG0A]]></state></node>"
        "<state name=\"Volume\" type=\"9\" size=\"12\"><![CDATA[%1]]></state>"
        "<node name=\"Sampler\" type=\"Special\"/>"
        "<state name=\"Extra\" type=\"9\" size=\"12\"><![CDATA[%2]]></state>"
        "<bogus name=\"Mode\"/>"
        "</subset></StateXML>").arg(base64(makeInteger(3)), base64(makeInteger(4)));
    writeFile("engine.xml", xml.toUtf8());

    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    ObservingNode gone(tree.engine.get(), "Gone", map.get(), true);
    ASSERT_EQ(ChildList::names(map->property("/Engine/children")->state()),
              QStringList({"Volume", "Deck1", "Mode", "Gone"}));

    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", false));
    // The restore brings the child list in line with the file as well as the values, so nodes and
    // properties can be removed by it.
    ASSERT_TRUE(tree.engine->restoreState(true, nullptr));
    map->setDeSerializer(nullptr);

    std::vector<ChildList::Entry> entries;
    ASSERT_TRUE(ChildList::parse(map->property("/Engine/children")->state(), entries));
    QStringList names;
    for (const auto& e : entries)
        names << QString::fromUtf8(e.name) + ":" + QString::fromUtf8(e.type);
    // Children that stay keep their old place and type, so Volume still comes before Deck1
    // although the file has them the other way round. New ones follow in file order: a node with
    // the type given in the file, a value with the type "Property".
    EXPECT_EQ(names, QStringList({"Volume:", "Deck1:Node", "Sampler:Special", "Extra:Property"}));
    EXPECT_EQ(map->property("/Engine/Deck1/Key")->state(), makeString("Dm"));
    EXPECT_EQ(map->property("/Engine/Volume")->state(), makeInteger(3));
    EXPECT_EQ(map->property("/Engine/Extra")->state(), makeInteger(4));
    EXPECT_EQ(gone.parent(), nullptr) << "a child node the file lacks is unlinked";
    EXPECT_FALSE(tree.engine->hasChild("Gone"));
    // Volume is the one left. Extra is in the map and in the list, but it did not become one of
    // the node's own properties.
    EXPECT_EQ(tree.engine->properties().size(), 1u) << "Mode left the node's properties";
    EXPECT_TRUE(map->hasProperty("/Engine/Mode")) << "but stays in the map";
}

TEST_F(StateXmlTest, NodeRestoreOfEmptyElementRemovesEveryListedChild)
{
    writeFile("empty.xml", "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\"/></StateXML>");
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("empty.xml"), map.get(), "1.0.0", "", false));
    // An element without children is a valid saved state, not a missing one: the restore succeeds
    // and clears the list.
    EXPECT_TRUE(tree.engine->restoreState(true, nullptr));
    map->setDeSerializer(nullptr);
    EXPECT_TRUE(ChildList::names(map->property("/Engine/children")->state()).isEmpty());
    // The deck object itself lives on; the restore cut its link to the engine and did not destroy
    // it.
    EXPECT_EQ(tree.deck->parent(), nullptr);
}

TEST_F(StateXmlTest, SubtreeSavedOnItsOwnRestoresItsChildNodesToo)
{
    vyr::ref_ptr<StateMap> source = freshMap();
    {
        EngineTree tree(source.get());
        ObservingNode fx(tree.engine.get(), "FX1", source.get(), true);
        ObservingNode slot(&fx, "Slot1", source.get(), true);
        vyr::ref_ptr<Property> p;
        fx.createProperty(p, "Wet", makeInteger(60), false, false, true);
        slot.createProperty(p, "Effect", makeString("Echo"), false, false, true);
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(source.get()));
        // Saving from this root path makes FX1 the subset at the top of the file, with no trace of
        // Engine above it.
        ASSERT_TRUE(writer->write(file("preset.efx"), {"/Engine/FX1/"}, "1.0.0", nullptr));
    }

    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    // Declared after the tree, and the slot after the effect node, so that each child is destroyed
    // before its parent.
    ObservingNode fx(tree.engine.get(), "FX1", map.get(), true);
    ObservingNode slot(&fx, "Slot1", map.get(), true);
    vyr::ref_ptr<Property> wet, effect;
    fx.createProperty(wet, "Wet", makeInteger(0), false, false, true);
    slot.createProperty(effect, "Effect", makeString("None"), false, false, true);

    CountingProgress sink;
    // The reader is given the same root path the file was saved from. Without it, full paths would
    // begin with Engine, a name this file does not contain.
    vyr::ref_ptr<StateDeSerializer> reader(
        new StateDeSerializer(file("preset.efx"), map.get(), "1.0.0", "/Engine/FX1/", false));
    ASSERT_TRUE(fx.restoreState(true, &sink));
    map->setDeSerializer(nullptr);
    EXPECT_EQ(wet->state(), makeInteger(60));
    EXPECT_EQ(effect->state(), makeString("Echo"));
    // Just node elements below the restored one are announced: Slot1 is, FX1 itself, saved as a
    // subset, is not.
    EXPECT_EQ(sink.texts, QStringList({"Reading Slot1..."}));
    EXPECT_FALSE(sink.isRunning());
    EXPECT_EQ(map->property("/Engine/Volume")->state(), makeInteger(7)) << "outside the preset: untouched";
}

TEST_F(StateXmlTest, ProgressCountsEveryNodeElementOfTheSubtree)
{
    saveEngine("engine.xml");
    const QString text = QString::fromUtf8(readFile("engine.xml"));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(text));
    // Deck1 is the single node element; the subset around it is not counted. A null element counts
    // as 0.
    EXPECT_EQ(StateDeSerializer::countNodeElements(doc.documentElement()), 1);
    EXPECT_EQ(StateDeSerializer::countNodeElements(QDomElement()), 0);

    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    CountingProgress sink;
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", false));
    EXPECT_TRUE(tree.engine->restoreState(true, &sink));
    map->setDeSerializer(nullptr);
    // The total set on the sink equals the number of node elements, which lets the steps reported
    // while reading add up to it.
    EXPECT_EQ(sink.total, 1.0f);
    EXPECT_EQ(sink.texts, QStringList({"Reading Deck1..."}));
}

// ---------------------------------------------------------------- direct loading

TEST_F(StateXmlTest, LoadSubtreeRebuildsChildListsUnderPrefix)
{
    saveEngine("engine.xml");
    vyr::ref_ptr<StateMap> map = freshMap();
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", false));
    // Taken off the map at once: the load calls below write into the map directly and do not need
    // the reader attached.
    map->setDeSerializer(nullptr);
    ASSERT_TRUE(reader->loadFile(file("engine.xml"), "Engine", "/Copy/"));
    // The file contains no child lists of its own; loading adds an entry for each element it
    // meets, so the order of the elements becomes the order of the lists.
    EXPECT_EQ(ChildList::names(map->property("/Copy/children")->state()),
              QStringList({"Volume", "Deck1", "Mode"}));
    EXPECT_EQ(ChildList::names(map->property("/Copy/Deck1/children")->state()),
              QStringList({"Key", "Blob", "Gain"}));
    EXPECT_EQ(map->property("/Copy/Deck1/Key")->state(), makeString("Am"));
    EXPECT_EQ(map->property("/Copy/Volume")->state(), makeInteger(7));

    // The first text is not well-formed, the second is but has no Engine subset; both are refused.
    EXPECT_FALSE(reader->loadText("<StateXML>", "Engine", "/Other/"));
    EXPECT_FALSE(reader->loadText("<StateXML/>", "Engine", "/Other/"));
    map->property("/Bad/children")->setValue(makeInteger(1), true);
    // The subset is fine, but the list it would be loaded into holds an integer and cannot be
    // read, so loading reports failure.
    EXPECT_FALSE(reader->loadText("<StateXML><subset name=\"Engine\"/></StateXML>", "Engine", "/Bad/"));
}

TEST_F(StateXmlTest, StreamElementRestoresWithoutMigration)
{
    vyr::ref_ptr<StateMap> map = freshMap();
    // This is the name that migration drops from 1.0.0 files. It arrives here, because a single
    // stream element has no file revision to migrate from.
    const QString xml = QStringLiteral("<state name=\"QualityLevelMp3\" type=\"9\" size=\"12\"><![CDATA[%1]]></state>")
                            .arg(base64(makeInteger(5)));
    QXmlStreamReader stream(xml);
    // The stream has to stand on the element's start tag before it is handed over.
    ASSERT_TRUE(stream.readNextStartElement());
    EXPECT_TRUE(StateDeSerializer::restoreStreamElement(map.get(), stream, "/Prefs/"));
    EXPECT_EQ(map->property("/Prefs/QualityLevelMp3")->state(), makeInteger(5));

    // Name, type, size and text would all pass; it is the tag node instead of state that gets it
    // refused.
    QXmlStreamReader node(QStringLiteral("<node name=\"A\" type=\"9\" size=\"12\">%1</node>").arg(base64(makeInteger(5))));
    ASSERT_TRUE(node.readNextStartElement());
    EXPECT_FALSE(StateDeSerializer::restoreStreamElement(map.get(), node, "/Prefs/"));
    // A byte array may have size 0, so it is the missing attribute and not an empty value that is
    // refused here.
    QXmlStreamReader noSize(QStringLiteral("<state name=\"A\" type=\"14\"/>"));
    ASSERT_TRUE(noSize.readNextStartElement());
    EXPECT_FALSE(StateDeSerializer::restoreStreamElement(map.get(), noSize, "/Prefs/"));
}

// ---------------------------------------------------------------- corrupt files

TEST_F(StateXmlTest, CorruptFilesNeverChangeAProperty)
{
    const QString good = saveEngine("good.xml");
    const QByteArray goodBytes = readFile("good.xml");
    // The trees start with 7, so 99 turning up anywhere would show that a corrupt value got
    // through.
    const QString integer = base64(makeInteger(99));

    // A fixed seed makes the same noise in every run, so a failure can be repeated.
    std::mt19937 random(1234);
    QByteArray noise(2048, '\0');
    for (char& c : noise)
        c = char(random() & 0xff);

    // Each entry pairs a description with the file's bytes. The cut inside CDATA keeps 9 bytes
    // from the found position: the six of "CDATA[" and three of Base64. The last three fixtures
    // are well-formed and name every child of the tree, so a node restore has no reason to change
    // the child lists, while each value in them is unfit.
    const std::vector<std::pair<const char*, QByteArray>> fixtures = {
        {"empty file", QByteArray()},
        {"truncated file", goodBytes.left(goodBytes.size() / 2)},
        {"truncated in a CDATA section", goodBytes.left(goodBytes.indexOf("CDATA[") + 9)},
        {"random bytes", noise},
        {"random bytes after a declaration", "<?xml version=\"1.0\"?>\n" + noise},
        {"wrong root", ("<Snapshot name=\"Engine\"><snap name=\"Engine\"><snap name=\"Volume\" type=\"9\" size=\"12\">"
                        + integer + "</snap></snap></Snapshot>").toUtf8()},
        {"node element where a value is expected",
         ("<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\"><node name=\"Volume\" type=\"9\" size=\"12\">"
          "<![CDATA[" + integer + "]]></node><node name=\"Mode\" type=\"Node\"/>"
          "<node name=\"Deck1\" type=\"Node\"><node name=\"Key\" type=\"Node\"/><node name=\"Gain\"/>"
          "<node name=\"Blob\" type=\"14\" size=\"0\"/></node>"
          "</subset></StateXML>").toUtf8()},
        {"short values",
         ("<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\">"
          "<state name=\"Volume\" type=\"9\" size=\"4\"><![CDATA[AAAAAA==]]></state>"
          "<state name=\"Mode\" type=\"7\" size=\"9\"><![CDATA[Q2x1YgA=]]></state>"
          "<node name=\"Deck1\" type=\"Node\">"
          "<state name=\"Gain\" type=\"0\" size=\"12\"><![CDATA[" + integer + "]]></state>"
          "<state name=\"Key\" type=\"1\" size=\"3\"><![CDATA[QW0A]]></state>"
          "<state name=\"Blob\" type=\"14\" size=\"-5\"></state>"
          "</node></subset></StateXML>").toUtf8()},
        {"values of the wrong kind",
         ("<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\">"
          "<state name=\"Volume\" type=\"1034\" size=\"12\"><![CDATA[" + integer + "]]></state>"
          "<state name=\"Mode\" size=\"12\"><![CDATA[" + integer + "]]></state>"
          "<node name=\"Deck1\" type=\"Node\"><state name=\"Key\" type=\"-10\" size=\"8\"><![CDATA[AAAAAAAAAAA=]]></state>"
          "<state type=\"9\" size=\"12\"><![CDATA[" + integer + "]]></state>"
          "<state name=\"Blob\" type=\"abc\" size=\"0\"/>"
          "<state name=\"Gain\" type=\"23\" size=\"12\"><![CDATA[" + integer + "]]></state></node>"
          "</subset></StateXML>").toUtf8()},
    };

    for (const auto& fixture : fixtures) {
        writeFile("corrupt.xml", fixture.second);
        // Built without a reader, so it shows what the tree looks like when nothing is restored.
        vyr::ref_ptr<StateMap> reference = freshMap();
        EngineTree expected(reference.get());

        vyr::ref_ptr<StateMap> map = freshMap();
        vyr::ref_ptr<StateDeSerializer> reader(
            new StateDeSerializer(file("corrupt.xml"), map.get(), "1.0.0", "", false));
        {
            EngineTree tree(map.get()); // every listed property consults the reader
            // After creation has consulted the reader, the same file is tried by node and then by
            // single path, so all three ways into the reader meet each fixture.
            tree.engine->restoreState(true, nullptr);
            tree.deck->restoreState(true, nullptr);
            for (const char* path : EnginePaths)
                map->restoreProperty(path);
            map->setDeSerializer(nullptr);
            EXPECT_EQ(values(map.get()), values(reference.get())) << fixture.first;
            // A damaged file must not unlink the deck either, as a restore from an empty but valid
            // element would.
            EXPECT_EQ(tree.deck->parent(), tree.engine.get()) << fixture.first;
        }
    }
}

// A file the program saves over by itself (the engine state, the device
// configuration) that cannot be read is moved aside first, with a word to
// the user, so that the save puts a fresh file in its place; an empty one
// holds nothing to keep.
TEST_F(StateXmlTest, AnUnreadableFileIsSetAsideBeforeItIsSavedOver)
{
    const QByteArray damaged = "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\"><state name=\"Vol";
    // The set-aside name is the full file name plus ".damaged-" and the current day in ISO form.
    const QString aside = file("engine.xml.damaged-") + QDate::currentDate().toString(Qt::ISODate);
    for (const QByteArray& bytes : {damaged, QByteArray()}) {
        SCOPED_TRACE(bytes.isEmpty() ? "empty" : "damaged");
        writeFile("engine.xml", bytes);
        // Clears messages left from earlier, so that those taken below stem from this case.
        vyr::takeUserMessages();
        vyr::ref_ptr<StateMap> map = freshMap();
        vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", false));
        EXPECT_TRUE(reader->isUnreadable());
        // The first text opens the message to the user, the second is the subset the file is
        // expected to hold.
        reader->setAsideIfUnreadable(QStringLiteral("The engine state"), QStringLiteral("Engine"));
        const QStringList told = vyr::takeUserMessages();
        // An empty file stays where it is, a damaged one must be gone: a copy would leave the
        // original in the way of the save.
        EXPECT_EQ(QFileInfo::exists(file("engine.xml")), bytes.isEmpty()) << "moved, not copied";
        EngineTree tree(map.get());
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
        // The save has to succeed in both cases, over the empty file or into the place that was
        // freed.
        EXPECT_TRUE(writer->write(file("engine.xml"), {"/Engine/"}, "1.0.0", nullptr));
        if (bytes.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(aside));
            EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
            continue;
        }
        EXPECT_EQ(readFile(QFileInfo(aside).fileName()), damaged);
        EXPECT_TRUE(readFile("engine.xml").contains("<subset name=\"Engine\""));
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains("The engine state " + file("engine.xml") + " cannot be read: it is damaged"))
            << told[0].toStdString();
        EXPECT_TRUE(told[0].contains("It is set aside as " + aside)) << told[0].toStdString();
        // The next round expects no set-aside file, and it would find this one.
        QFile::remove(aside);
    }
    // A missing file is no damage.
    vyr::ref_ptr<StateDeSerializer> missing(new StateDeSerializer(file("none.xml"), freshMap().get(), "1.0.0", "", false));
    EXPECT_FALSE(missing->isUnreadable());
}

// A well-formed file that holds nothing the reader takes would come back as
// the defaults and be saved over: it is set aside like a damaged one, and the
// user is told what is wrong with it.
TEST_F(StateXmlTest, AFileOfAnotherKindIsSetAsideWithTheReason)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"another root", "<Something/>", "the root element is <Something>, not <StateXML>"},
        {"a keyboard mapping",
         "<!DOCTYPE ZorletKeyboardAssignments>\n<ZorletKeyboardAssignments>\n <KeyAssignment Key=\"81\"/>\n"
         "</ZorletKeyboardAssignments>\n",
         "the root element is <ZorletKeyboardAssignments>, not <StateXML>"},
        {"the host's file", "<StateXML rev=\"1.0.0\"><subset name=\"Host\" type=\"\"><state name=\"AudioDevices\" "
                            "type=\"3\" size=\"1\"><![CDATA[AA==]]></state></subset></StateXML>",
         "it holds no <subset name=\"Engine\">"},
        {"only unknown elements", "<StateXML rev=\"1.0.0\"><Something/><Other name=\"Engine\"/></StateXML>",
         "it holds no <subset name=\"Engine\">"},
    };
    const QString aside = file("engine.xml.damaged-") + QDate::currentDate().toString(Qt::ISODate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("engine.xml", c.bytes);
        vyr::takeUserMessages();
        vyr::ref_ptr<StateMap> map = freshMap();
        vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", false));
        // Being unreadable refers to parsing alone; what is wrong with a file that parses is
        // answered by shapeProblem.
        EXPECT_FALSE(reader->isUnreadable()) << "it parses";
        EXPECT_EQ(reader->shapeProblem(QStringLiteral("Engine")), QString::fromUtf8(c.reason));
        reader->setAsideIfUnreadable(QStringLiteral("The engine state"), QStringLiteral("Engine"));
        const QStringList told = vyr::takeUserMessages();
        EngineTree tree(map.get());
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
        EXPECT_TRUE(writer->write(file("engine.xml"), {"/Engine/"}, "1.0.0", nullptr));
        // The moved file has to be byte for byte the old one, even though a new file was saved
        // under the original name since.
        EXPECT_EQ(readFile(QFileInfo(aside).fileName()), c.bytes);
        ASSERT_EQ(told.size(), 1);
        // The text from shapeProblem is put into the message as it is, followed by the place where
        // the file can be found.
        EXPECT_TRUE(told[0].contains(QStringLiteral("The engine state %1 cannot be read: %2. It is set aside as %3")
                                         .arg(file("engine.xml"), QString::fromUtf8(c.reason), aside)))
            << told[0].toStdString();
        EXPECT_TRUE(logContains(QStringLiteral("cannot be read: %1. It is set aside as").arg(c.reason)));
        // Every case uses the same file name and thus the same set-aside name, which has to be
        // free again for the next one.
        QFile::remove(aside);
    }
}

// What the reader accepts stays where it is: an empty state file, one with
// elements and attributes it does not know beside its own, one of an older
// or unknown revision, one written without a revision.
TEST_F(StateXmlTest, FilesTheReaderTakesAreNotSetAside)
{
    // saveEngine answers with a full path while readFile expects a name inside the test folder,
    // hence the fileName call.
    const QByteArray saved = readFile(QFileInfo(saveEngine("saved.xml")).fileName());
    ASSERT_TRUE(saved.contains("<subset name=\"Engine\""));
    QByteArray extra = saved;
    // Puts an unknown element in front of the subset and an unknown attribute before its name, so
    // neither position nor attribute order may matter.
    extra.replace("<subset name=\"Engine\"", "<Comment text=\"mine\"/><subset colour=\"red\" name=\"Engine\"");
    QByteArray older = saved;
    older.replace("rev=\"1.0.0\"", "rev=\"0.9.1\"");
    QByteArray noRev = saved;
    noRev.replace(" rev=\"1.0.0\"", "");
    // QByteArray::replace does nothing when its pattern is absent. Without this check a change in
    // the file format would turn the variants into copies of the saved file and the cases would
    // test nothing new.
    for (const QByteArray& variant : {extra, older, noRev})
        ASSERT_NE(variant, saved);
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"as saved", saved},
        {"empty", "<StateXML rev=\"1.0.0\"/>"},
        {"an empty subset", "<StateXML rev=\"1.0.0\"><subset name=\"Engine\" type=\"\"/></StateXML>"},
        {"unknown extras", extra},
        {"an older revision", older},
        {"no revision", noRev},
        {"a second subset", "<StateXML rev=\"1.0.0\"><subset name=\"Other\" type=\"\"/>"
                            "<subset name=\"Engine\" type=\"\"/></StateXML>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("engine.xml", c.bytes);
        vyr::takeUserMessages();
        vyr::ref_ptr<StateMap> map = freshMap();
        vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(file("engine.xml"), map.get(), "1.0.0", "", false));
        // An empty string means that nothing is wrong with the file's shape.
        EXPECT_EQ(reader->shapeProblem(QStringLiteral("Engine")), QString());
        reader->setAsideIfUnreadable(QStringLiteral("The engine state"), QStringLiteral("Engine"));
        EXPECT_TRUE(vyr::takeUserMessages().isEmpty());
        // Neither moved nor rewritten: the bytes are still in place, and the folder has no
        // set-aside file.
        EXPECT_EQ(readFile("engine.xml"), c.bytes);
        EXPECT_EQ(QDir(dir.path()).entryList({"engine.xml.damaged-*"}, QDir::Files), QStringList());
        map->setDeSerializer(nullptr);
    }
}

// A file that the program may not open (no rights to it, or another user's)
// is not damaged: nothing of it is copied or moved, it is not saved over in
// this run, and the user is told that the program may not open it.
TEST_F(StateXmlTest, AFileThatMayNotBeOpenedIsToldSoAndNeverSavedOver)
{
    // Root can read a file whatever its mode, so which case can be set up for another user depends
    // on this.
    const bool root = geteuid() == 0;
    const struct
    {
        const char* what;
        bool runnersOwn; // else root's, when the tests run as root
        mode_t mode;
    } cases[] = {
        {"The device configuration", true, 0200},
        {"The engine state", true, 0000},
        // Without root the run can make only a file of its own that it may not read.
        {"The device configuration", false, mode_t(root ? 0600 : 0200)},
    };
    const QByteArray bytes = "<StateXML rev=\"1.0.0.0ca6d5c\"><subset name=\"Host\"/></StateXML>";
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    // Temporary folders are open to their owner alone; the unprivileged run has to be able to pass
    // through this one to reach the file.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.runnersOwn ? ", the run's own" : ", another user's"));
        const QString name = QStringLiteral("folder%1/State.xml").arg(++n);
        const QString target = file(name);
        const QString folder = QFileInfo(target).absolutePath();
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(name, bytes);
        // The mode is changed after writing, since the file could not be opened for writing under
        // 0000.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
        // The run may change the folder's files: the file could be replaced.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        vyr::takeUserMessages();
        // Names what is handed over to the unprivileged user. It stays empty where the file has to
        // remain another user's.
        const std::vector<std::string> handOver =
            c.runnersOwn ? std::vector<std::string>{folder.toStdString()} : std::vector<std::string>{};
        // The checks inside are collected as text and the result is compared outside; an empty
        // string means that all of them held.
        const std::string failed = testsupport::runUnprivileged(handOver, [&]() -> std::string {
            vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(target, map.get(), "1.0.0.0ca6d5c", "", false));
            if (!reader->isUnreadable())
                return "a file that cannot be opened counted as readable";
            reader->setAsideIfUnreadable(QString::fromUtf8(c.what), QStringLiteral("Host"));
            std::string out;
            const QStringList told = vyr::takeUserMessages();
            const QString expected = QStringLiteral("%1 %2 cannot be read: the program may not open it. The defaults "
                                                    "are used in this run; the file is left as it is and not saved "
                                                    "over.")
                                         .arg(QString::fromUtf8(c.what), target);
            // Compares the complete list, so a second message would fail as well as a differently
            // worded one.
            if (told != QStringList{expected})
                out += "told: " + told.join('|').toStdString() + "; ";
            vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
            // The folder is writable, so replacing the file by renaming a new one over it would
            // work. The writer has to refuse because the reader noted the file as unopenable
            // earlier in the run.
            if (writer->write(target, {"/Engine/"}, "1.0.0.0ca6d5c", nullptr))
                out += "the file was saved over; ";
            if (!logContains("it is not saved over in this run"))
                out += "the refusal was not logged; ";
            // Hidden files are listed too, so a temporary file with a leading dot would be
            // noticed.
            if (QDir(folder).entryList(QDir::Files | QDir::Hidden) != QStringList{QStringLiteral("State.xml")})
                out += "files: " + QDir(folder).entryList(QDir::Files | QDir::Hidden).join(',').toStdString() + "; ";
            return out;
        });
        EXPECT_EQ(failed, "");
        struct stat info{};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0) << "the file is gone";
        // The mask keeps the permission bits and drops the file type; the mode must be the one set
        // above.
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        // Reading rights are given back just for the final comparison of the contents, after the
        // mode was checked.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
        EXPECT_EQ(readFile(name), bytes);
    }
}

// A damaged file, or one of another kind, in a folder the program may not
// write cannot be moved aside: it is left as it is and never saved over in
// this run, and the user is told so.
TEST_F(StateXmlTest, AFileThatCannotBeMovedAsideIsNeverSavedOver)
{
    // One file is cut off and does not parse, the other parses but has the wrong root; both have
    // to be set aside and both will fail to be.
    const QByteArray kinds[] = {"<StateXML rev=\"1.0.0.0ca6d5c\"><subset name=\"Host\" type=\"\"><state name=\"Au",
                                "<Something/>"};
    QDir(dir.path()).mkdir("locked");
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    int n = 0;
    for (const QByteArray& bytes : kinds) {
        SCOPED_TRACE(bytes.constData());
        const QString name = QStringLiteral("locked/DeviceConfiguration%1.xml").arg(++n);
        // The folder must be writable while the file is put in place; it is locked again inside
        // the run.
        QFile::setPermissions(file("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(name, bytes);
        const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
            // Renaming a file needs write permission on its folder and not on the file, so taking
            // that away is what makes the move fail.
            if (!QFile::setPermissions(file("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner))
                return "cannot lock the folder";
            const QString target = file(name);
            vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(target, map.get(), "1.0.0.0ca6d5c", "", false));
            reader->setAsideIfUnreadable(QStringLiteral("The device configuration"), QStringLiteral("Host"));
            // The well-formed file leaves the reader attached to the shared map, the cut-off one
            // may not; the next round has to start without one.
            if (map->deSerializer())
                map->setDeSerializer(nullptr);
            std::string out;
            const QStringList told = vyr::takeUserMessages();
            // Exactly one message is expected, and it has to say both that no copy was kept and
            // that the file stays.
            if (told.size() != 1 || !told[0].contains("no copy of it could be kept")
                || !told[0].contains("the file is left as it is"))
                out += "told: " + told.join('|').toStdString() + "; ";
            if (!logContains("It could not be set aside"))
                out += "the failed move was not logged; ";
            // Would the folder open up later in the run, the file is still not replaced.
            QFile::setPermissions(file("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
            // The folder is writable again at this point, so a refusal can come just from what was
            // remembered about this file when the move failed.
            if (writer->write(target, {"/Engine/"}, "1.0.0.0ca6d5c", nullptr))
                out += "the file was saved over; ";
            if (readFile(name) != bytes)
                out += "the file changed; ";
            if (!QDir(file("locked")).entryList({"*.damaged-*"}, QDir::Files).isEmpty())
                out += "something was set aside; ";
            return out;
        });
        EXPECT_EQ(failed, "");
    }
    // Opened again so that the temporary folder can be removed with its contents.
    QFile::setPermissions(file("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// ---------------------------------------------------------------- failed writes

TEST_F(StateXmlTest, WritingBelowARegularFileFailsAndReports)
{
    // A folder that cannot exist: its parent is a regular file. Root cannot
    // write there either.
    writeFile("plain", "not a folder");
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    EXPECT_FALSE(writer->write(file("plain/State/engine.xml"), {"/Engine/"}, "1.0.0", nullptr));
    // One failure makes one log line, and the regular file in the way keeps its contents.
    EXPECT_EQ(logCount("StateSerializer: cannot write"), 1);
    EXPECT_EQ(readFile("plain"), QByteArray("not a folder"));
}

TEST_F(StateXmlTest, FailedWriteKeepsThePreviousFile)
{
    // The process's file-size limit binds root too: the write fails part-way,
    // as on a full disk.
    writeFile("engine.xml", "previous contents");
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    vyr::ref_ptr<Property> big;
    // 200000 bytes grow to 266668 characters of Base64, far beyond the limit of 4096 set below, so
    // the write has to break off in the middle.
    tree.engine->createProperty(big, "Big", pattern(StateType::ByteArray, 200000, 1), false, false, true);

    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Lowers the soft limit and leaves the hard one alone, since an ordinary process could not
    // raise that again afterwards.
    small.rlim_cur = 4096;
    // Going over the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
    // the write fail with an error that the writer can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = writer->write(file("engine.xml"), {"/Engine/"}, "1.0.0", nullptr);
    // The limit and the handler are put back before any check, so that files written by the test
    // program itself are not cut off.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(logCount("StateSerializer: writing"), 1);
    EXPECT_EQ(readFile("engine.xml"), QByteArray("previous contents"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"engine.xml"})) << "no temporary file left";
}

TEST_F(StateXmlTest, SaveOnAFullDiskKeepsThePreviousFileAndReports)
{
    // A device configuration is smaller than the write buffer: its bytes
    // reach the file only in the last flush, which a full disk refuses.
    const QByteArray previous = readFile(QFileInfo(saveEngine("previous.xml")).fileName());
    ASSERT_FALSE(previous.isEmpty());
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    QDir(dir.path()).mkdir("full");
    const QString target = file("full/DeviceConfiguration.xml");
    const std::string failed = testsupport::runOnFullFilesystem(
        file("full").toStdString(),
        [&] {
            QFile f(target);
            if (f.open(QIODevice::WriteOnly))
                f.write(previous);
        },
        [&]() -> std::string {
            if (writer->write(target, {"/Engine/"}, "1.0.0", nullptr))
                return "the save reported success";
            std::string out;
            // The system's own error text has to appear in the log exactly once, which shows that
            // the failure of the last flush was noticed and reported with its cause.
            if (logCount(QString::fromStdString(testsupport::fullDiskError())) != 1)
                out += "the full disk was not logged; ";
            QFile f(target);
            // The old bytes must survive, so the new contents may not be written into the target
            // itself.
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != previous)
                out += "the previous file changed; ";
            QStringList left = QDir(file("full")).entryList(QDir::Files);
            // Filler is the file that takes up the space, so it is left out before looking for
            // temporary files.
            left.removeAll("filler");
            if (left != QStringList({"DeviceConfiguration.xml"}))
                out += "files left: " + left.join(',').toStdString();
            return out;
        });
    EXPECT_EQ(failed, "");
}

TEST_F(StateXmlTest, WritingIntoReadOnlyFolderFailsAndKeepsThePreviousFile)
{
    QDir(dir.path()).mkdir("ro");
    writeFile("ro/engine.xml", "previous contents");
    // The owner keeps reading and entering the folder but can no longer create or replace files in
    // it.
    QFile::setPermissions(file("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    vyr::ref_ptr<StateMap> map = freshMap();
    EngineTree tree(map.get());
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
    // Root ignores these permission bits and would write successfully, so the attempt is made
    // without its rights.
    const std::string failed = testsupport::runUnprivileged({dir.path().toStdString()}, [&]() -> std::string {
        if (writer->write(file("ro/engine.xml"), {"/Engine/"}, "1.0.0", nullptr))
            return "written into a read-only folder";
        return logCount("StateSerializer: cannot write") == 1 ? "" : "the refusal was not logged";
    });
    // Write permission comes back before the checks, and with it the temporary folder can be
    // deleted at the end.
    QFile::setPermissions(file("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(readFile("ro/engine.xml"), QByteArray("previous contents"));
    EXPECT_EQ(QDir(file("ro")).entryList(QDir::Files), QStringList({"engine.xml"}));
}

} // namespace
