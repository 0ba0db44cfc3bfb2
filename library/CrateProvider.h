#pragma once
// The crate location "/Crates/": the user's collections of songs, which
// nest. A song added to a crate also belongs to every enclosing crate (the
// root "/Crates/" never holds songs). Removing a sub-crate that holds songs
// asks the user, through the watch, whether its songs stay in the enclosing
// crates.
//
//   auto watch = QSharedPointer<CrateStateWatch>::create();
//   connect(watch.data(), &CrateStateWatch::removeFolderDialogCalled, browser, &Browser::askAboutCrate);
//   CrateProvider crates(watch, &library, browser);   // with a parent: the question's owner
//   ...                                               // the browser answers:
//   QMetaObject::invokeMethod(&crates, "onRemoveFolderDialogFinished", Q_ARG(int, 1));
//
// Threads: as SqlDataProvider. Removals run on pool threads (on clones) and
// wait there for the answer, holding no database engine meanwhile; the
// questions are shared by every crate provider of the process and answered
// one per call, oldest first. The instance built with a Qt parent cancels
// every waiting question when it is destroyed.

#include "library/CrateStateWatch.h"
#include "library/SqlDataProvider.h"

#include <QSharedPointer>

class CrateProvider : public SqlDataProvider
{
    Q_OBJECT

public:
    // Creates the root row "/Crates/" on the first start, finds it later.
    CrateProvider(QSharedPointer<CrateStateWatch> watch, DatabaseController* controller,
                  QObject* parent = nullptr);
    ~CrateProvider() override;

    QString prefix() const override;
    IDataProvider* clone() const override;
    DataProviderStateWatch* stateWatch() const override;

    // Into the current crate and every enclosing crate; nothing while the
    // root is current.
    void addSongs(const SongsVector& songs) override;
    // Null when the crate holds the song already or nothing was stored.
    SongPtr addSong(const QString& path) override;
    // Out of the current crate, its sub-crates, and the enclosing crates
    // that hold the song only through this branch.
    bool removeSongs(const SongsVector& songs) override;
    // Asks first when one of the folders is a sub-crate with songs; false
    // when the question was cancelled (nothing removed) or a crate failed
    // (that crate stays as it was; the others are removed).
    bool removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed) override;

    // Removes the crate and its sub-crates in one transaction. Its songs
    // leave the crate tree; with fromParents they also leave the enclosing
    // crates that hold them only through it. False when a step failed.
    bool removeCrate(const FolderPtr& crate, bool fromParents);
    // The song leaves the crate and the sub-crates that hold it, and with
    // fromParents the enclosing crates that hold it only through this one.
    static bool removeSongFromCrateTree(DatabaseEngine& engine, const FolderPtr& crate, const SongPtr& song,
                                        bool fromParents);
    // Deletes the folder's rows, children first, emptying each.
    static bool deleteFolderTree(DatabaseEngine& engine, const FolderPtr& folder);

    // Answers "cancel" to every removal waiting for the question.
    static void cancelRemoveFolderDialogs();

public slots:
    // The user's answer to the oldest question still open: 1 the songs stay
    // in the enclosing crates, 0 they leave them, anything else cancels.
    void onRemoveFolderDialogFinished(int result);

private:
    // clone's: the original's rows and watch, taken over without the database.
    CrateProvider(const CrateProvider& original, QObject* parent);
    // Relates the songs to the current crate and every enclosing crate
    // below the root; false when the root (or nothing) is current.
    bool relateToCrateTree(DatabaseEngine& engine, const SongsVector& songs);
    // Asks through the watch and waits for this question's answer.
    int askAboutSubCrateSongs();

    const QSharedPointer<CrateStateWatch> m_watch;
    // The browser's instance: its end cancels the questions still open.
    const bool m_ownsQuestions;
};
