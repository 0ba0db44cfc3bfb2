#pragma once
// Qt's file engine for one "vfs:" name: opens, reads, seeks, classifies and
// lists files and folders of the vfs. Everything is read-only; every writing
// or changing operation answers false, 0 or nothing.
//
// Made by vyrVfsFileEngineHandler for names that begin with "vfs:" or
// "/vfs:"; Qt owns it and uses it on the thread that made the file object.
// It holds a reference to the vfs, which keeps the containers alive.

#include <private/qabstractfileengine_p.h>

#include "state/refcounted.h"
#include "vfs/vyrVfs.h"

#include <QString>
#include <QStringList>

#include <memory>

class vyrVfsFileProxy;

class vyrVfsFileEngine : public QAbstractFileEngine
{
public:
    vyrVfsFileEngine(const vyr::ref_ptr<vyrVfs>& vfs, const QString& fileName);
    ~vyrVfsFileEngine() override;

    bool open(QIODevice::OpenMode openMode) override;
    bool close() override;
    bool flush() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 pos) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString& newName) override;
    bool rename(const QString& newName) override;
    bool link(const QString& newName) override;
    bool mkdir(const QString& dirName, bool createParentDirectories) const override;
    bool rmdir(const QString& dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList& filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint perms) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString& file) override;
    int handle() const override;
    Iterator* beginEntryList(QDir::Filters filters, const QStringList& filterNames) override;
    qint64 read(char* data, qint64 maxlen) override;
    qint64 readLine(char* data, qint64 maxlen) override;
    qint64 write(const char* data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption* option = nullptr,
                   ExtensionReturn* output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

    // The index path the name resolved to ("" for the root).
    QString path() const { return m_path; }

private:
    void setName(const QString& name, bool clean);

    vyr::ref_ptr<vyrVfs> m_vfs;
    std::unique_ptr<vyrVfsFileProxy> m_proxy;
    QString m_path;
    QStringList m_parts;
};
