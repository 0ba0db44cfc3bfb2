#pragma once
// The assignment files of the controllers: one XML file per MIDI device
// ("<name>Assignments.xml") and one for the computer keyboard
// ("KeyboardAssignments.xml"). Loading replaces a device's assignments only
// once the whole file has been read and checked, so a bad file changes
// nothing; saving goes through "<file>.temp", which is read back and counted
// before it replaces the old file in one rename.
//
//   AssignmentFiles files;
//   files.loadMIDIDeviceFile(device, "My Controller (2)", userFolder, presetFolder);
//   files.saveMIDIAssignments(device, files.userFileOf(userFolder, "My Controller (2)"));
//
// Threads: any one thread at a time (the controller device handler serialises
// its callers); the devices' own locks keep their input dispatch off the lists
// while they are replaced.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class KeyboardDevice;
class MIDIDevice;
class QDomDocument;

class AssignmentFiles
{
public:
    static constexpr int32_t MaxAssignments = 4096;
    static constexpr int32_t MaxInitialOutputSendDelayMs = 1000;
    static constexpr int32_t MaxPacingMs = 5000;
    static constexpr int32_t FirstAssignmentNumber = 2;
    static constexpr const char* KeyboardFileName = "KeyboardAssignments.xml";
    static constexpr const char* TempSuffix = ".temp";

    enum class MappingKind { MIDI, Keyboard };

    AssignmentFiles();

    // The number the next assignment read from a file takes (starts at 2;
    // an input takes two numbers, the one after it is kept for its output).
    int32_t assignmentCounter() const noexcept { return m_counter; }

    // Replace the device's assignments by those of the file; false (device
    // untouched) when the file cannot be read or is refused.
    bool loadMIDIAssignments(MIDIDevice* device, const QString& path);
    bool loadKeyboardAssignments(KeyboardDevice* keyboard, const QString& path);
    // Write the device's assignments; false leaves the old file as it was.
    bool saveMIDIAssignments(MIDIDevice* device, const QString& path);
    bool saveKeyboardAssignments(KeyboardDevice* keyboard, const QString& path);

    // The file name of a device shown as displayName: spaces removed, "/",
    // "\" and control characters and a leading "." replaced by "_".
    static QString midiFileName(const QString& displayName);
    // The name without its "(n)" suffix of identical devices, or empty.
    static QString baseFileName(const QString& displayName);
    // The file name inside folder (names are already made safe).
    static QString fileIn(const QString& folder, const QString& fileName);
    QString userFileOf(const QString& userFolder, const QString& displayName) const
    {
        return fileIn(userFolder, midiFileName(displayName));
    }
    // The files a MIDI device tries in order when it is opened.
    static QStringList midiFileCandidates(const QString& displayName, const QString& userFolder,
                                          const QString& presetFolder);

    // Loads the first candidate that loads; false when none did. A user's
    // file among them is taken as loadKeyboardFile takes the keyboard's.
    bool loadMIDIDeviceFile(MIDIDevice* device, const QString& displayName, const QString& userFolder,
                            const QString& presetFolder);
    // The user's file first, then the preset. A user file that is there but
    // does not parse, or holds nothing of a mapping (a root of another kind
    // and no entry, or entries of which none names its key), is moved aside
    // (vyr::setAsideDamagedFile) and the user told why, before the preset
    // takes its place and is later saved in its name. One that cannot be
    // opened, or cannot be moved, stays as it is and is never saved over in
    // this run.
    bool loadKeyboardFile(KeyboardDevice* keyboard, const QString& userFolder, const QString& presetFolder);
    // Tells of each user mapping in userFolder that an earlier run set aside
    // (loadKeyboardFile, loadMIDIDeviceFile) and ended before it told the
    // user, whether or not its device is there now: once, as that run
    // would have. For the start, before the first file is loaded.
    static void tellUntoldSetAside(const QString& userFolder);
    // The preset file of a device (kind 0 MIDI, 1 keyboard): device is the
    // MIDI device for kind 0, keyboard for kind 1.
    bool loadPresetAssignments(MIDIDevice* device, KeyboardDevice* keyboard, int32_t kind,
                               const QString& displayName, const QString& presetFolder);
    static bool hasPresetAssignments(int32_t kind, bool hasPortIndex, const QString& displayName,
                                     const QString& presetFolder);

    // Tests: the pacing sleep of feedback after each output assignment, and
    // a hook run on the temporary file between writing and reading it back.
    void setSleeper(std::function<void(int32_t ms)> sleeper) { m_sleep = std::move(sleeper); }
    void setTempWrittenHook(std::function<void(const QString& tempPath)> hook) { m_tempWritten = std::move(hook); }

private:
    bool applyMIDIDocument(MIDIDevice* device, const QDomDocument& doc, const QString& path);
    bool applyKeyboardDocument(KeyboardDevice* keyboard, const QDomDocument& doc, const QString& path);
    // Reads the user's own file of a device and hands it to apply when it is
    // of its kind; otherwise sets it aside or keeps it from saves, telling
    // the user once. False when nothing was applied (also for no file).
    bool loadUserFile(const QString& path, MappingKind kind, const std::function<bool(const QDomDocument&)>& apply);
    // A user file that could be neither read nor set aside (logged).
    bool isKeptUnsaved(const QString& path) const;
    bool writeChecked(const QString& path, const QByteArray& text, int32_t inputs, int32_t outputs, int32_t keys);

    int32_t m_counter = FirstAssignmentNumber;
    std::function<void(int32_t)> m_sleep;
    std::function<void(const QString&)> m_tempWritten;
    // User files that could not be read nor set aside: saves leave them alone.
    QStringList m_unreadFiles;
};
