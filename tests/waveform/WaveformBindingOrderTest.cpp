// A waveform item handed its script root and its sampler in either order:
// the deck's sampler reaches the view control either way, so the control
// hears whether the track has anchors.
#include "WaveformTestSupport.h"
#include "../qml/QmlTestHarness.h"

#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"
#include "waveform/QmlWaveformWidget.h"
#include "waveform/WaveformSampler.h"
#include "waveform/WaveformViewControl.h"

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QSignalSpy>

namespace {

// The main window as the application makes it, with the real view control.
class WaveformHost : public FakeScriptHost
{
public:
    // The parameter has the same name as the member. Inside the parentheses of the initialiser the
    // name means the parameter, which is moved into the member; the methods below see the member.
    WaveformHost(StateMap* map, vyr::ref_ptr<WaveformViewControl> control)
        : FakeScriptHost(map), control(std::move(control))
    {
    }
    QObject* waveformViewControl() override { return control.get(); }
    // Hands out the control's own samplers, so the sampler a script gets from the root is the very
    // object the control listens to.
    QObject* waveformSampler(int deckIndex) override { return control->getSampler(deckIndex); }

    vyr::ref_ptr<WaveformViewControl> control;
};

} // namespace

TEST(WaveformBindingOrderTest, AnchorsReachTheViewControlWhicheverPropertyIsBoundFirst)
{
    // Everything is built anew in each pass, so a binding made in one order cannot help the other.
    for (const bool rootFirst : {true, false}) {
        SCOPED_TRACE(rootFirst ? "rootObject, then sampler" : "sampler, then rootObject");
        vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
        vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
        vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(map.get()));
        WaveformHost host(map.get(), control);
        ZorletScriptRoot root(map.get(), &host);
        QQuickWindow window;
        auto* item = new QmlWaveformWidget(window.contentItem());
        auto* sampler = qobject_cast<WaveformSampler*>(root.getSampler(1));
        ASSERT_TRUE(sampler);
        if (rootFirst) {
            item->setRootObject(&root);
            item->setSampler(sampler);
        } else {
            item->setSampler(sampler);
            item->setRootObject(&root);
        }

        // The spy starts after both properties are bound, so it records what the loading causes
        // and nothing from the binding itself.
        QSignalSpy hasAnchors(control.get(), &WaveformViewControl::setTrackHasAnchorsChanged);
        sampler->setTrackLength(441000);
        sampler->setSampleRate(44100.0);
        sampler->setPhaseGridData(gridBytes({{1000, 0, 0}, {23050, 1, 1}, {45100, 2, 0}}));
        // One grid makes two calls: false when the old anchors are dropped, then true for the
        // anchor at 23050. Exactly two also means that the item does not pass the same news on a
        // second time.
        ASSERT_EQ(hasAnchors.count(), 2);
        EXPECT_EQ(hasAnchors.at(0), (QList<QVariant>{1, false}));
        EXPECT_EQ(hasAnchors.at(1), (QList<QVariant>{1, true}));
        // Deleted while the root, the sampler and the control still exist. Deleting it also takes
        // it out of the window's content item, so the window does not delete it again.
        delete item;
    }
}

TEST(WaveformBindingOrderTest, ASamplerTellsItsControlWithoutAnyView)
{
    vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(nullptr));
    QSignalSpy hasAnchors(control.get(), &WaveformViewControl::setTrackHasAnchorsChanged);
    for (int deck : {0, 3, 7}) {
        WaveformSampler* sampler = control->getSampler(deck);
        sampler->setTrackLength(441000);
        sampler->setSampleRate(44100.0);
        sampler->setPhaseGridData(gridBytes({{1000, 0, 1}, {23050, 1, 0}}));
        ASSERT_FALSE(hasAnchors.isEmpty());
        // Takes the newest call. Calls from earlier decks may still be in the spy, but the deck
        // number ties this one to the current pass.
        EXPECT_EQ(hasAnchors.takeLast(), (QList<QVariant>{deck, true}));
    }
}
