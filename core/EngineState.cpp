/*
 * Resolves location properties to paths and uses them to restore, save and configure the engine.
 * Each look-up goes through getLocationText, where empty text means that no folder is known. The
 * state reader and writer share engineStateFile, so both work on the same path and both stop when
 * it is empty. The constants loader takes its location's text as a file path and falls back to a
 * built-in resource. SaveStateAction ties an observed property to the writer and saves on the
 * notifying thread.
 */
#include "core/EngineState.h"

#include "state/SaveFileCommit.h"
#include "state/StateSerializer.h"
#include "translators/TextPropertyFile.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QStringList>

namespace {
// Ends in a slash because names are appended bare: "StatePath" becomes
// "/Engine/Locations/StatePath".
const QString LocationsPath = QStringLiteral("/Engine/Locations/");
} // namespace

QString getLocationText(StateMap* map, const QString& name)
{
    // A null map gives the empty text silently, while a missing translator is logged below.
    if (!map)
        return QString();
    // The look-up creates the property when it does not exist yet, as every
    // other reader of a location would; only the type's creator gives it a
    // translator.
    vyr::ref_ptr<Property> property = map->property(LocationsPath + name);
    vyr::ref_ptr<Translator> translator = property ? property->translator() : vyr::ref_ptr<Translator>();
    if (!translator) {
        qWarning().noquote() << "Location" << name << "has no value yet: it names no folder";
        return QString();
    }
    // This text can be empty as well, and without a warning, so callers test the text itself.
    return translator->string();
}

QDir getLocationDir(StateMap* map, const QString& name)
{
    return QDir(getLocationText(map, name));
}

QDir getStatePath(StateMap* map) { return getLocationDir(map, QStringLiteral("StatePath")); }
QDir getConstantsPath(StateMap* map) { return getLocationDir(map, QStringLiteral("ConstantsPath")); }
QDir getMetronomeSamplePath(StateMap* map) { return getLocationDir(map, QStringLiteral("MetronomeSamplePath")); }
QDir getAssignmentPath(StateMap* map) { return getLocationDir(map, QStringLiteral("AssignmentPath")); }
QDir getUserAssignmentPath(StateMap* map) { return getLocationDir(map, QStringLiteral("UserAssignmentPath")); }
QDir getMIDITranslatorPath(StateMap* map) { return getLocationDir(map, QStringLiteral("MIDITranslatorPath")); }
QDir getSnapshotPath(StateMap* map) { return getLocationDir(map, QStringLiteral("SnapshotPath")); }
QDir getLogPath(StateMap* map) { return getLocationDir(map, QStringLiteral("LogPath")); }

QString engineStateFile(StateMap* map)
{
    const QString folder = getLocationText(map, QStringLiteral("StatePath"));
    // Without a state folder the file would land in the working folder.
    if (folder.isEmpty())
        return QString();
    // filePath supplies the separator: the folder "/data/state" gives
    // "/data/state/ZorletEngineState.xml".
    return QDir(folder).filePath(QString::fromLatin1(EngineState::StateFileName));
}

vyr::ref_ptr<StateDeSerializer> attachEngineStateReader(StateMap* map)
{
    const QString file = engineStateFile(map);
    // The only path that returns null. A missing or unreadable file still yields a reader, so a
    // caller checks for null before it asks isAttached().
    if (file.isEmpty()) {
        qWarning() << "ZorletEngine: no state folder, the engine starts with its initial values";
        return vyr::ref_ptr<StateDeSerializer>();
    }
    // Not strict: a file of another revision is still read, with migration.
    vyr::ref_ptr<StateDeSerializer> reader(
        new StateDeSerializer(file, map, QString::fromLatin1(EngineState::StateRevision), QString(), false));
    // The next "SaveState" writes over it: a damaged file, or one that holds
    // no engine state, is set aside first.
    reader->setAsideIfUnreadable(QCoreApplication::translate("ZorletGUI", "The engine state"),
                                 QStringLiteral("Engine"));
    if (reader->isAttached())
        qDebug().noquote() << "ZorletEngine: engine state read from" << QDir::toNativeSeparators(file);
    else
        qDebug().noquote() << "ZorletEngine: no engine state read from" << QDir::toNativeSeparators(file)
                           << "(missing or unreadable), initial values apply";
    return reader;
}

bool saveEngineState(StateMap* map)
{
    const QString file = engineStateFile(map);
    if (file.isEmpty()) {
        qWarning() << "ZorletEngine: no state folder, the engine state is not saved";
        return false;
    }
    vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map));
    // Only paths under "/Engine/" are written, so "/Constants/" values stay out of the file. The
    // revision is the constant the reader is also given, so a file saved here matches what the
    // next start expects.
    const bool written = writer->write(file, QStringList{QStringLiteral("/Engine/")},
                                       QString::fromLatin1(EngineState::StateRevision), nullptr);
    if (written)
        qDebug().noquote() << "ZorletEngine: engine state saved to" << QDir::toNativeSeparators(file);
    else
        qWarning().noquote() << "ZorletEngine: engine state could not be saved to" << QDir::toNativeSeparators(file)
                             << "-" << vyr::keptAfterFailedSave(file);
    return written;
}

ConstantsSource loadEngineConstants(StateMap* map)
{
    // The location names a file; its text is the path.
    const QString path = getLocationText(map, QStringLiteral("ConstantsPath"));
    // The empty test comes first, so the loader is not called without a file name. An unset
    // location and a file that fails to load end alike, in the built-in copy below.
    if (!path.isEmpty() && loadPropertiesFromTextFileUnfiltered(path, map, QString())) {
        qDebug().noquote() << "Constants file loaded from" << path << "successfully !";
        return ConstantsSource::File;
    }
    if (loadPropertiesFromTextFileUnfiltered(QString::fromLatin1(EngineState::BuiltinConstantsFile), map,
                                             QString())) {
        qDebug() << "Constants loaded from qrc!";
        return ConstantsSource::BuiltIn;
    }
    return ConstantsSource::None;
}

void loadEngineConstantsOrExit(StateMap* map)
{
    // qFatal does not return, so code after this call can rely on loaded constants, from either
    // source. The message names only the configured path, which is blank when the location has no
    // text.
    if (loadEngineConstants(map) == ConstantsSource::None)
        qFatal("Constants file could not be loaded from %s!",
               getLocationText(map, QStringLiteral("ConstantsPath")).toUtf8().constData());
}

// The map is held weakly, so this object does not keep it alive. A null action leaves an object
// that observes nothing.
SaveStateAction::SaveStateAction(StateMap* map, Property* action) : m_map(map)
{
    if (action)
        action->addObserver(this);
}

SaveStateAction::~SaveStateAction()
{
    // Done here, while m_map and m_saves still exist: a notification arriving after they are
    // destroyed would use dead members.
    stopObserving();
}

void SaveStateAction::stateChanged(Property* property)
{
    vyr::ref_ptr<TwoStateTranslator> action = property ? property->translator<TwoStateTranslator>()
                                                       : vyr::ref_ptr<TwoStateTranslator>();
    // The change back to off notifies too and must not save: on, off, on starts two saves, not
    // three.
    if (!action || !action->isOn())
        return;
    // The counted reference keeps the map alive until the write has finished. If the map is
    // already gone, nothing is saved or counted.
    vyr::ref_ptr<StateMap> map = m_map.lock();
    if (!map)
        return;
    // Relaxed order is enough, as the counter guards no other data.
    m_saves.fetch_add(1, std::memory_order_relaxed);
    saveEngineState(map.get());
}
