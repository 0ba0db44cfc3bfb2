/*
 * Builds the library browser's property leaves from one constant table and hands them out by name.
 * The constructor walks the table in two passes and, between them, fetches each deck's load
 * property from the state map and observes it. A leaf is stored at the index of its table row, so
 * the lookup by name can search the table and return the slot with the same index. The order of
 * the rows therefore fixes both the order of creation and the storage.
 */
#include "controls/global/BrowserControl.h"

#include "state/StateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ByteArrayTranslator.h"
#include "translators/DeltaActionTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <limits>

namespace {

constexpr int O = StateNode::Observe;
constexpr int F = StateNode::Force;
constexpr int L = StateNode::List;

State progress()
{
    return makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 100.0f, -1.0f, "%.0f %%", 0);
}

State offOn()
{
    return makeTwoStateState(0, 0, "Off", "On");
}

State action()
{
    return makeTriggerActionState(0, 0, "", "");
}

State text()
{
    return makeStringState("");
}

struct LeafSpec
{
    const char* name;
    int flags;
    // A function rather than a ready State, so each value is built only when createLeaves reaches
    // its row. Lambdas in the table must capture nothing to convert to this pointer.
    State (*initial)();
};

// The leaves in creation order. Forced leaves start from their initial value
// at every start; the others (the saved layouts and the last location) keep
// what the engine state file holds. Listed leaves are saved with the engine
// state; the node observes those marked O, without reacting.
const LeafSpec Leaves[] = {
    {"BrowserAnalyzeProgress", F, progress},
    {"BrowserAnalyzeProgressInfo", F, text},
    {"BrowserAnalyzeCancel", O | F | L, offOn},
    {"BrowserAddingProgress", F, progress},
    {"BrowserAddingProgressInfo", F, text},
    {"BrowserAddingProgressVisible", O | F | L, offOn},
    {"BrowserAddingCancel", O | F | L, offOn},
    {"CurrentView", O | F | L,
     [] { return makeStringListState(1, 1, {"No Focus", "Location", "FileList", "Search", "Filter"}); }},
    {"MoveToPreviousItem", O | F | L, action},
    {"MoveToNextItem", O | F | L, action},
    {"CurrentItemShift", O | F | L, makeDeltaActionState},
    {"Enter", O | F | L, action},
    {"SelectAll", O | F | L, action},
    {"JumpToCrates", O | F | L, action},
    {"JumpToPlaylists", O | F | L, action},
    {"JumpToDatabase", O | F | L, action},
    {"JumpToFiles", O | F | L, action},
    {"AddItemToCurrentCrate", O | F | L, action},
    {"AddItemToCurrentPlaylist", O | F | L, action},
    {"TrackPreview", O | F | L, action},
    {"Create", O | F | L, action},
    {"CreateCrate", O | F | L, action},
    {"CreatePlaylist", O | F | L, action},
    {"Rename", O | F | L, action},
    {"Delete", O | F | L, action},
    {"AnalyseSong", O | F | L, action},
    {"RefreshFileListView", O | F | L, action},
    {"SwitchToSnapshots", O | F | L, action},
    // The decks' LoadTrackToDeck are looked up here.
    {"SnapshotsPageVisible", O | F | L, offOn},
    {"TrackPreviewState", O | F | L, offOn},
    {"HeaderState", O | L, makeByteArrayState},
    {"SplitterState", O | L, makeByteArrayState},
    {"LastCurrentLocationItem", O | L, text},
    {"ResetSearch", O | F | L, [] { return makeTwoStateState(0, 0, "Off", "ResetSearch"); }},
    {"SearchTerm", F, text},
    {"IgnoreTerm", F, text},
    {"Busy", F,
     [] { return makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()); }},
};
constexpr int LeafCount = int(sizeof(Leaves) / sizeof(Leaves[0]));
// Row where the first pass stops, counted from 0: rows 0 to 27 are created before the deck
// lookups, 28 and up after them. Adding or removing a row above it means changing this number too.
constexpr int SnapshotsPageVisibleIndex = 28;

} // namespace

BrowserControl::BrowserControl(vyr::INode* parent, StateMap* map) : ZorletNode(parent, "Browser", map)
{
    // Checks the hand-kept index against the table, in builds with assertions enabled only.
    Q_ASSERT(qstrcmp(Leaves[SnapshotsPageVisibleIndex].name, "SnapshotsPageVisible") == 0);
    // The slots must exist before the first pass, since createLeaves writes to them by index.
    m_leaves.resize(LeafCount);
    createLeaves(0, SnapshotsPageVisibleIndex);
    // The browser loads into the decks through these; they must exist
    // (without a value) before the deck controls give them theirs.
    for (int d = 0; d < DeckCount; ++d) {
        // Without a map the deck entries stay null, and loadTrackToDeck then returns null.
        if (!map)
            break;
        // Decks count from 0 here but from 1 in the paths: d = 0 gives
        // "/Engine/Deck1/Deck/LoadTrackToDeck".
        m_loadTrackToDeck[d] = map->property("/Engine/Deck" + QByteArray::number(d + 1) + "/Deck/LoadTrackToDeck");
        if (m_loadTrackToDeck[d])
            m_loadTrackToDeck[d]->addObserver(this);
    }
    createLeaves(SnapshotsPageVisibleIndex, LeafCount);
}

BrowserControl::~BrowserControl()
{
    // Runs while the leaves and deck properties are still held, as members are destroyed only
    // after this body.
    stopObserving();
}

void BrowserControl::createLeaves(int first, int end)
{
    // The range excludes end, so the two passes meet at the split row without creating it twice.
    for (int i = first; i < end; ++i)
        createPropertyFlags(m_leaves[i], Leaves[i].name, Leaves[i].initial(), Leaves[i].flags);
}

vyr::ref_ptr<Property> BrowserControl::leaf(const QByteArray& name) const
{
    for (int i = 0; i < LeafCount; ++i) {
        if (name == Leaves[i].name)
            return m_leaves[i];
    }
    return nullptr;
}
