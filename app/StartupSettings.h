#pragma once
// The settings main reads and writes before the application object exists:
// the stored application folder and the language of the user interface.
//
//   QSettings settings;
//   settings.setValue("ApplicationPath", applicationPathSetting(QCoreApplication::applicationDirPath()));
//   QString language = chooseLanguage(settings, applicationSubPath("translations"), QLocale::system().name());
//   translator.load(translationFileName(applicationSubPath("translations"), language));
//
// Main thread.

#include <QSettings>
#include <QString>
#include <QTranslator>

#include <memory>

// The executable's folder as "ApplicationPath" holds it: forward slashes,
// ending with the separator.
QString applicationPathSetting(const QString& executableFolder);

// The translation file of a language: "<folder>/Vesklin_2_0_<language>.qm".
QString translationFileName(const QString& translationsFolder, const QString& language);

// The language of the user interface. A stored "Language" is used as it is,
// also when there is no file for it, if it holds only letters, digits and
// "_" (else it counts as none). Without one, the system's locale (such
// as "de_DE") when its translation file exists, else "en_US"; the choice is
// stored under "Language".
QString chooseLanguage(QSettings& settings, const QString& translationsFolder, const QString& systemLocaleName);

// Loads Qt's own texts (its file dialogs, standard buttons, ...) in the
// language of the user interface from the system's Qt translations; false
// when the system has none for it.
bool loadQtTranslation(QTranslator& translator, const QString& language);

// Opens the user's settings. A file that is no settings file (garbled) is set
// aside (vyr::setAsideDamagedFile), the run starts from defaults, and the user
// is told in the skin. A file with a value that cannot be read is used without
// that value: a copy of it as it was is kept aside (vyr::keepDamagedCopy), it
// is saved at once without the value, and the user is told once of the copy.
// A file set aside or copied stays marked as untold until the skin takes the
// message, so a run that ends before that leaves the telling to the next start
// (vyr::untoldDamagedFiles); one whose mark cannot be written (a full
// folder) is told in this run alone. A file that the program may not read
// stays as it is, and the user is told so. The messages are posted once the
// event loop runs, so that they come in the language the run chooses after
// this. When a damaged file can neither be moved nor copied, or may not be
// read, the settings of this run go to a folder of their own (keptFolder,
// which the caller keeps for the run) so that the file is never saved over.
// A file that reads whole counts as readable whatever its line ends and with
// a UTF-8 byte order mark. An empty lock file beside it that a run killed in
// its save left is removed first, so that no save of this run waits for it.
std::unique_ptr<QSettings> openUserSettings(const QString& keptFolder);
