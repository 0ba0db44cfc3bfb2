#pragma once
// The watch of the music-folder and desktop locations: besides what every
// file-system watch does, it follows "/Engine/Locations/MusicPath" and
// announces SourceChanged with "/Music/" followed by the new folder. Until
// the property has a value the music folder is the user's standard one.
//
//   auto watch = QSharedPointer<MusicStateWatch>::create();
//   watch->setStateMap(map);                // takes the stored folder at once
//   watch->musicFolderPath();
//
// stateChanged runs on the thread that changed the property; the folder path
// is guarded, so providers on other threads may read it at any time.

#include "library/FSStateWatch.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <mutex>

class MusicStateWatch : public FSStateWatch, public Property::Observer
{
public:
    explicit MusicStateWatch(QObject* parent = nullptr);
    ~MusicStateWatch() override;

    // Observes the map's "/Engine/Locations/MusicPath" (made when missing),
    // instead of any property observed before; nothing for a null map.
    void setStateMap(StateMap* map) override;
    void stateChanged(Property* property) override;

    QString musicFolderPath() const;

private:
    mutable std::mutex m_lock; // the folder path
    QString m_musicFolderPath;
    vyr::ref_ptr<Property> m_musicPathProperty;
};
