#include "DeckControlRig.h"

#include "controls/ControlValues.h"
#include "controls/FxRackControl.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using decktest::DeckRig;

namespace {

// The rack below a mixer node, with one slot node of the test's own
// standing in for the effect slots (one listed leaf "Mix").
struct RackRig : DeckRig
{
    RackRig()
    {
        mixerNode = new RefcountedStateNode(deckNode.get(), "Mixer", map.get());
        deckNode->addChild(mixerNode.get());
        rack = new FxRackControl(mixerNode.get(), 0, listener.get(), map.get());
        mixerNode->addChild(rack.get());
        slot = new RefcountedStateNode(rack.get(), "FX1", map.get());
        rack->addChild(slot.get());
        slot->createProperty(mix, "Mix", makeNormalizedFloatState(0.5f, 0.5f, 0, 1, 0, "%.2f", 0), false, false, true);
        map->notifyAllObservers();
        log.take();
    }
    ~RackRig()
    {
        rack->removeChild(slot.get());
        mixerNode->removeChild(rack.get());
        deckNode->removeChild(mixerNode.get());
    }
    vyr::ref_ptr<Property> leaf(const char* name) const
    {
        return map->property(QByteArray("/Engine/Deck1/Mixer/FXRack/") + name);
    }
    void write(const char* name, const QString& text) { leaf(name)->translator<StringTranslator>()->setString(text); }
    QString text(const char* name) const { return leaf(name)->translator<StringTranslator>()->string(); }
    float mixValue() const { return ExternalControllerTranslator::of(mix->translator().get())->value(); }
    void setMix(float v) { ExternalControllerTranslator::of(mix->translator().get())->setValue(v, 0, 0); }

    vyr::ref_ptr<RefcountedStateNode> mixerNode, slot;
    vyr::ref_ptr<FxRackControl> rack;
    vyr::ref_ptr<Property> mix;
    QTemporaryDir dir;
};

// Counts the value changes of a property (not its display-flag changes),
// as a slot node that follows the control-node pattern hears them.
struct ValueChanges : Property::Observer
{
    explicit ValueChanges(const vyr::ref_ptr<Property>& p) : property(p)
    {
        p->addObserver(this);
        count = 0;
    }
    ~ValueChanges() override { stopObserving(); }
    void stateChanged(Property* p) override
    {
        if (!controlvalue::isPresentationChange(p))
            ++count;
    }
    vyr::ref_ptr<Property> property;
    std::atomic<int> count{0};
};

QString readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(FxRackControlTest, SaveWritesTheRackRootedAtItsPathWithEmptyLoadAndSave)
{
    RackRig r;
    const QString file = r.dir.filePath("x.efx");
    r.write("Save", file);
    EXPECT_EQ(r.text("Save"), "");
    const QString xml = readAll(file);
    ASSERT_FALSE(xml.isEmpty());
    EXPECT_TRUE(xml.contains("<StateXML rev=\"1.0.0\">"));
    EXPECT_TRUE(xml.contains("<subset name=\"FXRack\""));   // the one root: the rack's path
    EXPECT_TRUE(xml.contains("<node name=\"FX1\""));
    // Empty texts: one zero byte each.
    EXPECT_TRUE(xml.contains("<state name=\"Load\" type=\"7\" size=\"1\"><![CDATA[AA==]]>"));
    EXPECT_TRUE(xml.contains("<state name=\"Save\" type=\"7\" size=\"1\"><![CDATA[AA==]]>"));
}

TEST(FxRackControlTest, OnlyTheLowerCaseEndingIsAPreset)
{
    RackRig r;
    const QString file = r.dir.filePath("x.EFX");
    r.write("Save", file);
    EXPECT_EQ(r.text("Save"), file);
    EXPECT_FALSE(QFile::exists(file));
    r.write("Load", r.dir.filePath("missing.efx"));
    EXPECT_EQ(r.text("Load"), r.dir.filePath("missing.efx"));
}

TEST(FxRackControlTest, ClearTurnsTheBypassOff)
{
    RackRig r;
    DeckRig::setOn(r.leaf("BypassFX"), true);
    EXPECT_EQ(r.log.take(), (std::vector<std::string>{"setEffectsBypass(1)"}));
    DeckRig::setOn(r.leaf("ClearFxRack"), true);
    EXPECT_FALSE(DeckRig::isOn(r.leaf("BypassFX")));
    EXPECT_EQ(r.log.take(), (std::vector<std::string>{"setEffectsBypass(0)"}));
}

TEST(FxRackControlTest, LoadRestoresTheRackAndTheEngineFollows)
{
    RackRig r;
    DeckRig::setOn(r.leaf("BypassFX"), true);
    r.setMix(0.8f);
    const QString file = r.dir.filePath("set.efx");
    r.write("Save", file);
    DeckRig::setOn(r.leaf("BypassFX"), false);
    r.setMix(0.1f);
    r.log.take();
    ValueChanges mixHeard(r.mix);

    r.write("Load", file);
    EXPECT_EQ(r.text("Load"), "");
    EXPECT_TRUE(DeckRig::isOn(r.leaf("BypassFX")));
    EXPECT_NEAR(r.mixValue(), 0.8f, 1e-6);
    // Heard at once (the reader's reset of the restored translator may
    // announce the same value a second time).
    EXPECT_GE(mixHeard.count.load(), 1);
    EXPECT_EQ(r.log.count("setEffectsBypass(1)"), 1);
    // The map was never silenced: no reader was attached to it.
    EXPECT_FALSE(r.map->hasDeSerializer());
}
