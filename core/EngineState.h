#pragma once
// The engine's side of its folders, its saved state and its constants: the
// look-ups of the location properties "/Engine/Locations/<name>" that the
// location control publishes, the reader of "ZorletEngineState.xml" attached
// while the control layer is built, the writer behind the "SaveState"
// action, and the loading of "/Constants/..." from the constants file with
// the built-in copy as fallback.
//
//   vyr::ref_ptr<StateDeSerializer> reader = attachEngineStateReader(map); // before the controls
//   ... build the controls ...
//   map->setDeSerializer(nullptr); map->notifyAllObservers();
//   if (loadEngineConstants(map) == ConstantsSource::None) qFatal(...);
//
// Free functions over the state map; they run on the thread that builds or
// saves the engine (the main thread), like every other state map user there.

#include "state/Property.h"
#include "state/StateDeSerializer.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QDir>
#include <QString>

#include <atomic>

namespace EngineState {
// The file name of the saved engine state inside the "StatePath" folder.
inline constexpr const char* StateFileName = "ZorletEngineState.xml";
// The revision written into, and expected of, the state file.
inline constexpr const char* StateRevision = "1.0.0";
// The built-in copy of the constants.
inline constexpr const char* BuiltinConstantsFile = ":/Constants/Constants.txt";
} // namespace EngineState

// The text of "/Engine/Locations/<name>". A location that has no translator
// (it was never created with its type) gives the empty text and a warning.
QString getLocationText(StateMap* map, const QString& name);
// A QDir of that text. Mind that a QDir of the empty text is the working
// folder: code that writes uses getLocationText and refuses the empty text.
QDir getLocationDir(StateMap* map, const QString& name);

QDir getStatePath(StateMap* map);
QDir getConstantsPath(StateMap* map);
QDir getMetronomeSamplePath(StateMap* map);
QDir getAssignmentPath(StateMap* map);
QDir getUserAssignmentPath(StateMap* map);
QDir getMIDITranslatorPath(StateMap* map);
QDir getSnapshotPath(StateMap* map);
QDir getLogPath(StateMap* map);

// "ZorletEngineState.xml" in the "StatePath" folder; empty when that location has no text.
QString engineStateFile(StateMap* map);

// Opens the state file and, when it can be read, attaches the reader to the
// map so that properties created without force take their saved values. The
// log names the file that was read (or that none was). The reader is returned
// either way; a detached one supplies nothing.
vyr::ref_ptr<StateDeSerializer> attachEngineStateReader(StateMap* map);

// Writes the whole "/Engine/" subtree to the state file (QSaveFile: a failed
// write leaves the old file and is logged). False when nothing was written.
bool saveEngineState(StateMap* map);

enum class ConstantsSource { File, BuiltIn, None };
// Loads "/Constants/..." from the file that "ConstantsPath" names, else from
// the built-in copy (which needs the resources registered); None when
// neither could be read. The log says which one was loaded.
ConstantsSource loadEngineConstants(StateMap* map);
// loadEngineConstants, ending the program when no constants exist at all:
// the engine cannot run without them.
void loadEngineConstantsOrExit(StateMap* map);

// Saves the engine state whenever the action it observes ("/Engine/SaveState")
// goes to its state 1. Owned by the engine root; stateChanged runs on the
// thread that triggers the action.
class SaveStateAction : public Property::Observer
{
public:
    SaveStateAction(StateMap* map, Property* action);
    ~SaveStateAction() override;
    SaveStateAction(const SaveStateAction&) = delete;
    SaveStateAction& operator=(const SaveStateAction&) = delete;

    void stateChanged(Property* property) override;
    // How many saves the action started (successful or not).
    int saveCount() const noexcept { return m_saves.load(std::memory_order_relaxed); }

private:
    vyr::weak_ref<StateMap> m_map;
    std::atomic<int> m_saves{0};
};
