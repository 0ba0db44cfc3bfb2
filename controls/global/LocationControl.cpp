/*
 * Works out where the application's files and the user's folders lie and writes the results into
 * string properties. initStatePaths has to run first, because it sets the user data folder that
 * the UserFolder paths of initPaths build on. resolvePath and resolveFolder choose the places,
 * setText overwrites a property, and setTextIfEmpty fills one that holds no text yet. Later
 * changes of ITunesPath and MusicPath arrive in stateChanged, which has lookUp test the disk and
 * set the matching flag, at once or when a slow folder answers.
 */
#include "controls/global/LocationControl.h"

#include "engine/FolderLooks.h"
#include "state/PathFunctions.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// The name of a file, not of a folder: developmentFolder accepts a "resources" folder when a file
// of this name lies directly in it.
const char* const LocationControl::DevelopmentMarker = "VESKLIN_CONTENT";

namespace {
const char* const InstalledDevelopmentFolder = "Apps/Zorlet/AdditionalFiles/Vesklin";

State emptyText()
{
    return makeStringState("");
}

State noYes()
{
    return makeTwoStateState(0, 0, "No", "Yes");
}

QString musicFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}
} // namespace

LocationControl::LocationControl(vyr::INode* parent, IEngineListener* listener, StateMap* map)
    : ZorletNode(parent, "Locations", map, listener)
{
}

LocationControl::~LocationControl()
{
    // The reactions may run on another thread; none may start once the
    // members below begin to go.
    stopObserving();
}

void LocationControl::initUserDataFolder()
{
    // Both members get the same folder; resolvePath builds on the first.
    m_userDataFolder = userDataPath(QStringLiteral("Vesklin"));
    m_globalUserDataFolder = m_userDataFolder;
    qDebug().noquote() << "Userdata Folder:" << m_userDataFolder;
    qDebug().noquote() << "Global Userdata Folder:" << m_globalUserDataFolder;
}

void LocationControl::initStatePaths()
{
    initUserDataFolder();
    createProperty(m_statePath, "StatePath", emptyText(), false, false, false);
    createProperty(m_logPath, "LogPath", emptyText(), false, false, true);
    // Resolving also creates the folder when it does not exist, so this call touches the disk. The
    // user data folder must be set by then, which is why initUserDataFolder comes first.
    setText(m_statePath, resolvePath(UserFolder, QStringLiteral("State")));
    setText(m_logPath, resolvePath(UserFolder, QStringLiteral("Logs")));
}

void LocationControl::initPaths(const QString& applicationFolder)
{
    createProperty(m_skinPath, "SkinPath", emptyText(), false, false, true);
    createProperty(m_userAssignmentPath, "UserAssignmentPath", emptyText(), false, false, true);
    createProperty(m_snapshotPath, "SnapshotPath", emptyText(), false, false, true);
    createProperty(m_playlistPath, "PlaylistPath", emptyText(), false, false, true);
    createProperty(m_deletedPlaylistPath, "DeletedPlaylistPath", emptyText(), false, false, true);
    createProperty(m_databasePath, "DatabasePath", emptyText(), false, false, true);
    createProperty(m_assignmentPath, "AssignmentPath", emptyText(), false, false, true);
    createProperty(m_metronomeSamplePath, "MetronomeSamplePath", emptyText(), false, false, true);
    createProperty(m_midiTranslatorPath, "MIDITranslatorPath", emptyText(), false, false, true);
    createProperty(m_constantsPath, "ConstantsPath", emptyText(), false, false, true);
    createProperty(m_transitionsPath, "TransitionsPath", emptyText(), false, false, true);
    const QString music = musicFolder();
    createProperty(m_iTunesPath, "ITunesPath", makeStringState(QDir::toNativeSeparators(music + "/iTunes/").toUtf8()),
                   true, false, true);
    createProperty(m_iTunesFound, "ITunesFound", noYes(), true, true, true);
    createProperty(m_musicPath, "MusicPath", makeStringState(music.toUtf8()), true, false, true);
    createProperty(m_musicFolderFound, "MusicFolderFound", noYes(), true, true, true);
    createProperty(m_effectsPath, "EffectsPath", emptyText(), false, false, true);
    createProperty(m_vstHost32Executable, "VstHost32Executable", emptyText(), false, false, true);
    createProperty(m_vstHost64Executable, "VstHost64Executable", emptyText(), false, false, true);

    // Has to be stored before the first resolve call below: resolvePath and resolveFolder read the
    // member, and a QDir made from an empty string means the working directory.
    m_applicationFolder = applicationFolder;

    setText(m_assignmentPath, resolvePath(ApplicationFile, QStringLiteral("AssignmentFiles")));
    setText(m_metronomeSamplePath, resolvePath(ApplicationFile, QStringLiteral("MetronomeSamples/Tiny.wav")));
    setText(m_constantsPath, resolvePath(ApplicationFile, QStringLiteral("Constants/Constants.txt")));
    setText(m_transitionsPath, resolvePath(ApplicationFile, QStringLiteral("Transitions")));
    // Uses the other fallback: without a "MIDITranslators" folder this becomes the application
    // folder itself, and the development folder is not searched.
    setText(m_midiTranslatorPath, resolveFolder(QStringLiteral("MIDITranslators")));
    setText(m_skinPath, resolvePath(UserFolder, QStringLiteral("Skins")));
    setText(m_userAssignmentPath, resolvePath(UserFolder, QStringLiteral("UserAssignmentFiles")));
    setText(m_snapshotPath, resolvePath(UserFolder, QStringLiteral("Snapshots")));
    setText(m_deletedPlaylistPath, resolvePath(UserFolder, QStringLiteral("DeletedPlaylists")));
    // The database lies directly in the user data folder, so there is no sub-folder to create.
    setText(m_databasePath, QDir(m_userDataFolder).path());

    // Only the user may move these: a saved choice survives every start.
    setTextIfEmpty(m_effectsPath, resolvePath(UserFolder, QStringLiteral("Effects")));
    // The argument is worked out before the call, so the default folder is created even when a
    // saved choice makes setTextIfEmpty leave the property alone.
    setTextIfEmpty(m_playlistPath, resolvePath(UserFolder, QStringLiteral("Playlists")));
    setTextIfEmpty(m_vstHost32Executable,
                   m_applicationFolder + QDir::separator() + QStringLiteral("ZorletVstHost32.exe"));
    setTextIfEmpty(m_vstHost64Executable,
                   m_applicationFolder + QDir::separator() + QStringLiteral("ZorletVstHost64.exe"));
}

QString LocationControl::resolvePath(PathKind kind, const QString& name) const
{
    if (kind == UserFolder) {
        // mkdir makes one level and no parents. With the user data folder itself absent it fails,
        // the message is logged, and the path is still returned, so a caller cannot tell from the
        // result that the folder exists.
        const QDir dir(m_userDataFolder);
        if (name.isEmpty())
            return dir.path();
        // A file of that name is no folder either: report it and still name
        // the folder, rather than handing out the user data folder itself.
        if (!QFileInfo(dir.filePath(name)).isDir() && !dir.mkdir(name))
            qCritical("Could not create %s/%s!", dir.path().toUtf8().constData(), name.toUtf8().constData());
        return QDir::cleanPath(dir.filePath(name));
    }

    const QDir base(m_applicationFolder);
    // QDir::exists accepts files as well as folders, which lets one test serve "Transitions" and
    // "Constants/Constants.txt".
    if (base.exists(name))
        return base.filePath(name);
    const QString development = developmentFolder(m_applicationFolder);
    if (!development.isEmpty()) {
        const QDir dev(development);
        if (dev.exists(name)) {
            qDebug().noquote() << "Remapped:" << base.filePath(name) << "to" << dev.filePath(name);
            return dev.filePath(name);
        }
    }
    // Nothing was found in either place. Returning the path beside the application gives a later
    // error message the place where the file is expected.
    return base.filePath(name);
}

QString LocationControl::resolveFolder(const QString& name) const
{
    // With "/opt/app" as the application folder, the result is "/opt/app/MIDITranslators" if that
    // exists, else "/opt/app".
    const QDir base(m_applicationFolder);
    if (base.exists(name))
        return base.filePath(name);
    qDebug().noquote() << "Remapped:" << base.filePath(name) << "to" << base.path();
    return base.path();
}

QString LocationControl::developmentFolder(const QString& applicationFolder)
{
    // An empty name would otherwise stand for the working directory, and the search would climb
    // from there.
    if (applicationFolder.isEmpty())
        return QString();
    // Only a folder that says it is ours counts: a bare "four levels up" would
    // take whatever happens to sit there (a home folder's "Constants", say).
    QDir up(QDir::cleanPath(QDir(applicationFolder).absolutePath()));
    // The nearest level wins, and within a level the installed layout comes before the source
    // tree. From "/a/b/c/d/e/f" the search visits "/a/b/c/d/e", "/a/b/c/d", "/a/b/c" and "/a/b",
    // but not "/a" and not the start folder itself.
    for (int level = 1; level <= 4; ++level) {
        // Fails at the root, which ends the search early for a folder that lies less than four
        // levels deep.
        if (!up.cdUp())
            break;
        const QString installed = up.filePath(QString::fromLatin1(InstalledDevelopmentFolder));
        if (QFileInfo(installed).isDir())
            return installed;
        const QString sourceTree = up.filePath(QStringLiteral("resources"));
        if (QFileInfo(QDir(sourceTree).filePath(QString::fromLatin1(DevelopmentMarker))).isFile())
            return sourceTree;
    }
    return QString();
}

void LocationControl::setText(const vyr::ref_ptr<Property>& property, const QString& text)
{
    if (!property)
        return;
    // A property whose translator is of another type keeps its value; the warning is the sole sign
    // of it.
    if (vyr::ref_ptr<StringTranslator> t = property->translator<StringTranslator>())
        t->setString(text);
    else
        qWarning().noquote() << "LocationControl:" << property->name() << "is not a text; left as it is";
}

void LocationControl::setTextIfEmpty(const vyr::ref_ptr<Property>& property, const QString& text)
{
    // Unlike setText this says nothing when the property is null or holds no string. An emptied
    // text counts as unset and gets the default again.
    vyr::ref_ptr<StringTranslator> t = property ? property->translator<StringTranslator>()
                                                : vyr::ref_ptr<StringTranslator>();
    if (t && t->string().isEmpty())
        t->setString(text);
}

void LocationControl::setFound(const vyr::ref_ptr<Property>& flag, bool found)
{
    vyr::ref_ptr<TwoStateTranslator> t = flag ? flag->translator<TwoStateTranslator>()
                                              : vyr::ref_ptr<TwoStateTranslator>();
    // Compares first, so a look with an unchanged answer causes no write. The method is static
    // because a late answer calls it without the node.
    if (t && t->isOn() != found)
        t->setOn(found);
}

void LocationControl::stateChanged(Property* property)
{
    if (!property)
        return;
    vyr::ref_ptr<Translator> translator = property->translator();
    if (ExternalControllerTranslator* c = ExternalControllerTranslator::of(translator.get())) {
        // The editable or show-soft flag changed, not the value.
        if (c->lastChangeKind() >= 5)
            return;
    }
    if (property == m_iTunesPath.get()) {
        vyr::ref_ptr<StringTranslator> t = property->translator<StringTranslator>();
        if (!t)
            return;
        const QString file = t->string() + QStringLiteral("/iTunes Music Library.xml");
        qDebug() << "ITunesPath" << QDir::cleanPath(file);
        // The lambda holds its own copy of the path, because the look runs on another thread and
        // may outlast this call. The musicFolder reaction below does the same.
        lookUp(m_iTunesFound, m_iTunesLooks, file, [file] { return QFile::exists(file); });
    } else if (property == m_musicPath.get()) {
        vyr::ref_ptr<StringTranslator> t = property->translator<StringTranslator>();
        if (!t)
            return;
        const QString text = t->string();
        // An empty text is looked up as ".", so the flag then tells of the working directory.
        const QString folder = text.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(text);
        lookUp(m_musicFolderFound, m_musicLooks, folder, [folder] { return QFileInfo(folder).isDir(); });
    }
}

void LocationControl::lookUp(const vyr::ref_ptr<Property>& flag, FolderLooks& looks, const QString& path,
                             std::function<bool()> look)
{
    // A path hears its own value as soon as it is observed, before its flag
    // is made (initPaths): a look then would hand a late answer to no flag,
    // and the start's own look at the same path, which waits for that one,
    // would set nothing either. The start tells every observer again once
    // the flags exist.
    if (!flag)
        return;
    // A late answer must neither keep the property alive nor reach through this node, so the
    // callback holds a weak reference and captures nothing else.
    vyr::weak_ref<Property> lateFlag(flag);
    QVariant found;
    // Filled when the answer comes within LookWaitMs (250): ask then returns true and the flag is
    // set on this thread. Otherwise the callback sets it later.
    if (looks.ask(path, LookWaitMs, [look] { return QVariant(look()); },
                  [lateFlag](const QVariant& late) {
                      if (vyr::ref_ptr<Property> f = lateFlag.lock())
                          setFound(f, late.toBool());
                  },
                  &found))
        setFound(flag, found.toBool());
}
