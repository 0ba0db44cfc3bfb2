#include "library/FolderCall.h"

#include "engine/TrackFolderWork.h"

namespace {

// How often a waiting caller looks at its give-up flag.
constexpr int GiveUpLookMs = 50;

thread_local const std::atomic<bool>* t_giveUp = nullptr;

} // namespace

FolderCallGiveUp::FolderCallGiveUp(const std::atomic<bool>* flag) : m_before(t_giveUp)
{
    t_giveUp = flag;
}

FolderCallGiveUp::~FolderCallGiveUp()
{
    t_giveUp = m_before;
}

bool runFolderCall(const QString& folder, const char* what, std::function<void()> call)
{
    const juce::String key = juce::String::fromUTF8(folder.toUtf8().constData());
    TrackFolderWork::post(key, juce::String::fromUTF8(what), std::move(call));
    const std::atomic<bool>* giveUp = t_giveUp;
    if (!giveUp)
        return TrackFolderWork::waitFor(key);
    while (!TrackFolderWork::waitFor(key, GiveUpLookMs))
        if (giveUp->load(std::memory_order_acquire))
            return false;
    return true;
}
