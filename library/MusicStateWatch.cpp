/*
 * Keeps the music folder path in step with one property. setStateMap starts the observing,
 * stateChanged stores each new folder under the lock and then announces it, and musicFolderPath
 * returns a copy taken under the same lock.
 */
#include "library/MusicStateWatch.h"

#include "state/StateMap.h"
#include "translators/Translator.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

namespace {

const char* const kMusicPath = "/Engine/Locations/MusicPath";

} // namespace

MusicStateWatch::MusicStateWatch(QObject* parent)
    : FSStateWatch(parent),
      m_musicFolderPath(QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)))
{
}

MusicStateWatch::~MusicStateWatch()
{
    // The property may be changing on another thread: wait for that call,
    // and for the searches, before the path and the watch go.
    stopObserving();
    m_musicPathProperty = nullptr;
    endSearches();
}

void MusicStateWatch::setStateMap(StateMap* map)
{
    if (!map)
        return;
    vyr::ref_ptr<Property> property = map->property(kMusicPath);
    if (!property)
        return;
    // Another property must be left first, or two of them would set the one path.
    if (m_musicPathProperty && m_musicPathProperty.get() != property.get())
        m_musicPathProperty->removeObserver(this);
    m_musicPathProperty = property;
    property->addObserver(this);
}

void MusicStateWatch::stateChanged(Property* property)
{
    if (!property)
        return;
    const vyr::ref_ptr<Translator> translator = property->translator();
    const QString text = translator ? QDir::fromNativeSeparators(translator->string()) : QString();
    // An empty value, or a property without a translator, keeps the last folder and announces
    // nothing.
    if (text.isEmpty())
        return;
    qDebug().noquote() << "set new music folder path" << text;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_musicFolderPath = text;
    }
    // Sent after the lock is released: a directly connected receiver may call musicFolderPath,
    // which takes the same non-recursive mutex.
    emit dataUpdated(DeviceMonitor::SourceChanged, QStringLiteral("/Music/") + text);
}

QString MusicStateWatch::musicFolderPath() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_musicFolderPath;
}
