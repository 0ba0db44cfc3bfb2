#include "engine/FolderLooks.h"

#include "engine/TrackFolderWork.h"

#include <QDebug>
#include <QDir>

#include <atomic>
#include <mutex>

namespace {

// Who hands the answer on: the caller when it came within its wait, else
// the look itself.
enum Phase : int { Waiting, Answered, GivenUp };

struct Look
{
    std::atomic<int> phase{Waiting};
    QVariant answer; // written by the look before its phase moves on
};

} // namespace

struct FolderLooks::State
{
    std::atomic<unsigned> count{0};
    std::mutex lock;
    QString lastPath;
    std::shared_ptr<Look> last;
};

FolderLooks::FolderLooks() : m_state(std::make_shared<State>()) {}

FolderLooks::~FolderLooks() = default;

bool FolderLooks::ask(const QString& path, int waitMs, std::function<QVariant()> look,
                      std::function<void(const QVariant&)> late, QVariant* answer)
{
    const std::shared_ptr<State> state = m_state;
    std::shared_ptr<Look> mine;
    unsigned number = 0;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        // The same path again while its look waits for a silent share (the
        // start sets a path and then tells every observer once more): that
        // look hands its answer on once it comes.
        if (state->last && path == state->lastPath && state->last->phase.load() == GivenUp)
            return false;
        number = ++state->count;
        mine = std::make_shared<Look>();
        state->last = mine;
        state->lastPath = path;
    }
    const juce::String key = juce::String::fromUTF8(path.toUtf8().constData());
    TrackFolderWork::post(key, "looking at it", [state, mine, number, look = std::move(look), late = std::move(late)] {
        mine->answer = look();
        int expected = Waiting;
        if (mine->phase.compare_exchange_strong(expected, Answered))
            return;
        mine->phase.store(Answered);
        if (state->count.load() == number && late)
            late(mine->answer);
    });
    const TrackFolderWork::LookWait waited = TrackFolderWork::waitForLook(key, waitMs);
    if (waited != TrackFolderWork::LookWait::Done) {
        int expected = Waiting;
        if (mine->phase.compare_exchange_strong(expected, GivenUp)) {
            if (waited == TrackFolderWork::LookWait::RanOut)
                qWarning().noquote() << QDir::toNativeSeparators(path) << "did not answer within" << waitMs
                                     << "ms; what it holds is taken once it answers";
            return false;
        }
    }
    if (answer)
        *answer = mine->answer;
    return true;
}
