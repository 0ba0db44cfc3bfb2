#include "library/FolderCall.h"

#include "engine/TrackFolderWork.h"
#include "platform/NativePath.h"

#include <QFileInfo>
#include <QHash>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// How often a waiting caller looks at its give-up flag.
constexpr int GiveUpLookMs = 50;

thread_local const std::atomic<bool>* t_giveUp = nullptr;

juce::String folderKey(const QString& folder)
{
    return juce::String::fromUTF8(folder.toUtf8().constData());
}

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
    const juce::String key = folderKey(folder);
    TrackFolderWork::post(key, juce::String::fromUTF8(what), std::move(call));
    const std::atomic<bool>* giveUp = t_giveUp;
    if (!giveUp)
        return TrackFolderWork::waitFor(key);
    while (!TrackFolderWork::waitFor(key, GiveUpLookMs))
        if (giveUp->load(std::memory_order_acquire))
            return false;
    return true;
}

bool runFolderCallWithin(const QString& folder, const char* what, std::function<void()> call, int waitMs)
{
    const juce::String key = folderKey(folder);
    TrackFolderWork::post(key, juce::String::fromUTF8(what), std::move(call));
    return TrackFolderWork::waitFor(key, std::max(0, waitMs));
}

std::vector<FileLook> lookAtFiles(const QStringList& paths, int waitMs, const char* what)
{
    // Shared with the looks, which may end long after the caller gave up on them.
    const auto seen = std::make_shared<std::vector<std::atomic<FileLook>>>(size_t(paths.size()));
    QHash<QString, QVector<int>> byFolder;
    QStringList folders;
    for (int i = 0; i < paths.size(); ++i) {
        const QString folder = QFileInfo(paths.at(i)).path();
        if (!byFolder.contains(folder))
            folders << folder;
        byFolder[folder] << i;
    }
    for (const QString& folder : qAsConst(folders)) {
        QStringList files;
        const QVector<int> indexes = byFolder.value(folder);
        for (int i : indexes)
            files << paths.at(i);
        TrackFolderWork::post(folderKey(folder), juce::String::fromUTF8(what), [seen, files, indexes] {
            for (int n = 0; n < files.size(); ++n)
                (*seen)[size_t(indexes.at(n))].store(
                    !files.at(n).isEmpty() && vyr::platform::nativeExists(files.at(n)) ? FileLook::There
                                                                                      : FileLook::Missing);
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (const QString& folder : qAsConst(folders)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        TrackFolderWork::waitFor(folderKey(folder), std::max(0, int(left.count())));
    }
    std::vector<FileLook> looks(size_t(paths.size()));
    for (size_t i = 0; i < looks.size(); ++i)
        looks[i] = (*seen)[i].load();
    return looks;
}
