#pragma once
// The node "Locations" below "/Engine": decides where the application's files
// live and publishes every folder and file as a string property, so that the
// rest of the engine reads "/Engine/Locations/<name>" instead of computing
// paths. Creates the per-user folders when missing and falls back to the
// project's development folder for application files that are missing beside
// the executable; keeps two flags telling whether the iTunes library file and
// the music folder exist.
//
//   vyr::ref_ptr<LocationControl> locations(new LocationControl(engineNode, nullptr, map));
//   engineNode->addChild(locations.get());
//   locations->initStatePaths();               // before the state file is opened
//   ... attach the state reader, build the browser ...
//   locations->initPaths(applicationFolder);   // while the state file is read
//
// Owned by the engine root node (first child). Start-up runs on the main
// thread; the reactions to ITunesPath and MusicPath run on whichever thread
// changes them.

#include "engine/EngineObserver.h"
#include "engine/FolderLooks.h"
#include "core/ZorletNode.h"

#include <QDir>
#include <QString>

#include <functional>

class LocationControl : public ZorletNode, public EngineObserver
{
public:
    // The engine passes no listener: the node exists before the listener, so
    // it is not registered for engine notifications either.
    LocationControl(vyr::INode* parent, IEngineListener* listener, StateMap* map);
    ~LocationControl() override;

    // The user data folder, then StatePath ("State") and LogPath ("Logs"),
    // created when missing.
    void initStatePaths();
    // Every other location, below the application folder or the user data
    // folder; see the rules below.
    void initPaths(const QString& applicationFolder);

    void stateChanged(Property* property) override;

    QString userDataFolder() const { return m_userDataFolder; }
    QString globalUserDataFolder() const { return m_globalUserDataFolder; }
    QString applicationFolder() const { return m_applicationFolder; }

    enum PathKind { ApplicationFile = 0, UserFolder = 1 };
    // UserFolder: the sub-folder name of the user data folder, created when
    // missing. ApplicationFile: name below the application folder; when it is
    // not there, the same name in the project's development folder (when one
    // exists and holds it), else the missing path beside the application.
    QString resolvePath(PathKind kind, const QString& name) const;
    // name below the application folder, or the application folder itself.
    QString resolveFolder(const QString& name) const;

    // The nearest folder at most four levels above the application folder
    // that holds the project's application files: an installed development
    // layout "Apps/Zorlet/AdditionalFiles/Vesklin", or the source tree's
    // "resources" folder, recognised by its marker file. Empty when none.
    static QString developmentFolder(const QString& applicationFolder);
    // The marker file that identifies the source tree's "resources" folder.
    static const char* const DevelopmentMarker;
    // How long the thread that sets the music folder or the iTunes folder
    // waits for the look at it; a folder that answers later sets its flag then.
    static constexpr int LookWaitMs = 250;

private:
    void initUserDataFolder();
    void setText(const vyr::ref_ptr<Property>& property, const QString& text);
    void setTextIfEmpty(const vyr::ref_ptr<Property>& property, const QString& text);
    static void setFound(const vyr::ref_ptr<Property>& flag, bool found);
    // Sets flag to what look answers of path, asked on the path's own folder
    // thread (the music folder may lie on a share that stopped answering).
    void lookUp(const vyr::ref_ptr<Property>& flag, FolderLooks& looks, const QString& path,
                std::function<bool()> look);

    QString m_userDataFolder;
    QString m_globalUserDataFolder;
    QString m_applicationFolder;

    vyr::ref_ptr<Property> m_statePath;
    vyr::ref_ptr<Property> m_logPath;
    vyr::ref_ptr<Property> m_skinPath;
    vyr::ref_ptr<Property> m_userAssignmentPath;
    vyr::ref_ptr<Property> m_snapshotPath;
    vyr::ref_ptr<Property> m_playlistPath;
    vyr::ref_ptr<Property> m_deletedPlaylistPath;
    vyr::ref_ptr<Property> m_databasePath;
    vyr::ref_ptr<Property> m_assignmentPath;
    vyr::ref_ptr<Property> m_metronomeSamplePath;
    vyr::ref_ptr<Property> m_midiTranslatorPath;
    vyr::ref_ptr<Property> m_constantsPath;
    vyr::ref_ptr<Property> m_transitionsPath;
    vyr::ref_ptr<Property> m_iTunesPath;
    vyr::ref_ptr<Property> m_iTunesFound;
    vyr::ref_ptr<Property> m_musicPath;
    vyr::ref_ptr<Property> m_musicFolderFound;
    FolderLooks m_iTunesLooks;
    FolderLooks m_musicLooks;
    vyr::ref_ptr<Property> m_effectsPath;
    vyr::ref_ptr<Property> m_vstHost32Executable;
    vyr::ref_ptr<Property> m_vstHost64Executable;
};
