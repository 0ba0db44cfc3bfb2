/*
 * Stresses the bridge between a property map changed on a worker thread and QML objects that live
 * on the GUI thread. The worker rewrites five properties while the GUI thread processes events,
 * calls into QML, rebinds a model and forces garbage collections; once the worker is joined and
 * the remaining events are handled, bindings and models must show the last values. Two smaller
 * tests look at single parts: a forced collection must not delete objects that C++ handed to QML,
 * and a translator created on a worker must belong to the application thread. OrphanMaker supplies
 * the object that the collector is expected to delete.
 */
#include "QmlTestHarness.h"
#include "tests/support/LogCapture.h"

#include "qml/QObjColorProperty.h"
#include "qml/QObjProperty.h"
#include "qml/ZorletChildListPropertyModel.h"
#include "qml/ZorletFontProperty.h"
#include "qml/ZorletStringListPropertyModel.h"
#include "translators/ChildListTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <QCoreApplication>
#include <QFont>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Hands QML an object it owns, to show that the collection really runs.
class OrphanMaker : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE QObject* makeOrphan()
    {
        // An object without a parent that an invokable method returns passes to the JavaScript
        // engine, which may delete it once no script refers to it.
        auto* orphan = new QObject;
        made = orphan;
        return orphan;
    }
    // Turns null when the orphan is deleted, which is how the tests learn that a collection took
    // place. It follows the latest orphan only.
    QPointer<QObject> made;
};

QString colourOf(int i)
{
    // Spreads the counter over the three channels so that neighbouring values differ. For 10000:
    // 10000 % 256 = 16, 10000 / 256 = 39 and 70000 % 256 = 112, which gives #102770.
    return QString::asprintf("#%02x%02x%02x", i % 256, (i / 256) % 256, (i * 7) % 256);
}

QString fontOf(int i)
{
    // The second field is the point size, which cycles from 8 to 27.
    return QStringLiteral("DejaVu Sans,%1,-1,5,50,0,0,0,0,0").arg(8 + i % 20);
}

using BridgeThreadTest = QmlTest;

TEST_F(BridgeThreadTest, WorkerChangesReachBindingsAndModelsOnTheGuiThread)
{
    constexpr int Changes = 10000;
    vyr::ref_ptr<Property> value = h.createProperty("/Worker/Value", makeStringState("start"));
    vyr::ref_ptr<Property> mode = h.createProperty("/Worker/Mode", makeStringListState(0, 0, {"a"}));
    vyr::ref_ptr<Property> items = h.createProperty("/Worker/Items/children", childListState({}));
    vyr::ref_ptr<Property> colour = h.createProperty("/Worker/Colour", makeStringState("#000000"));
    // Starts with a font text that parses, so the font binding has a usable value before the
    // worker's first change.
    vyr::ref_ptr<Property> font = h.createProperty("/Worker/Font", makeStringState(fontOf(0).toUtf8()));

    OrphanMaker maker;
    h.view()->rootContext()->setContextProperty("Maker", &maker);
    QObject* item = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Item {
    property QtObject value: Zorlet.getProperty("/Worker/Value")
    property var shown: value.translatorType === 7 ? value.translator.string
                      : value.translatorType === 9 ? value.translator.value : undefined
    property color colour: Zorlet.getColorProperty("/Worker/Colour").color
    property font font: Zorlet.getFontProperty("/Worker/Font").font
    ZorletStringListPropertyModel { id: modes; objectName: "modes"; stateProperty: Zorlet.getProperty("/Worker/Mode") }
    ZorletChildListPropertyModel { id: kids; objectName: "kids"; stateProperty: Zorlet.getProperty("/Worker/Items/children") }
    Repeater { id: modeRows; model: modes; Item {} }
    Repeater { id: kidRows; model: kids; Item {} }
    property int modeCount: modeRows.count
    property int kidCount: kidRows.count
    property string modeText: Zorlet.getProperty("/Worker/Mode").translator.string
    function touch() {
        // Results of slot calls that nothing keeps: garbage, but never deleted.
        Zorlet.getProperty("/Worker/Value").translator;
        Zorlet.getColorProperty("/Worker/Colour");
        Zorlet.getFontProperty("/Worker/Font");
        Zorlet.getSampler(0);
        Zorlet.waveformViewControl();
        Maker.makeOrphan();
    }
    function rebind(on) { modes.stateProperty = on ? Zorlet.getProperty("/Worker/Mode") : null }
}
)");
    ASSERT_NE(item, nullptr);
    auto* modes = item->findChild<ZorletStringListPropertyModel*>("modes");
    auto* kids = item->findChild<ZorletChildListPropertyModel*>("kids");
    ASSERT_TRUE(modes && kids);

    LogCapture quiet;
    std::atomic<bool> done{false};
    // Plain containers without a lock: the worker writes them, and the GUI thread reads them only
    // after join().
    QStringList finalEntries;
    std::deque<QString> finalChildren;
    std::thread worker([&] {
        std::deque<QString> children;
        for (int i = 1; i <= Changes; ++i) {
            // The value switches between text and number every 50 changes.
            if ((i / 50) % 2 == 0)
                h.map()->setPropertyValue(value.get(), makeStringState(QByteArray("v") + QByteArray::number(i)));
            else
                h.map()->setPropertyValue(value.get(), makeIntegerState(i, 0, Changes));
            if (i % 10 == 0) {
                QStringList entries;
                for (int k = 0; k <= i % 5; ++k)
                    entries << QStringLiteral("e%1-%2").arg(i).arg(k);
                // New entries replace the whole list on each tenth change; the changes between
                // them only move the index, so the model sees both kinds of update.
                mode->translator<StringListTranslator>()->setEntries(entries);
                finalEntries = entries;
            } else {
                mode->translator<StringListTranslator>()->setIndex(i % 2);
            }
            vyr::ref_ptr<ChildListTranslator> list = items->translator<ChildListTranslator>();
            // Children come and go at the front and the back. A third of the steps remove the
            // oldest and the others append, with the size held at six. The last step, 10000, is
            // not a multiple of 3, so it appends, and c9992, c9994, c9995, c9997, c9998 and c10000
            // remain.
            if (i % 3 == 0 && !children.empty()) {
                list->removeChild(children.front().toUtf8());
                children.pop_front();
            } else {
                children.push_back(QStringLiteral("c%1").arg(i));
                list->addChild(children.back().toUtf8());
                if (children.size() > 6) {
                    list->removeChild(children.front().toUtf8());
                    children.pop_front();
                }
            }
            colour->translator<StringTranslator>()->setString(colourOf(i));
            font->translator<StringTranslator>()->setString(fontOf(i));
        }
        finalChildren = children;
        // Set last, after the results are stored, because it ends the loop on the GUI thread.
        done.store(true);
    });

    // Taken before any collection, so that a deletion during the run shows up as null at the end.
    QPointer<QObject> control = h.root()->waveformViewControl();
    int rounds = 0;
    while (!done.load()) {
        // Lets changes posted to the GUI thread arrive while the worker is still producing more,
        // which is the overlap this test is about.
        QCoreApplication::processEvents();
        if (++rounds % 16 == 0) {
            QMetaObject::invokeMethod(item, "touch");
            // Alternates between detaching and attaching the list model: round 16 gives 1 and
            // passes false, round 32 gives 2 and passes true. Changes can therefore arrive while
            // the model has no property.
            QMetaObject::invokeMethod(item, "rebind", Q_ARG(QVariant, (rounds / 16) % 2 == 0));
            h.collectGarbage();
        }
    }
    worker.join();
    // The loop may have stopped while the model was detached, so it is attached again before the
    // final comparison.
    QMetaObject::invokeMethod(item, "rebind", Q_ARG(QVariant, true));
    // Changes posted shortly before the worker ended may still be waiting; without this the scene
    // could show older values.
    h.processEvents();

    // Everything ends at the last value.
    const int last = Changes;
    // Makes sure that the last change wrote text and not a number: 10000 / 50 = 200 is even, so
    // "v10000" is the value to expect.
    ASSERT_EQ((last / 50) % 2, 0);
    EXPECT_EQ(item->property("shown").toString(), QStringLiteral("v%1").arg(last));
    EXPECT_EQ(item->property("colour").value<QColor>(), QColor(colourOf(last)));
    EXPECT_EQ(item->property("font").value<QFont>(), ZorletFontProperty::parseFont(fontOf(last)));
    EXPECT_EQ(modes->stringList(), finalEntries);
    EXPECT_EQ(item->property("modeCount").toInt(), finalEntries.size());
    EXPECT_EQ(kids->stringList(), QStringList(finalChildren.begin(), finalChildren.end()));
    EXPECT_EQ(item->property("kidCount").toInt(), int(finalChildren.size()));
    EXPECT_EQ(item->property("modeText").toString(), mode->translator<StringListTranslator>()->string());

    // The collector ran (it took the orphan) and deleted nothing handed out.
    h.collectGarbage();
    EXPECT_TRUE(maker.made.isNull());
    EXPECT_FALSE(control.isNull());
    QObjProperty* wrapper = h.root()->getProperty("/Worker/Value");
    // The property changed type many times, so its translator was replaced; the wrapper must
    // return the current one and not one it saw earlier.
    EXPECT_EQ(wrapper->translator(), value->translator().get());
    ASSERT_NE(wrapper->translator(), nullptr);
    for (int deck = 0; deck < 4; ++deck)
        EXPECT_EQ(h.root()->getSampler(deck), &h.host().samplers[deck]);
}

TEST_F(BridgeThreadTest, ForcedCollectionDeletesNothingHandedOut)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Test/Text", makeStringState("x"));
    OrphanMaker maker;
    h.view()->rootContext()->setContextProperty("Maker", &maker);
    QObject* item = h.load(R"(import QtQuick 2.0
Item {
    function touch() {
        for (var i = 0; i < 3; ++i) {
            Zorlet.getProperty("/Test/Text").translator;
            Zorlet.getColorProperty("/Test/Text");
            Zorlet.getFontProperty("/Test/Text");
            Zorlet.getSampler(i);
            Zorlet.waveformViewControl();
        }
        Maker.makeOrphan();
    }
}
)");
    ASSERT_NE(item, nullptr);
    QPointer<QObject> wrapper = h.root()->getProperty("/Test/Text");
    QPointer<QObject> colour = h.root()->getColorProperty("/Test/Text");
    QPointer<QObject> font = h.root()->getFontProperty("/Test/Text");
    // The pointers are taken before touch() hands the same objects to the script engine, so a
    // later null can only mean deletion.
    QPointer<QObject> translator = p->translator().get();
    QMetaObject::invokeMethod(item, "touch");
    // Proves that the orphan existed before the collection; otherwise the null check after it
    // would show nothing.
    ASSERT_FALSE(maker.made.isNull());
    h.collectGarbage();
    EXPECT_TRUE(maker.made.isNull()); // the collection ran
    EXPECT_FALSE(wrapper.isNull());
    EXPECT_FALSE(colour.isNull());
    EXPECT_FALSE(font.isNull());
    EXPECT_FALSE(translator.isNull());
    // Checked after QML has received the objects, because Qt also reports CppOwnership for an
    // object its engine has never seen. Index 1 is among the samplers that touch() fetched.
    EXPECT_EQ(QQmlEngine::objectOwnership(translator), QQmlEngine::CppOwnership);
    EXPECT_EQ(QQmlEngine::objectOwnership(&h.host().samplers[1]), QQmlEngine::CppOwnership);
}

TEST_F(BridgeThreadTest, TranslatorsMadeOnAWorkerLiveOnTheApplicationThread)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Test/Retyped", makeStringState("x"));
    // Changing the type from string to integer on the worker makes a new translator there. A
    // QObject belongs to the thread that creates it unless it is moved, and this thread ends right
    // afterwards.
    std::thread worker([&] { h.map()->setPropertyValue(p.get(), makeIntegerState(1, 0, 2)); });
    worker.join();
    EXPECT_EQ(p->translator()->thread(), QCoreApplication::instance()->thread());
    QObjProperty* w = h.root()->getProperty("/Test/Retyped");
    EXPECT_EQ(w->translatorType(), 9);
}

} // namespace

#include "BridgeThreadTest.moc"
