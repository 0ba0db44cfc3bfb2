#pragma once
// The filter on "/Engine/Browser/CurrentView": refuses a view outside the
// list ("No Focus", "Location", "FileList", "Search", "Filter") and refuses
// to give the focus to an empty file list.
//
//   PublishedRowCount songRows(&songTable);
//   vyr::ref_ptr<BrowserCurrentViewFilter> f(new BrowserCurrentViewFilter(songRows.counter()));
//   currentView->addFilter(f.get());
//
// Runs on whatever thread sets the property (a controller's MIDI worker too),
// so it reads only the row count the file list publishes, never the model.

#include "state/Property.h"

#include <atomic>
#include <memory>

class BrowserCurrentViewFilter : public Property::Filter
{
public:
    explicit BrowserCurrentViewFilter(std::shared_ptr<const std::atomic<int>> fileListRows);

    bool filter(int32_t stage, const State& value) override;

private:
    const std::shared_ptr<const std::atomic<int>> m_fileListRows;
};
