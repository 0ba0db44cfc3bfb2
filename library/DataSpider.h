#pragma once
// The library's background scanner: one worker thread with a priority queue
// of jobs. It reads the tags of library songs into the database, analyses
// tracks (tempo and waveform, into their analysis files), and adds the audio
// files of disk folders to a library location, one location folder per disk
// folder. Results leave as signals (queued to receivers on other threads);
// the adding progress is shown through three properties of the browser node.
//
//   DataSpider spider(stateMap, mediaFileNamePatterns(), &library);
//   connect(&spider, &DataSpider::finishedQueue, this, &Browser::addingDone);
//   spider.start(5);
//   spider.addFolder(provider, provider->rootFolder(), "/home/dj/Music");
//
// Every job takes its own copy of the songs it is given when it is queued,
// and the signals carry those copies: the caller's records are never
// written by the spider's thread. A song's edit stored through the library
// (IDataStore::updateSongs) after its job was queued wins over the copy:
// a reading leaves the song alone, an analysis stores only its tempo (none
// when the edit changed the BPM) and signals the edited fields.
//
// Threads: the slots, cancelTasks and the destructor belong to any thread
// but the spider's own; jobs and signals run on the spider's thread. The
// destructor cancels the running job (an analysis too) and returns once the
// thread has ended; queued jobs are dropped without signals.

#include "library/FileCountTree.h"
#include "library/SpiderQueue.h"
#include "media/IProgressWatcher.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "state/ZorletThread.h"
#include "state/refcounted.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DatabaseController;
class TagReader;

class DataSpider : public QObject, public ZorletThread, public IProgressWatcher
{
    Q_OBJECT

public:
    // Milliseconds from any fixed start; the progress throttle reads it.
    using Clock = std::function<qint64()>;

    // Result codes of arrivedSong and arrivedZad.
    enum Result { Done = 0, NotOpened = 1, Failed = 2, EmptyPath = 4 };

    // stateMap holds the browser's progress properties (looked up, created
    // when missing) and the analysis preferences; clock defaults to a steady clock.
    DataSpider(vyr::ref_ptr<StateMap> stateMap, const QStringList& nameFilters, DatabaseController* controller,
               QObject* parent = nullptr, Clock clock = Clock());
    ~DataSpider() override;

    // Stops the thread as the destructor does, waiting at most timeoutMs
    // (negative: no limit); false when it is still in a call that has not
    // returned (a share that stopped answering). Such a spider is not
    // deleted: its thread still uses it, and writes nothing more once its
    // call returns.
    bool stopWithin(int timeoutMs);
    // Drops the queued jobs of the type; unless keepRunning, stops the
    // running one of that kind too (1 and 4 at their next song or file, 3 at
    // the next block of audio; 4 also switches the adding progress off).
    void cancelTasks(int type, bool keepRunning);

    // Counts the folders handed to addFolder that are not counted yet; unless
    // now, only when the progress throttle lets it.
    void gatherPendingFolders(bool now = false);
    const FileCountTree& fileCountTree() const { return m_fileCountTree; }
    // Jobs still waiting (not the running one).
    int queuedJobs() const { return m_queue.size(); }

    // The analysis's progress, turned into the two zadProgress signals.
    void begin(float total) override;
    void update(float done) override;
    void end() override;

    // "3:45" for 225000 ms, "01:00:00" from an hour on: the library's length text.
    static QString lengthText(const QString& milliseconds);

    // Brings a library song's tag texts up to date from its file as a tag
    // reading job does, through reader: they are read when the song has no
    // timestamp or was never read, or when its file or its analysis file
    // changed after its timestamp. Returns the song's result code; stale
    // tells whether the texts had to be read (they were when the code is
    // Done). The caller stores what was read.
    static int readSongTags(TagReader& reader, const SongPtr& song, bool* stale);

signals:
    void addingFolder(bool isBeingAdded);
    void arrivedSong(SongPtr song, int result);
    void startedZad(SongPtr song);
    void arrivedZad(SongPtr song, int result);
    void zadProgress(float progress);
    void zadProgress(SongPtr song, float progress);
    void finishedQueue();
    void updateFoldersTree(FolderPtr root);

public slots:
    // Reads the songs' tags again where their files changed. dp's clone
    // travels with the job; priority is a SpiderJob::Priority.
    void getMetaInfo(SongsVector songs, bool forceUpdateModel, IDataProvider* dp = nullptr,
                     int priority = SpiderJob::Normal, bool internal = false);
    void onAddingProgressStarted();
    void onAddingProgressFinished();
    void displayAddingProgress(const QString& path);
    // False for a null song or a path whose analysis is queued already.
    bool createZad(SongPtr song, bool force = false);
    void addFolder(QSharedPointer<IDataProvider> provider, FolderPtr root, QString dirpath, bool recursive = true);

protected:
    void run() override;

private:
    void runReadMetainfo(const ReadMetainfoTask& task);
    void runAddFolders(const AddFolders& task);
    void runZad(const SongData& data);
    static void readTags(TagReader& reader, const SongPtr& song);
    void queueSubfolder(const QSharedPointer<IDataProvider>& provider, const FolderPtr& root, const QString& dirpath,
                        bool recursive);
    bool shouldStop() const;
    // True (and restarts the throttle) when 200 ms passed since the last start.
    bool throttleElapsed();
    void setAddingVisible(bool on);
    void setAddingProgress(float fraction);
    void setAddingInfo(const QString& text);
    void applyJobPriority(int priority);

    FileCountTree m_fileCountTree;
    QStringList m_pendingFolders;
    std::mutex m_pendingFoldersMutex;
    std::atomic<bool> m_abortRequested{false};
    std::atomic<bool> m_zadCancelRequested{false};
    SpiderQueue m_queue;
    std::unique_ptr<TagReader> m_tagReader;
    float m_progressTotal = 0.0f;
    int m_zadResult = Done;
    std::atomic<int> m_runningType{SpiderJob::None};
    SongPtr m_currentSong; // the running analysis's song; spider thread only
    const QStringList m_nameFilters;
    Clock m_clock;
    std::atomic<qint64> m_throttleStart{0};
    vyr::ref_ptr<Property> m_busyProperty;
    vyr::ref_ptr<Property> m_addingProgressVisibleProperty;
    vyr::ref_ptr<Property> m_addingProgressProperty;
    vyr::ref_ptr<Property> m_addingProgressInfoProperty;
    DatabaseController* const m_databaseController;
};
