#pragma once
// The node "Browser" below "/Engine": the library browser's commands and
// state as properties, so controller assignments, keyboard shortcuts, the
// skin and the browser itself meet on one set of paths (navigation and
// editing actions, the focused pane, analysis and folder-adding progress
// with their cancel switches, the search texts, the saved header and
// splitter layouts, the busy count, the snapshot page switch). The node only
// creates and holds them; the library browser observes them and acts.
//
//   vyr::ref_ptr<BrowserControl> browser(new BrowserControl(engineRoot, map));
//   engineRoot->addChild(browser.get());
//   map->property("/Engine/Browser/MoveToNextItem")->translator<TwoStateTranslator>()->setOn(true);
//
// The engine root builds it on the main thread while the engine state file
// is attached, so the kept leaves (HeaderState, SplitterState,
// LastCurrentLocationItem) take their saved values and every other leaf its
// initial one. It also makes sure "/Engine/Deck%1/Deck/LoadTrackToDeck"
// exists for the four decks before any deck control is built. The leaves
// may be set on any thread; the node does nothing on a change.

#include "core/ZorletNode.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QByteArray>

#include <vector>

class StateMap;

class BrowserControl : public ZorletNode
{
public:
    static constexpr int DeckCount = 4;

    BrowserControl(vyr::INode* parent, StateMap* map);
    ~BrowserControl() override;
    BrowserControl(const BrowserControl&) = delete;
    BrowserControl& operator=(const BrowserControl&) = delete;

    // The leaf below "/Engine/Browser", null for a name the node does not create.
    vyr::ref_ptr<Property> leaf(const QByteArray& name) const;
    // "/Engine/Deck%1/Deck/LoadTrackToDeck" of deck 0 to 3.
    vyr::ref_ptr<Property> loadTrackToDeck(int deck) const { return m_loadTrackToDeck[deck]; }

private:
    void createLeaves(int first, int end);

    std::vector<vyr::ref_ptr<Property>> m_leaves;
    vyr::ref_ptr<Property> m_loadTrackToDeck[DeckCount];
};
