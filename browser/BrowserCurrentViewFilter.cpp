/*
 * Judges a value only at the Set stage and passes the others; at Set, an index outside 0 to 4 is
 * refused, and index 2 as well while the row count is zero or no counter was given.
 */
#include "browser/BrowserCurrentViewFilter.h"

#include "state/StateTypes.h"
#include "translators/StringListTranslator.h"

namespace {
const int FileListView = 2;
const int LastView = 4; // "Filter"
} // namespace

BrowserCurrentViewFilter::BrowserCurrentViewFilter(std::shared_ptr<const std::atomic<int>> fileListRows)
    : m_fileListRows(std::move(fileListRows))
{
}

bool BrowserCurrentViewFilter::filter(int32_t stage, const State& value)
{
    if (stage != FilterStage::Set)
        return true;
    const int view = stringListCurrentIndex(value);
    if (view < 0 || view > LastView)
        return false;
    if (view == FileListView && (!m_fileListRows || m_fileListRows->load(std::memory_order_acquire) == 0))
        return false;
    return true;
}
