/*
 * Turns property changes on one deck's effects rack into preset loads and saves, a bypass switch
 * on the deck's mixer channel and the creation of the presets folder. Requests enter through
 * stateChanged, which needs a live channel and then picks the reaction by comparing the changed
 * property with the node's own. Presets are the state map's values below this node's path, written
 * by save and restored by load. While load restores, the shared flag m_loading keeps stateChanged
 * quiet, and load then hands the bypass to the channel itself.
 */
#include "controls/FxRackControl.h"

#include "controls/ControlValues.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "state/StateDeSerializer.h"
#include "state/StateMap.h"
#include "state/StateSerializer.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

using namespace controlvalue;

namespace {

const QString PresetRevision = QStringLiteral("1.0.0");
// Compared with case: "a.efx" is taken, "a.EFX" is not, for loading and saving alike.
const QString PresetEnding = QStringLiteral(".efx");

} // namespace

FxRackControl::FxRackControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "FXRack", map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
    createPropertyFlags(m_load, "Load", makeStringState(""), O | L | F);
    createPropertyFlags(m_save, "Save", makeStringState(""), O | L | F);
    createPropertyFlags(m_bypass, "BypassFX", offOn(), O | L);
    createPropertyFlags(m_clear, "ClearFxRack", makeTriggerActionState(0, 0, "Idle", "Action"), O | F);
    // Stays null without a map; stateChanged has turned away a null property before it compares,
    // so the folder branch cannot match then.
    m_effectsPath = map ? map->property("/Engine/Locations/EffectsPath") : nullptr;
    if (m_effectsPath)
        m_effectsPath->addObserver(this);
}

FxRackControl::~FxRackControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

void FxRackControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p) || isRestoring() || m_loading.load())
        return;
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    // Without a channel no request runs, not even a save or the folder check, and a path in Load
    // or Save stays there untaken.
    MixerChannelWrapper* channel = engine && engine->mixerAlive() ? engine->mixerChannel(m_deck) : nullptr;
    if (!channel)
        return;
    if (p == m_load.get()) {
        const QString name = textOf(m_load);
        if (!name.isEmpty() && name.endsWith(PresetEnding) && QFileInfo(name).isFile()) {
            // The path is already copied, so the request can be emptied first; a reaction to the
            // empty text ends at the isEmpty test instead of loading again.
            setText(m_load, QString());
            load(name);
        }
    } else if (p == m_save.get()) {
        const QString name = textOf(m_save);
        // Unlike a load, the file need not exist yet.
        if (!name.isEmpty() && name.endsWith(PresetEnding)) {
            setText(m_save, QString());
            save(name);
        }
    } else if (p == m_bypass.get()) {
        channel->setEffectsBypass(isOn(m_bypass));
    } else if (p == m_effectsPath.get()) {
        ensureFolder();
    } else if (p == m_clear.get()) {
        // Only the trigger going on counts, not its return to idle. The bypass goes off through
        // its property, so what is shown and the channel stay in step.
        if (isOn(m_clear))
            setOn(m_bypass, false);
    }
}

void FxRackControl::save(const QString& fileName)
{
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(stateMap()));
    if (!writer->write(fileName, {QString::fromUtf8(path()) + '/'}, PresetRevision, nullptr))
        qWarning().noquote() << "FxRackControl: the effects preset" << fileName << "could not be written";
}

void FxRackControl::load(const QString& fileName)
{
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(
        fileName, stateMap(), PresetRevision, QString::fromUtf8(path()) + '/', false, /*attach*/ false));
    // A refused preset ends here, before m_loading is set, and leaves the rack as it was.
    if (!reader->isAccepted())
        return;
    // With no reader attached to the map, each value the reader stores
    // notifies its observers once, at once: the slots and the bypass reach
    // the engine, and nothing else in the map is silenced meanwhile.
    // This node's own leaves are applied once, after the whole rack is in.
    m_loading = true;
    reader->restoreNode(this, true, nullptr);
    m_loading = false;
    if (vyr::ref_ptr<IEngineWrapper> handle = engineWrapper()) {
        EngineWrapper* engine = handle->asEngineWrapper();
        if (MixerChannelWrapper* channel = engine && engine->mixerAlive() ? engine->mixerChannel(m_deck) : nullptr)
            channel->setEffectsBypass(isOn(m_bypass));
    }
}

void FxRackControl::ensureFolder()
{
    const QString folder = textOf(m_effectsPath);
    if (folder.isEmpty() || QDir(folder).exists())
        return;
    // mkpath also creates missing parent folders.
    if (!QDir().mkpath(folder))
        qWarning().noquote() << "FxRackControl: Zorlet was not able to create the folder '" + folder +
                                    "' due to a unknown reason.";
}
