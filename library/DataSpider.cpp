#include "library/DataSpider.h"

#include "library/BusyCounterGuard.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/IDataStore.h"
#include "library/LibraryMetaTypes.h"
#include "media/TagReader.h"
#include "platform/NativePath.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

constexpr qint64 kThrottleMs = 200;

void registerSpiderMetaTypes()
{
    static const bool registered = [] {
        registerLibraryMetaTypes();
        qRegisterMetaType<SongData>("SongData");
        qRegisterMetaType<AddFolders>("AddFolders");
        qRegisterMetaType<ReadMetainfoTask>("ReadMetainfoTask");
        return true;
    }();
    (void)registered;
}

// The spider's own record of a caller's song: same file, row and texts.
SongPtr ownCopy(const SongPtr& song)
{
    if (!song)
        return SongPtr();
    SongPtr copy = song->tagsCopy();
    copy->setId(song->id());
    copy->setTimestamp(song->timestamp());
    copy->setAvailable(song->isAvailable());
    return copy;
}

// The folder as one spelling: absolute, cleaned, no trailing "/" (but "/").
QString cleanFolderPath(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

int threadLevelFor(int priority)
{
    // An idle-class thread can starve while it holds the database, and every
    // other thread that needs the library then waits; none takes the
    // real-time class either.
    switch (priority) {
    case SpiderJob::Lowest:
    case SpiderJob::Low: return 1;
    case SpiderJob::Normal: return 6;
    case SpiderJob::Highest: return 9;
    default: return -1;
    }
}

} // namespace

DataSpider::DataSpider(vyr::ref_ptr<StateMap> stateMap, const QStringList& nameFilters,
                       DatabaseController* controller, QObject* parent, Clock clock)
    : QObject(parent)
    , ZorletThread(threadLevelFor(SpiderJob::Low), -1)
    , m_fileCountTree(nameFilters)
    , m_tagReader(std::make_unique<TagReader>(stateMap, nameFilters))
    , m_nameFilters(nameFilters)
    , m_clock(std::move(clock))
    , m_databaseController(controller)
{
    registerSpiderMetaTypes();
    if (!m_clock)
        m_clock = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    m_throttleStart.store(m_clock());
    if (stateMap) {
        m_busyProperty = stateMap->property("/Engine/Browser/Busy");
        m_addingProgressVisibleProperty = stateMap->property("/Engine/Browser/BrowserAddingProgressVisible");
        m_addingProgressProperty = stateMap->property("/Engine/Browser/BrowserAddingProgress");
        m_addingProgressInfoProperty = stateMap->property("/Engine/Browser/BrowserAddingProgressInfo");
    }
}

DataSpider::~DataSpider()
{
    stopWithin(-1);
}

bool DataSpider::stopWithin(int timeoutMs)
{
    m_abortRequested.store(true);
    m_zadCancelRequested.store(true);
    stop(0);
    m_tagReader->cancelAnalysis();
    m_queue.clearAndWake();
    return stop(timeoutMs);
}

QString DataSpider::lengthText(const QString& milliseconds)
{
    bool ok = false;
    qint64 ms = milliseconds.toLongLong(&ok, 10);
    if (!ok || ms < 0)
        ms = 0;
    const qint64 seconds = ms / 1000;
    const QLatin1Char zero('0');
    if (ms <= 3599000)
        return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, zero)
        .arg(seconds / 60 % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

// ------------------------------------------------------------------ queueing

void DataSpider::getMetaInfo(SongsVector songs, bool forceUpdateModel, IDataProvider* dp, int priority,
                             bool internal)
{
    if (songs.isEmpty())
        return;
    ReadMetainfoTask task;
    // Before the copies: an edit stored from here on is newer than whatever
    // this job will read.
    if (m_databaseController)
        task.window = std::make_shared<const TagReadingWindow>(*m_databaseController);
    for (const SongPtr& song : songs)
        task.songs << ownCopy(song);
    task.forceUpdateModel = forceUpdateModel;
    if (dp != nullptr)
        task.dp.reset(dp->clone());
    m_queue.push(SpiderJob{internal ? SpiderJob::ReadMetainfoInternal : SpiderJob::ReadMetainfo, priority,
                           QVariant::fromValue(task)});
}

bool DataSpider::createZad(SongPtr song, bool force)
{
    if (!song)
        return false;
    SongData data;
    // Before the copy, as for a reading: the analysis takes the song's
    // fields from here, and an edit stored later must outlive its write.
    if (m_databaseController)
        data.window = std::make_shared<const TagReadingWindow>(*m_databaseController);
    data.song = ownCopy(song);
    data.force = force;
    return m_queue.push(SpiderJob{SpiderJob::CreateZad, SpiderJob::Low, QVariant::fromValue(data)});
}

void DataSpider::addFolder(QSharedPointer<IDataProvider> provider, FolderPtr root, QString dirpath, bool recursive)
{
    const QString folder = cleanFolderPath(dirpath);
    m_fileCountTree.resetCancelled();
    if (!m_fileCountTree.contains(folder)) {
        std::lock_guard<std::mutex> hold(m_pendingFoldersMutex);
        m_pendingFolders << folder;
    }
    queueSubfolder(provider, root, folder, recursive);
}

void DataSpider::queueSubfolder(const QSharedPointer<IDataProvider>& provider, const FolderPtr& root,
                                const QString& dirpath, bool recursive)
{
    AddFolders task;
    task.dirpath = dirpath;
    task.root = root;
    task.provider = provider;
    task.recursive = recursive;
    m_queue.push(SpiderJob{SpiderJob::AddFolder, SpiderJob::Low, QVariant::fromValue(task)});
}

void DataSpider::cancelTasks(int type, bool keepRunning)
{
    // Under the queue's lock: the job either is still queued and goes, or
    // was taken before and sees the flag.
    m_queue.removeType(type, [&] {
        if (keepRunning || m_runningType.load() != type)
            return;
        if (type == SpiderJob::ReadMetainfo || type == SpiderJob::AddFolder)
            m_abortRequested.store(true);
        else if (type == SpiderJob::CreateZad)
            m_zadCancelRequested.store(true);
    });
    if (keepRunning)
        return;
    if (type == SpiderJob::CreateZad && m_runningType.load() == SpiderJob::CreateZad)
        m_tagReader->cancelAnalysis();
    else if (type == SpiderJob::AddFolder)
        onAddingProgressFinished();
}

// ------------------------------------------------------------------ the thread

bool DataSpider::shouldStop() const
{
    return m_abortRequested.load() || stopRequested();
}

void DataSpider::applyJobPriority(int priority)
{
    const int level = threadLevelFor(priority);
    if (level >= 0 && level != this->priority())
        setPriority(level);
}

void DataSpider::run()
{
    m_zadResult = Done;
    while (!stopRequested()) {
        const SpiderJob job = m_queue.pop([this](const SpiderJob& taken) {
            m_runningType.store(taken.type);
            m_abortRequested.store(false);
            m_zadCancelRequested.store(false);
        });
        if (job.type == SpiderJob::None || stopRequested())
            continue;
        if (job.type == SpiderJob::AddFolder)
            onAddingProgressStarted();
        applyJobPriority(job.priority);

        switch (job.type) {
        case SpiderJob::ReadMetainfo:
        case SpiderJob::ReadMetainfoInternal: {
            BusyCounterGuard busy(m_busyProperty);
            runReadMetainfo(job.payload.value<ReadMetainfoTask>());
            break;
        }
        case SpiderJob::CreateZad: runZad(job.payload.value<SongData>()); break;
        case SpiderJob::AddFolder: runAddFolders(job.payload.value<AddFolders>()); break;
        default: qDebug() << "Unknown task type in DataSpider. Type is: " << job.type; break;
        }
        m_runningType.store(SpiderJob::None);

        if (m_queue.isEmpty() && !stopRequested()) {
            if (job.type == SpiderJob::AddFolder || job.type == SpiderJob::ReadMetainfoInternal)
                onAddingProgressFinished();
            emit finishedQueue();
        }
        m_zadResult = Done;
    }
}

// ------------------------------------------------------------------ tags

void DataSpider::readTags(TagReader& reader, const SongPtr& song)
{
    song->setBpm(reader.getField(4));
    song->setTitle(reader.getField(1));
    song->setArtist(reader.getField(0));
    song->setAlbum(reader.getField(2));
    song->setYear(reader.getField(13));
    song->setTrack(reader.getField(3));
    song->setGenre(reader.getField(6));
    song->setType(reader.getField(11));
    song->setLabel(reader.getField(14));
    song->setCustom1(reader.getField(8));
    song->setCustom2(reader.getField(9));
    song->setCustom3(reader.getField(10));
    song->setLength(lengthText(reader.getField(7)));
    song->setBitrate(reader.getField(12));
    song->setKey(reader.getField(5));
    song->setRead(true);
}

int DataSpider::readSongTags(TagReader& reader, const SongPtr& song, bool* stale)
{
    if (stale)
        *stale = false;
    const QString path = song->path();
    if (path.isEmpty())
        return EmptyPath;
    const QDateTime modified = vyr::platform::nativeLastModified(path);
    if (!modified.isValid())
        return NotOpened;
    const QDateTime stamp = song->timestamp();
    // Not told from its texts: a deck's length or tempo may fill a record
    // whose file was never read.
    bool needsReading = !stamp.isValid() || stamp < modified || !song->isRead();
    if (!needsReading) {
        const QFileInfo analysis(songZadPath(path));
        needsReading = analysis.exists() && analysis.lastModified() > stamp;
    }
    if (!needsReading)
        return Done;
    if (stale)
        *stale = true;
    const bool opened = reader.open(path, false, false);
    if (opened)
        readTags(reader, song);
    reader.close();
    return opened ? Done : NotOpened;
}

void DataSpider::runReadMetainfo(const ReadMetainfoTask& task)
{
    SongsVector changed;
    SongsVector unchanged;
    for (const SongPtr& song : task.songs) {
        // A cancelled job writes nothing, not even for the songs reported.
        if (shouldStop())
            return;
        if (!song)
            continue;
        bool stale = false;
        const int code = readSongTags(*m_tagReader, song, &stale);
        if (stale) {
            if (code == Done)
                changed << song;
            emit arrivedSong(song, code);
            continue;
        }
        unchanged << song;
        if (code != Done || task.forceUpdateModel)
            emit arrivedSong(song, code);
    }

    // Stopped while the last file was read: the end may not wait for this
    // thread, and the library may be gone.
    if (!m_databaseController || shouldStop())
        return;
    const QSharedPointer<DatabaseEngine> engine = m_databaseController->createEngine();
    if (!engine)
        return;
    engine->updateReadSongs(changed, task.window ? task.window->mark() : 0);
    engine->setSongsTimestamp(unchanged, false);
    if (!engine->hasFailed())
        engine->commit();
}

// ------------------------------------------------------------------ adding

void DataSpider::runAddFolders(const AddFolders& task)
{
    // A folder must be counted before its files are: a count the throttle
    // put off would miss the files added meanwhile, and the progress would
    // never reach its end.
    gatherPendingFolders(!m_fileCountTree.contains(task.dirpath));
    if (shouldStop())
        return;
    IDataStore* store = dynamic_cast<IDataStore*>(task.provider.data());
    if (store == nullptr || !task.root)
        return;
    emit addingFolder(true);

    const QString& rootPath = task.root->path();
    const QString prefix = rootPath.left(rootPath.indexOf(QLatin1Char('/'), 1) + 1);
    const QString& dirpath = task.dirpath;
    const QStringList files = FileCountTree::listAudioFiles(dirpath, m_nameFilters);
    if (shouldStop())
        return;

    if (!files.isEmpty()) {
        if (!task.provider->cd(task.root))
            return;
        const FolderPtr newFolder = store->addFolder(prefix + dirpath);
        emit updateFoldersTree(newFolder);
        if (!newFolder || !task.provider->cd(newFolder)) {
            const FolderPtr current = task.provider->currentFolder();
            qDebug().noquote() << "Note: Can't create or change folder for provider type="
                               << '"' + task.provider->prefix() + '"' << "provider pwd="
                               << '"' + (current ? current->path() : QString()) + '"'
                               << "path to folder that need to add: " << '"' + dirpath + '"';
            m_fileCountTree.completeFolder(dirpath);
            displayAddingProgress(dirpath);
            return;
        }
        displayAddingProgress(dirpath);
        SongsVector songs;
        if (!m_fileCountTree.isFolderDone(dirpath)) {
            for (const QString& file : files) {
                // Stopped: nothing of this folder is stored, so it stays
                // whole or empty.
                if (shouldStop())
                    return;
                gatherPendingFolders();
                SongPtr song(new Song(QStringLiteral("/FileSystem/"), file));
                if (m_tagReader->open(song->path(), false, false))
                    readTags(*m_tagReader, song);
                m_tagReader->close();
                songs << song;
                m_fileCountTree.incrementFileCount(dirpath);
                displayAddingProgress(song->path());
            }
        }
        displayAddingProgress(dirpath);
        // Stopped while the last file was read (the end gave up on a file
        // whose share stopped answering): the end no longer waits for this
        // thread, so nothing is stored once the read returns; the library
        // may be going.
        if (shouldStop())
            return;
        store->addSongs(songs);
    }

    if (!task.recursive)
        return;
    for (const QString& subfolder : FileCountTree::listSubfolders(dirpath)) {
        if (shouldStop())
            return;
        queueSubfolder(task.provider, task.root, subfolder, true);
    }
    emit addingFolder(false);
}

// ------------------------------------------------------------------ analysis

void DataSpider::runZad(const SongData& data)
{
    const SongPtr& song = data.song;
    if (!song || song->path().isEmpty())
        return;
    emit startedZad(song);
    if (!songNeedsAnalysis(song, data.force)) {
        emit arrivedZad(song, m_zadResult);
        return;
    }
    if (!m_tagReader->open(song->path(), true, false)) {
        m_zadResult = NotOpened;
        emit arrivedZad(song, m_zadResult);
        return;
    }
    m_currentSong = song;
    const bool analysed = !m_zadCancelRequested.load() && !stopRequested() && m_tagReader->buildZad(this);
    m_currentSong.reset();
    if (analysed)
        song->setBpm(m_tagReader->getField(4));
    else
        m_zadResult = Failed;
    m_tagReader->close();

    // A failed or cancelled analysis leaves the row alone: a new timestamp
    // would hide a changed file from the next tag reading. Nor does one
    // that the end gave up on while its files did not answer: the library
    // may be going. (The files change only after the analysis's last look
    // at the cancel, so one cancelled or given up leaves them as they were;
    // one whose files were being replaced when the end gave up is the one
    // case left where they run ahead of the row.)
    if (analysed && m_databaseController && !stopRequested()) {
        if (const QSharedPointer<DatabaseEngine> engine = m_databaseController->createEngine()) {
            const bool tookEdit = engine->updateAnalysedSong(song, data.window ? data.window->mark() : 0);
            if (!engine->hasFailed())
                engine->commit();
            // The analysis file got the tags as they were when the track was
            // opened, over the edit written there meanwhile; the edited
            // fields go back. Still under the engine, so no later edit's row
            // is older than what is written here.
            if (tookEdit)
                writeSongToPeakFile(song);
        }
    }
    emit arrivedZad(song, m_zadResult);
}

void DataSpider::begin(float total)
{
    if (m_zadCancelRequested.load() || stopRequested())
        m_tagReader->cancelAnalysis();
    if (m_currentSong)
        emit zadProgress(m_currentSong, 0.0f);
    m_progressTotal = total;
    emit zadProgress(0.0f);
}

void DataSpider::update(float done)
{
    // A cancel that came before the analysis reset its flag is passed on here.
    if (m_zadCancelRequested.load() || stopRequested())
        m_tagReader->cancelAnalysis();
    const float fraction = m_progressTotal > 0.0f ? std::min(done / m_progressTotal, 1.0f) : 0.0f;
    if (m_currentSong)
        emit zadProgress(m_currentSong, fraction);
    emit zadProgress(fraction * 100.0f);
}

void DataSpider::end()
{
    if (m_currentSong)
        emit zadProgress(m_currentSong, 1.0f);
    emit zadProgress(100.0f);
}

// ------------------------------------------------------------------ adding progress

bool DataSpider::throttleElapsed()
{
    const qint64 now = m_clock();
    qint64 start = m_throttleStart.load();
    if (now - start < kThrottleMs)
        return false;
    return m_throttleStart.compare_exchange_strong(start, now);
}

void DataSpider::setAddingVisible(bool on)
{
    if (!m_addingProgressVisibleProperty)
        return;
    if (const vyr::ref_ptr<TwoStateTranslator> state = m_addingProgressVisibleProperty->translator<TwoStateTranslator>())
        if (state->isOn() != on)
            state->setOn(on);
}

void DataSpider::setAddingProgress(float fraction)
{
    const vyr::ref_ptr<Translator> translator =
        m_addingProgressProperty ? m_addingProgressProperty->translator() : vyr::ref_ptr<Translator>();
    if (ExternalControllerTranslator* control = ExternalControllerTranslator::of(translator.get()))
        control->setValue(fraction, 0, 0);
    else
        qWarning() << "displayAddingProgress: can't get Translator.";
}

void DataSpider::setAddingInfo(const QString& text)
{
    const vyr::ref_ptr<StringTranslator> info = m_addingProgressInfoProperty
                                                    ? m_addingProgressInfoProperty->translator<StringTranslator>()
                                                    : vyr::ref_ptr<StringTranslator>();
    if (info)
        info->setString(text);
    else
        qWarning() << "displayAddingProgress: can't get Translator.";
}

void DataSpider::onAddingProgressStarted()
{
    setAddingVisible(true);
}

void DataSpider::onAddingProgressFinished()
{
    setAddingVisible(false);
    m_fileCountTree.clear();
    const vyr::ref_ptr<Translator> translator =
        m_addingProgressProperty ? m_addingProgressProperty->translator() : vyr::ref_ptr<Translator>();
    if (ExternalControllerTranslator* control = ExternalControllerTranslator::of(translator.get()))
        control->setValue(0.0f, 0, 0);
}

void DataSpider::gatherPendingFolders(bool now)
{
    if (now)
        m_throttleStart.store(m_clock());
    else if (!throttleElapsed())
        return;
    {
        std::lock_guard<std::mutex> hold(m_pendingFoldersMutex);
        if (m_pendingFolders.isEmpty())
            return;
    }
    const bool hasInfo = m_addingProgressInfoProperty && m_addingProgressInfoProperty->translator<StringTranslator>();
    if (hasInfo)
        setAddingInfo(QCoreApplication::translate("DataSpider", "Calculating progress..."));
    for (;;) {
        if (shouldStop())
            return;
        QString folder;
        {
            std::lock_guard<std::mutex> hold(m_pendingFoldersMutex);
            if (m_pendingFolders.isEmpty())
                return;
            folder = m_pendingFolders.takeFirst();
        }
        if (hasInfo)
            setAddingInfo(QCoreApplication::translate("Browser", "Gathering information on ") + folder);
        m_fileCountTree.addRootFolder(folder);
    }
}

void DataSpider::displayAddingProgress(const QString& path)
{
    if (!throttleElapsed())
        return;
    const qint64 total = m_fileCountTree.totalCount();
    const qint64 done = m_fileCountTree.doneCount();
    // Nothing counted yet shows no progress rather than an undefined one.
    setAddingProgress(total > 0 ? std::min(float(done) / float(total), 1.0f) : 0.0f);
    setAddingInfo(QCoreApplication::translate("Browser", "Adding: %1 ", "%1=path to folder").arg(path));
}
