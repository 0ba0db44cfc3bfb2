#pragma once
// Finds songs again whose files are gone. The browser reports the songs of a
// playlist whose files are missing; the user is asked once what to do about
// all of them (ignore, scan the disks, pick each file by hand). A file found
// or picked replaces the missing one in the library database: it gets a row
// and takes over every crate and playlist entry of the old one; fileFound
// then tells the browser to replace the song in its views.
//
//   MissingFilesSearch search(&ui, &library, &patterns, busyProperty, browser);
//   connect(&search, &MissingFilesSearch::fileFound, browser, &Browser::replaceSong);
//   search.reportMissingSongs(missing);
//
// The search object, the questions and the replacement belong to the main
// thread; each automatic search walks the disks on a thread of the search's
// own pool and waits there for the user's answer about each candidate.
// Destroying the search cancels the walks (a waiting one takes it as "No")
// and waits for them a bounded time: a walk still in a folder that stopped
// answering (a share that dropped out) is logged and left to end by itself,
// and what it leaves for the main thread then is never run.

#include "library/MissingFilesUi.h"
#include "media/Song.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class BusyCounterGuard;
class DatabaseController;
class MissingFilesSearch;

// The calls the walks leave for the main thread, shared with the walks,
// which may outlive their search.
struct MissingFilesPosts
{
    std::mutex lock;
    std::vector<std::function<void()>> calls;
    MissingFilesSearch* owner = nullptr; // none once the search ended
};

// Where and how far an automatic search walks.
struct SearchScope
{
    QStringList roots;             // walked in this order, each directory once
    int maxDepth = 64;             // levels below a root
    qint64 maxDirectories = 1000000; // per search, over all roots
};

// The default roots: the home folder, then the mount points of block devices
// ("<source> <mount point>" lines whose source names a device,
// platform::namesLocalDevice), in table order; never
// a pseudo file system (/proc, /sys, /dev, /run themselves or below them,
// except volumes mounted from a device).
QStringList defaultSearchRoots(const QString& home, const std::vector<std::string>& mounts);
// The same for this computer now.
QStringList defaultSearchRoots();

// One automatic search for one song, run once on the search's pool.
class SongAutosearch : public QRunnable
{
public:
    // The answer channel between the walking thread and the main thread.
    struct Exchange
    {
        std::mutex lock;
        std::condition_variable changed;
        bool cancelled = false;
        int question = 0;  // number of the question waited for
        int answered = -1; // number of the last question answered
        bool accepted = false;
    };

    SongAutosearch(MissingFilesSearch* owner, SongPtr song, SearchScope scope, vyr::ref_ptr<Property> busyCounter);
    ~SongAutosearch() override;

    const std::shared_ptr<Exchange>& exchange() const { return m_exchange; }
    void run() override;

    // The walk alone: the first candidate accepted by accept, in walk order;
    // empty when none was or the search was cancelled. Candidates are regular
    // files (no links) named fileName.
    static QString searchFolders(const QString& fileName, const SearchScope& scope,
                                 const std::function<bool(const QString&)>& accept,
                                 const std::function<bool()>& cancelled);

private:
    void walk();
    // Offers the file on the main thread and waits for the answer; false
    // for "No", a cancel, or a box that cannot be shown.
    bool offer(const QString& path);
    bool isCancelled() const;

    MissingFilesSearch* m_owner; // only for the calls it posts
    std::shared_ptr<MissingFilesPosts> m_posts;
    SongPtr m_song;
    SearchScope m_scope;
    QString m_fileName;
    std::unique_ptr<BusyCounterGuard> m_busy;
    std::shared_ptr<Exchange> m_exchange;
    // The pool hands the task to its thread inside Qt, where the thread
    // checker cannot see it: the fields are published through this.
    std::atomic<bool> m_published{false};
};

// One open-file dialog for one song.
class SongManualSearch : public QObject
{
    Q_OBJECT

public:
    SongManualSearch(SongPtr song, const QStringList& nameFilters, QObject* parent = nullptr);

    // Opens the dialog; false when it cannot be shown (the search then ends).
    bool open(MissingFilesUi* ui);
    const SongPtr& song() const { return m_song; }

signals:
    // An existing file was picked.
    void fileFound(const QString& provider, const QString& oldFileName, const QString& newFileName);
    // The dialog answered, whatever the answer; the search deletes itself later.
    void finished();

private:
    void dialogFinished(const QString& fileSelected);

    SongPtr m_song;
    QStringList m_nameFilters;
};

class MissingFilesSearch : public QObject
{
    Q_OBJECT

public:
    // ui, controller and nameFilters are not owned and must outlive the search.
    MissingFilesSearch(MissingFilesUi* ui, DatabaseController* controller, const QStringList* nameFilters,
                       vyr::ref_ptr<Property> busyCounter, QObject* parent = nullptr);
    ~MissingFilesSearch() override;

    // Songs not put before the user yet are asked about (one question for
    // all songs reported until it is answered).
    void reportMissingSongs(const SongsVector& songs);
    void reportMissingSong(SongPtr song);

    // Where automatic searches started from now on walk (by default
    // defaultSearchRoots(), 64 levels, a million directories).
    void setSearchScope(const SearchScope& scope);
    SearchScope searchScope() const;

    // Replaces the song provider + oldPath by the file foundPath in the
    // library; emits fileFound when done. False (nothing changed) on failure.
    bool replaceSong(const QString& provider, const QString& oldPath, const QString& foundPath);

    // Automatic searches still running.
    int activeSearches() const;

    // How long the end waits for the walks.
    static constexpr int EndWaitMs = 2000;
    // How long the main thread waits for a look at a picked file.
    static constexpr int PickedFileWaitMs = 250;

signals:
    void fileFound(const QString& provider, const QString& oldPath, const QString& newPath);
    void cancelAutosearch();

private slots:
    void missingFilesDialogFinished(int choice);
    void onFileFound(const QString& provider, const QString& oldFullPath, const QString& foundFullPath);
    void runPosted();

private:
    friend class SongAutosearch;

    void startAutosearch(const SongPtr& song);
    void queueManualSearch(const SongPtr& song);
    void openNextManualSearch();
    void cancelSearches();
    // From a walking thread: runs call on the main thread, unless the search
    // ended (the call is then kept, unrun, to the end of the process).
    static void post(const std::shared_ptr<MissingFilesPosts>& posts, std::function<void()> call);

    MissingFilesUi* m_ui;
    DatabaseController* m_controller;
    const QStringList* m_nameFilters;
    vyr::ref_ptr<Property> m_busyCounter;

    mutable std::mutex m_mutex; // the pending songs, handled paths, open question, scope, searches
    QList<SongPtr> m_pendingSongs;
    QSet<QString> m_handledPaths;
    bool m_dialogOpen = false;
    SearchScope m_scope;
    bool m_scopeSet = false;
    std::vector<std::weak_ptr<SongAutosearch::Exchange>> m_searches;

    const std::shared_ptr<MissingFilesPosts> m_posts;

    QList<SongPtr> m_manualQueue;
    bool m_manualOpen = false;
    std::unique_ptr<QThreadPool> m_searchPool;
};
