/*
 * Checks the two list models that present a property's entries as rows to QML views. A test
 * creates a property, gives the root's wrapper for it to a model with setStateProperty, then
 * changes the value and compares the rows with the signals sent. The string list model answers a
 * change with a reset, while the child list model inserts and removes single rows where it can, so
 * that views keep their other delegates. ModelChanges turns those signals into text to make their
 * order comparable.
 */
#include "QmlTestHarness.h"

#include "qml/QObjProperty.h"
#include "qml/ZorletChildListPropertyModel.h"
#include "qml/ZorletStringListPropertyModel.h"
#include "translators/ChildListTranslator.h"
#include "translators/StringListTranslator.h"

#include <QSignalSpy>

namespace {

// Every change a view hears, in order: "reset", "insert a..b", "remove a..b".
class ModelChanges
{
public:
    // Attach the recorder after the model is bound, or the first fill is logged too. The lambdas
    // hold this without a context object, so the model must not change once the recorder is gone.
    explicit ModelChanges(QAbstractItemModel* model)
    {
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { log << "reset"; });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            log << QStringLiteral("insert %1..%2").arg(a).arg(b);
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            log << QStringLiteral("remove %1..%2").arg(a).arg(b);
        });
    }
    QStringList log;
};

using ListModelTest = QmlTest;

TEST_F(ListModelTest, StringListModelListsTheEntriesAndResetsOnEveryChange)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Test/Mode", makeStringListState(0, 0, {"A", "B", "C"}));
    ZorletStringListPropertyModel model;
    QSignalSpy bound(&model, &ZorletStringListPropertyModel::statePropertyChanged);
    model.setStateProperty(h.root()->getProperty("/Test/Mode"));
    EXPECT_EQ(model.stringList(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(bound.count(), 1);
    EXPECT_EQ(model.property(), p.get());

    ModelChanges changes(&model);
    // Just the selected index changes here, not the entries, and the model still resets.
    p->translator<StringListTranslator>()->setIndex(2);
    EXPECT_EQ(changes.log, QStringList{"reset"});
    EXPECT_EQ(model.stringList(), QStringList({"A", "B", "C"}));

    model.setStateProperty(h.root()->getProperty("/Test/Mode"));
    EXPECT_EQ(bound.count(), 1); // the same wrapper: nothing
    // Unbinding counts as a change of the bound property and is announced, but the rows stay as
    // they were.
    model.setStateProperty(nullptr);
    EXPECT_EQ(bound.count(), 2);
    p->translator<StringListTranslator>()->setEntries({"X"});
    EXPECT_EQ(model.stringList(), QStringList({"A", "B", "C"})); // no longer followed
    EXPECT_EQ(p->observerCount(), 1); // the wrapper only
}

TEST_F(ListModelTest, ChildListModelMovesRowsInPlace)
{
    // Rows are adjusted by the difference in length. A list of equal length therefore leaves the
    // old names in place and sends nothing, and going to or from an empty list is a reset. Later
    // indices count the rows left by earlier steps: from A, B, C, D to B, C, "remove 0..0" leaves
    // B, C, D, so D goes as "remove 2..2".
    const struct
    {
        const char* name;
        QStringList from;
        QStringList to;
        QStringList rows;
        QStringList heard;
    } cases[] = {
        {"grows at the end", {"A", "B"}, {"A", "B", "C"}, {"A", "B", "C"}, {"insert 2..2"}},
        {"shrinks in the middle", {"A", "B", "C"}, {"A", "C"}, {"A", "C"}, {"remove 1..1"}},
        {"same length renamed", {"A", "B"}, {"X", "Y"}, {"A", "B"}, {}},
        {"empties", {"A", "B", "C"}, {}, {}, {"reset"}},
        {"fills from nothing", {}, {"A"}, {"A"}, {"reset"}},
        {"shrinks at both ends", {"A", "B", "C", "D"}, {"B", "C"}, {"B", "C"}, {"remove 0..0", "remove 2..2"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, so no property or wrapper is shared with the case before.
        const QByteArray path = "/Test/Node" + QByteArray::number(++n) + "/children";
        vyr::ref_ptr<Property> p = h.createProperty(path.constData(), childListState(c.from));
        ZorletChildListPropertyModel model;
        model.setStateProperty(h.root()->getProperty(QString::fromUtf8(path)));
        EXPECT_EQ(model.stringList(), c.from);
        ModelChanges changes(&model);
        h.map()->setPropertyValue(p.get(), childListState(c.to));
        EXPECT_EQ(model.stringList(), c.rows);
        EXPECT_EQ(changes.log, c.heard);
    }
}

TEST_F(ListModelTest, ChildListModelFollowsAddAndRemoveMessages)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Test/Deck/children", childListState({"Deck1"}));
    ZorletChildListPropertyModel model;
    QSignalSpy bound(&model, &ZorletChildListPropertyModel::statePropertyChanged);
    model.setStateProperty(h.root()->getProperty("/Test/Deck/children"));
    // The root hands out the same wrapper for the same path, so the second bind changes nothing
    // and is not announced.
    model.setStateProperty(h.root()->getProperty("/Test/Deck/children"));
    EXPECT_EQ(bound.count(), 1);
    ASSERT_NE(model.childListTranslator(), nullptr);
    // The rows go from Deck1 to Deck1, Deck2, then Deck1, Deck2, Deck3, and removing the first
    // leaves Deck2, Deck3.
    model.childListTranslator()->addChild("Deck2");
    model.childListTranslator()->addChild("Deck3");
    model.childListTranslator()->removeChild(QByteArray("Deck1"));
    EXPECT_EQ(model.stringList(), QStringList({"Deck2", "Deck3"}));
}

TEST_F(ListModelTest, ModelsFeedQmlViews)
{
    h.createProperty("/Test/Mode", makeStringListState(0, 0, {"Vinyl", "CDJ", "Hybrid"}));
    vyr::ref_ptr<Property> children = h.createProperty("/Test/List/children", childListState({"One", "Two"}));
    // The mode delegates read their text from the display role; the child delegates are empty
    // because just their number is checked. lastMode tests the count first, since itemAt gives
    // null when there is no such row.
    QObject* item = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Item {
    ZorletStringListPropertyModel { id: modes; stateProperty: Zorlet.getProperty("/Test/Mode") }
    ZorletChildListPropertyModel { id: kids; stateProperty: Zorlet.getProperty("/Test/List/children") }
    Repeater { id: modeRows; model: modes; Item { property string name: display } }
    Repeater { id: kidRows; model: kids; Item {} }
    property int modeCount: modeRows.count
    property int kidCount: kidRows.count
    property string lastMode: modeRows.count > 0 ? modeRows.itemAt(modeRows.count - 1).name : ""
}
)");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("modeCount").toInt(), 3);
    EXPECT_EQ(item->property("lastMode").toString(), "Hybrid");
    EXPECT_EQ(item->property("kidCount").toInt(), 2);
    children->translator<ChildListTranslator>()->addChild("Three");
    // No events are processed in between, so the inserted row must reach the Repeater within the
    // addChild call.
    EXPECT_EQ(item->property("kidCount").toInt(), 3);
}

} // namespace
