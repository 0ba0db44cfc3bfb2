#pragma once
// The format of the user's settings file: the INI text QSettings keeps on
// Linux ("~/.config/BRUSEC/Vesklin.conf": the same file, the same text, so
// the settings of earlier runs read back), saved so that a write that fails
// (a full disk) keeps the previous file and says why. Qt's own writer counts
// only the errors of write(): a file smaller than its buffer reaches the disk
// in the last flush, and when that fails it still renames the empty
// temporary file over the settings.
//
//   vyr::useSettingsFormat();                 // in main, before any QSettings
//   QSettings().setValue("Skin", name);       // every caller as before
//   QSettings settings(vyr::settingsFormat(), QSettings::UserScope, "BRUSEC", "Vesklin");
//
// A failed save is logged with the file and the reason (once for each new
// reason) and told to the user once a run; QSettings then keeps the changes
// and tries again at its next sync. Any thread, as QSettings itself.

#include <QByteArray>
#include <QSettings>
#include <QStringList>

namespace vyr {

// The format, registered at the first call (files ending ".conf", keys with
// their letter case).
QSettings::Format settingsFormat();
// Makes it the format of every QSettings built without one from now on.
void useSettingsFormat();
// After settings.sync(): when QSettings gave up before the format's writer
// could write (it could not make the file's lock or temporary file: a full
// disk, a folder it may not write into), finds out why and says so as a
// failed save does.
void tellIfSettingsUnsaved(const QSettings& settings);

// The INI text of the settings, as QSettings writes it: "[General]" first,
// then a section per first key element, each in key order; keys and values
// escaped, text beyond ASCII as "\x" escapes.
QByteArray settingsText(const QSettings::SettingsMap& settings);
// The settings of an INI text, as many as can be read: a line that is not
// "key=value" is passed over, as QSettings passes it over. A text that
// starts with the UTF-8 byte order mark holds UTF-8, any other Latin-1.
// A value Qt's data stream holds ("@Variant(...)", "@DateTime(...)") is
// checked before it is decoded: one that does not hold what its type needs
// (a time spec out of range, a list longer than its bytes) is dropped and
// its key goes to refused; one of a type the program reads from no setting
// (a colour, a font) is kept undecoded (UndecodedSettingsValue). Geometry
// with another count of numbers than its type has ("@Rect(1 2 3)") is the
// text, as Qt reads it. The format's reader drops a refused value alone and
// logs it; the rest of the file is read.
QSettings::SettingsMap settingsFromText(const QByteArray& text, QStringList* refused = nullptr);

// A value of a type that the program reads from no setting (a colour, a
// font, a type of another program's own), as the file holds it
// ("@Variant(...)"): kept as that text and written back as it is, never
// decoded, so that another program's settings survive the program's saves.
// As a QVariant it converts to nothing (an empty text, 0, an invalid
// rectangle).
struct UndecodedSettingsValue
{
    QString text;
    bool operator==(const UndecodedSettingsValue& other) const { return text == other.text; }
};

} // namespace vyr

Q_DECLARE_METATYPE(vyr::UndecodedSettingsValue)
