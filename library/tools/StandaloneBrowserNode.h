#pragma once
// A state map holding "/Engine" with only the browser node below it, for the
// tools and tests that run the library's parts outside the application: the
// scanners and the browser report through the same leaves, made the same
// way, as in the program.
//
//   StandaloneBrowserNode node;
//   DataSpider spider(node.map, mediaFileNamePatterns(), &library);
//   node.leaf("BrowserAddingProgressInfo")->addObserver(printer);
//
// A caller above the controllers may pass the application's translator
// factory, so that its map also holds the assignment types.

#include "controls/global/BrowserControl.h"
#include "state/RefcountedStateNode.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"

#include <utility>

class StandaloneBrowserNode
{
public:
    StandaloneBrowserNode() : StandaloneBrowserNode(vyr::ref_ptr<TranslatorFactory>(new TranslatorFactory)) {}
    explicit StandaloneBrowserNode(vyr::ref_ptr<TranslatorFactory> translators)
        : factory(std::move(translators)), browser(new BrowserControl(root.get(), map.get()))
    {
        root->addChild(browser.get());
    }
    ~StandaloneBrowserNode() { root->removeChild(browser.get()); }
    StandaloneBrowserNode(const StandaloneBrowserNode&) = delete;
    StandaloneBrowserNode& operator=(const StandaloneBrowserNode&) = delete;

    vyr::ref_ptr<Property> leaf(const char* name) const { return browser->leaf(name); }

    vyr::ref_ptr<TranslatorFactory> factory;
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    vyr::ref_ptr<BrowserControl> browser;
};
