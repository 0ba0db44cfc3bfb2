#pragma once
// One container file (".vfsb"): reads its folder tree once and keeps the file
// open for the container's lifetime.
//
//   vyr::ref_ptr<vyrVfsFile> c(new vyrVfsFile("/content/Skins.vfsb"));
//   for (const auto& dir : c->root().dirs) ...
//
// Containers are outside input. The constructor checks every count, offset,
// size and name against the container's size and refuses the whole container
// (a warning, an empty tree) when anything is out of place: a record outside
// the file, records that overlap or point back into the index, data outside
// the file, a name that is empty, ".", ".." or holds a "/", folders nested
// deeper than maxDepth. What the index makes is bounded by the bytes its
// records really occupy, never by the counts they claim, so reading a
// container allocates a small multiple of its size at most. A container
// never changes after its constructor
// returns, so the tree may be read from any thread once it is built.

#include "state/refcounted.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class vyrVfsFileProxy;

class vyrVfsFile : public vyr::refcounted
{
public:
    class Reader;

    // One file of the container, as stored: an offset of -1 or a size of -1
    // both stand for an empty file.
    struct vyrVfsFileEntry
    {
        QString name;
        int32_t offset = -1;
        int32_t size = -1;

        bool read(Reader& in);
    };

    // One folder of the container.
    struct vyrVfsDirEntry
    {
        int64_t position = 0; // where the folder's record begins in the container
        QString name;
        std::vector<vyrVfsDirEntry> dirs;
        std::vector<vyrVfsFileEntry> files;

        bool read(Reader& in, int depth);
        // Reads count folder records from the reader's position into out.
        static bool readRun(Reader& in, int32_t count, int depth, std::vector<vyrVfsDirEntry>& out);
    };

    // Folders nested deeper than this refuse the container: every walk of the
    // tree (merge, look-up, destruction) recurses once per level.
    static constexpr int maxDepth = 64;

    explicit vyrVfsFile(const QString& path);
    ~vyrVfsFile() override;

    vyrVfsFile(const vyrVfsFile&) = delete;
    vyrVfsFile& operator=(const vyrVfsFile&) = delete;

    QString fileName() const { return m_path; }
    const vyrVfsDirEntry& root() const noexcept { return m_root; }
    bool isScrambled() const noexcept { return m_scrambled; }
    // True when the index was read completely and passed every check.
    bool isValid() const noexcept { return m_valid; }

    // The 38 letters that "vfsx" containers combine their file data with.
    static const QByteArray& key();
    // Scrambles or unscrambles in place: byte i of data sits at position
    // filePos + i of its file.
    static void scramble(char* data, int64_t count, int64_t filePos) noexcept;

    // The container's own case-sensitive look-ups; the rest of the system
    // finds files through the merged index instead.
    const vyrVfsDirEntry* dirEntry(const QString& path) const;
    std::unique_ptr<vyrVfsFileProxy> createFileProxy(const QString& path) const;

private:
    void readHeader(Reader& in);
    bool buildIndex(Reader& in);
    const vyrVfsDirEntry* walk(const QStringList& parts, int count) const;

    QString m_path;
    QFile m_file;
    vyrVfsDirEntry m_root;
    bool m_scrambled = false;
    bool m_valid = false;
};
