#include "library/iTunesStateWatch.h"

#include "engine/KeepUntilExit.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QThread>
#include <QVariant>

namespace {

const char* const kITunesPath = "/Engine/Locations/ITunesPath";
const char* const kBusy = "/Engine/Browser/Busy";

} // namespace

iTunesStateWatch::iTunesStateWatch(QObject* parent)
    : DataProviderStateWatch(parent), m_fileWatcher(new QFileSystemWatcher(this))
{
    connect(m_fileWatcher, &QFileSystemWatcher::fileChanged, this, &iTunesStateWatch::fileChanged);
}

iTunesStateWatch::~iTunesStateWatch()
{
    stopObserving();
    m_pathProperty = nullptr;
    QSharedPointer<iTunesLibraryReader> reader;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        reader.swap(m_reader);
    }
    if (!reader)
        return;
    disconnect(reader.data(), nullptr, this, nullptr);
    // A read still in the library's file after a short wait (a share that
    // stopped answering) is left to end by itself: the reader is kept, and
    // touches nothing but itself once its call returns.
    if (!reader->stop(ReaderEndWaitMs)) {
        qWarning("Quit: given up on the iTunes library reader, whose file did not answer within %d ms",
                 int(ReaderEndWaitMs));
        keepUntilExit(std::move(reader));
    }
    reader.reset(); // stops and joins a read that still runs
}

void iTunesStateWatch::setStateMap(StateMap* map)
{
    if (!map)
        return;
    m_busyCounter = map->property(kBusy);
    vyr::ref_ptr<Property> property = map->property(kITunesPath);
    if (!property)
        return;
    if (m_pathProperty && m_pathProperty.get() != property.get())
        m_pathProperty->removeObserver(this);
    m_pathProperty = property;
    property->addObserver(this);
}

void iTunesStateWatch::stateChanged(Property* property)
{
    if (!property || property != m_pathProperty.get())
        return;
    const vyr::ref_ptr<Translator> translator = property->translator();
    QString folder = translator ? translator->string() : QString();
    if (folder.isEmpty())
        return;
    // The folder may lie on a share that stopped answering (the music
    // folder's): its library file is looked for on the folder's own thread,
    // and a late answer is handed to the main thread once it comes.
    QPointer<iTunesStateWatch> self(this);
    QVariant found;
    const bool answered = m_looks.ask(
        folder, LookWaitMs, [folder] { return QVariant(libraryFileIn(folder)); },
        [self](const QVariant& late) {
            if (QCoreApplication* application = QCoreApplication::instance())
                QMetaObject::invokeMethod(application, [self, file = late.toString()] {
                    if (self)
                        self->setLibraryPath(file);
                }, Qt::QueuedConnection);
        },
        &found);
    if (!answered)
        return;
    const QString file = found.toString();
    if (QThread::currentThread() == thread())
        setLibraryPath(file);
    else // the reader and the file watcher belong to the main thread
        QMetaObject::invokeMethod(this, [this, file] { setLibraryPath(file); }, Qt::QueuedConnection);
}

QString iTunesStateWatch::libraryFileIn(const QString& folder)
{
    QString base = folder;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    for (const char* name : {"iTunes Music Library.xml", "iTunes Library.xml"}) {
        const QString candidate = base + QLatin1String(name);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

void iTunesStateWatch::setLibraryPath(const QString& path)
{
    const QString file = QDir::fromNativeSeparators(path);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (file == m_libraryPath && m_reader)
            return;
        m_libraryPath = file;
    }
    restartReading();
}

QString iTunesStateWatch::libraryPath() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_libraryPath;
}

QSharedPointer<iTunesLibraryReader> iTunesStateWatch::reader() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reader;
}

QStringList iTunesStateWatch::watchedFiles() const
{
    return m_fileWatcher->files();
}

void iTunesStateWatch::fileChanged(const QString& path)
{
    Q_UNUSED(path)
    restartReading();
}

void iTunesStateWatch::restartReading()
{
    QSharedPointer<iTunesLibraryReader> previous;
    QSharedPointer<iTunesLibraryReader> next;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        next.reset(new iTunesLibraryReader(m_libraryPath, m_busyCounter));
        previous = m_reader;
        m_reader = next;
    }
    if (previous) {
        disconnect(previous.data(), nullptr, this, nullptr);
        previous.reset(); // stops the old read, unless a provider call still holds it
    }
    // A connection by name keeps the queued hand-over wholly inside Qt (no
    // slot object of ours that the reader's thread could release).
    connect(next.data(), SIGNAL(finishedReadingLibrary()), this, SLOT(libraryReaded()), Qt::QueuedConnection);
    next->startReading();
}

void iTunesStateWatch::libraryReaded()
{
    const QSharedPointer<iTunesLibraryReader> current = reader();
    // A replaced reader's announcement may still have been queued.
    if (!current || sender() != current.data())
        return;
    const QStringList watched = m_fileWatcher->files() + m_fileWatcher->directories();
    if (!watched.isEmpty())
        m_fileWatcher->removePaths(watched);
    if (!current->libraryPath().isEmpty())
        m_fileWatcher->addPath(current->libraryPath());
    if (current->hasPlaylists() || current->state() == iTunesLibraryReader::Corrupt)
        emit dataUpdated(DeviceMonitor::SourceChanged, QStringLiteral("/iTunes/"));
}
