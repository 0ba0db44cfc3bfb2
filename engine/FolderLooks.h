#pragma once
// Looks at a path that may lie on a share that stopped answering (is the
// music folder there, which library file does a folder hold), for a thread
// that must not stay in the kernel with it: the look runs on the path's own
// thread (TrackFolderWork) and the caller waits for it a short while. An
// answer that comes later is handed on then, unless a newer look was asked
// meanwhile; the same path asked again while its look still waits is not
// waited for twice, nor by any other look (TrackFolderWork::waitForLook).
//
//   FolderLooks m_looks;                                 // one per value the looks decide
//   QVariant found;
//   if (m_looks.ask(path, 250, [path] { return QVariant(QFileInfo(path).isDir()); },
//                   [weak](const QVariant& late) { ... }, &found))
//       use(found);                                      // answered within the wait
//
// ask may be called on any thread but the audio thread; late runs on the
// path's own thread and may run after the owner went (capture weakly).

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class FolderLooks
{
public:
    FolderLooks();
    ~FolderLooks();
    FolderLooks(const FolderLooks&) = delete;
    FolderLooks& operator=(const FolderLooks&) = delete;

    // Asks look of path and waits at most waitMs. True with *answer set when
    // it answered by then; false when it did not (the log says so): late
    // then gets the answer once it comes, if this is still the latest look.
    bool ask(const QString& path, int waitMs, std::function<QVariant()> look,
             std::function<void(const QVariant&)> late, QVariant* answer);

private:
    struct State;
    const std::shared_ptr<State> m_state;
};
