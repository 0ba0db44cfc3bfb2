#pragma once
// Where the colour schemes of one skin live: the skin's folder "Schemes" and,
// for a skin that cannot be written (every "vfs:" skin), the user's folder
// "<SkinPath>/<skin folder name>/Schemes", which receives every scheme the
// user saves and shadows a skin file of the same name.
//
//   SchemeDirectory schemes(skinFolder, userSkinsFolder);
//   QStringList names = schemes.names();          // sorted without regard to case
//   QString file = schemes.fileOf("Default");     // what loading reads
//   QString target = schemes.fileForWriting("Mine.scheme");
//
// A value object: lists the folders when asked. Main thread (file work).

#include <QMap>
#include <QString>
#include <QStringList>

class SchemeDirectory
{
public:
    static const QString Suffix; // ".scheme"

    // userSkinsFolder is "/Engine/Locations/SkinPath"; empty when unknown.
    SchemeDirectory(const QString& skinFolder, const QString& userSkinsFolder);

    // A name that stays inside its folder: not empty, not "." or "..", no
    // "/", "\" and no control character.
    static bool isValidName(const QString& name);
    // The scheme name of a file name: without its last ".scheme" (any case).
    static QString nameOfFile(const QString& fileName);

    // True for skins served from containers, which nothing can write to.
    bool isReadOnlySkin() const { return m_readOnly; }
    QString skinSchemesFolder() const;
    // The folder saved schemes go to; empty when there is none (a read-only
    // skin without a user folder).
    QString writeFolder() const;
    // Scheme names of both folders, sorted without regard to case; a user
    // file hides the skin's file of the same name.
    QStringList names() const;
    // The file a listed name loads from; empty for a name that is not listed.
    QString fileOf(const QString& name) const;
    // The path fileName gets in the write folder, the folder created on the
    // way; empty (logged) when there is no write folder or it cannot be made.
    QString fileForWriting(const QString& fileName) const;
    // The user's own file of a listed name: the one deleting may remove.
    QString removableFileOf(const QString& name) const;

private:
    // Name -> file, the listing of both folders.
    QMap<QString, QString> listing() const;

    QString m_skinFolder;
    QString m_userFolder;
    bool m_readOnly;
};
