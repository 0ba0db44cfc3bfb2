#pragma once
// One node of a library location tree: a crate, a playlist, a database
// folder, a file-system folder or a drive. Its path carries the location
// prefix ("/Crates/House/Deep"); id and parentId are its row in the library
// database's table "Folders" (0 when not stored).
//
//   FolderPtr folder(new Folder("/Crates/House"));
//   folder->name();          // "House"
//   folder->localPath();     // "House"
//
// Records carry no lock: the creating thread fills one, then hands it on
// through FolderPtr. The one exception is the has-children flag, which a
// background search of the file-system locations may set while the browser
// reads it: it is atomic.

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <atomic>

class Folder;
using FolderPtr = QSharedPointer<Folder>;

class Folder
{
public:
    explicit Folder(const QString& path);
    // The child named childName of parent.
    Folder(const FolderPtr& parent, const QString& childName);
    virtual ~Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Back to the state of a new folder with that path.
    void reset(const QString& path);
    // Stores the path; the name becomes its last element (a trailing "/" is
    // ignored, a root gives an empty name).
    void setPath(const QString& path);

    qint64 id() const { return m_id; }
    qint64 parentId() const { return m_parentId; }
    const QString& path() const { return m_path; }
    const QString& name() const { return m_name; }
    // 0 no icon, 1 folder icon, 2 drive icon.
    qint8 iconType() const { return m_iconType; }
    bool hasChildren() const { return m_hasChildren.load(); }
    bool hasMissingFiles() const { return m_hasMissingFiles; }

    void setId(qint64 id) { m_id = id; }
    void setParentId(qint64 id) { m_parentId = id; }
    void setName(const QString& name) { m_name = name; }
    void setIconType(qint8 type) { m_iconType = type; }
    void setHasChildren(bool has) { m_hasChildren.store(has); }
    void setHasMissingFiles(bool has) { m_hasMissingFiles = has; }

    // The path up to and including its second "/" ("/Crates/"); logged when
    // that is not a location prefix, and returned all the same.
    QString providerPrefix() const;
    // The path after its second "/" ("House/Deep").
    QString localPath() const;

private:
    qint64 m_id = 0;
    qint64 m_parentId = 0;
    QString m_path;
    QString m_name;
    qint8 m_iconType = 0;
    std::atomic<bool> m_hasChildren{false};
    bool m_hasMissingFiles = false;
};

Q_DECLARE_METATYPE(FolderPtr)
