/*
 * Packs a real folder tree into the bytes of one container and writes such bytes to disk. pack()
 * checks the names, then Walker descends the tree, feeding folders and files to a VfsbWriter while
 * keeping count of the container's size. The first problem stops the whole walk, and the bytes are
 * built only after it succeeds. write() is a separate step that replaces the target file in one
 * go.
 */
#include "vfs/tools/VfsPacker.h"

#include "vfs/vyrVfsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "state/SaveFileCommit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Carries the writer, the running size and the first error through the recursion. The root must be
// a canonical path, because resolved() compares link targets with it.
class Walker
{
public:
    Walker(const fs::path& root, VfsbWriter& writer) : m_root(root), m_writer(writer) {}

    // Adds the entries of the real folder dir as the container folder
    // inside (depth: its level below the container's root).
    bool walk(const fs::path& dir, const QString& inside, int depth)
    {
        // Also ends the descent when a link points back to a folder above it, which would
        // otherwise recurse without end.
        if (depth > vyrVfsFile::maxDepth)
            return fail(QStringLiteral("folders nested deeper than %1 levels at \"%2\"").arg(vyrVfsFile::maxDepth).arg(inside));
        m_writer.addDir(inside);
        // Only the last part of the path is counted: "Skins/Dark" adds 4 + 4 + 16 = 24 bytes.
        m_size += recordSize(inside.section(QLatin1Char('/'), -1).toUtf8(), 16);

        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        // The loop also ends on a listing error, so without this test a partly read folder would
        // be packed as if complete.
        if (ec)
            return fail(QStringLiteral("\"%1\" cannot be listed: %2").arg(shown(dir), QString::fromStdString(ec.message())));
        // The file system lists entries in no fixed order; sorting by the bytes of the name gives
        // the same tree the same order each time.
        std::sort(entries.begin(), entries.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

        std::set<QString> folded;
        std::vector<std::pair<fs::path, QString>> dirs, files;
        for (const fs::path& entry : entries) {
            const std::string raw = entry.filename().native();
            const QByteArray bytes(raw.data(), int(raw.size()));
            const QString name = QString::fromUtf8(bytes);
            // The reader decodes names as UTF-8: anything else would come
            // back under another name.
            if (name.toUtf8() != bytes)
                return fail(QStringLiteral("\"%1\": the name is not UTF-8").arg(shown(entry)));
            // "Readme.txt" and "README.TXT" both fold to "readme.txt", so a folder holding both is
            // refused.
            if (!folded.insert(name.toLower()).second)
                return fail(QStringLiteral("\"%1\": another name in the folder differs only in letter case")
                                .arg(shown(entry)));
            // A link is packed as a copy of what it leads to, under the link's own name. An empty
            // path means that resolved() has already recorded the error.
            const fs::path target = resolved(entry);
            if (target.empty())
                return false;
            // A failed status call yields a type that is neither folder nor file, so it ends in
            // the refusal below.
            const fs::file_status status = fs::status(target, ec);
            if (fs::is_directory(status))
                dirs.emplace_back(target, name);
            else if (fs::is_regular_file(status))
                files.emplace_back(target, name);
            else
                return fail(QStringLiteral("\"%1\" is neither a file nor a folder").arg(shown(entry)));
        }
        for (const auto& [path, name] : dirs) {
            if (!walk(path, inside + QLatin1Char('/') + name, depth + 1))
                return false;
        }
        for (const auto& [path, name] : files) {
            QByteArray data;
            if (!read(path, data))
                return false;
            // A file "a.txt" of 100 bytes adds 4 + 5 + 8 + 100 = 117. The total is tested before
            // the data goes to the writer.
            m_size += recordSize(name.toUtf8(), 8) + data.size();
            if (m_size > VfsbWriter::maxSize)
                return fail(QStringLiteral("the container would pass %1 bytes at \"%2\"").arg(VfsbWriter::maxSize).arg(shown(path)));
            m_writer.addRawFile(inside, name.toUtf8(), data);
        }
        return true;
    }

    // Keeps the first message, which is the one closest to the cause, and returns false so that
    // callers can fail in one statement.
    bool fail(const QString& why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }
    const QString& error() const { return m_error; }

private:
    static int64_t recordSize(const QByteArray& name, int fixed) { return 4 + name.size() + fixed; }
    static QString shown(const fs::path& p) { return QString::fromLocal8Bit(p.c_str()); }

    // The real path of entry: a link must lead to something inside the root.
    fs::path resolved(const fs::path& entry)
    {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(entry, ec)))
            return entry;
        const fs::path target = fs::canonical(entry, ec);
        if (ec) {
            fail(QStringLiteral("\"%1\" is a link to nothing").arg(shown(entry)));
            return fs::path();
        }
        // Compares whole path components, not characters: with the root /data/skin, a target in
        // /data/skin2 differs at the second name and is refused, though its text begins the same
        // way.
        const auto inside = std::mismatch(m_root.begin(), m_root.end(), target.begin(), target.end());
        if (inside.first != m_root.end()) {
            fail(QStringLiteral("\"%1\" is a link that leads out of the folder").arg(shown(entry)));
            return fs::path();
        }
        return target;
    }

    bool read(const fs::path& path, QByteArray& data)
    {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        // The limit is tested before the size is narrowed to int for the buffer.
        if (ec || size > uintmax_t(VfsbWriter::maxSize))
            return fail(QStringLiteral("\"%1\" cannot be packed (too large or unreadable)").arg(shown(path)));
        std::ifstream in(path, std::ios::binary);
        data.resize(int(size));
        // Reading fewer bytes than measured fails, and so does a byte left over afterwards, so a
        // file that changes its size in between is not packed in part.
        if (!in || !in.read(data.data(), std::streamsize(size)) || in.peek() != std::char_traits<char>::eof())
            return fail(QStringLiteral("\"%1\" cannot be read whole").arg(shown(path)));
        return true;
    }

    const fs::path m_root;
    VfsbWriter& m_writer;
    // Header, index and data so far.
    int64_t m_size = 28;
    QString m_error;
};

} // namespace

// On failure bytes stays as it was and error, if given, receives the reason.
bool VfsPacker::pack(const QString& folder, const QString& topName, VfsbWriter::Mode mode, QByteArray& bytes,
                     QString* error)
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // QFileInfo gives an empty name for a path ending in a slash, so such a folder needs an
    // explicit topName.
    const QString name = topName.isEmpty() ? QFileInfo(folder).fileName() : topName;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("\"%1\" is no name for a top-level folder").arg(name));
    std::error_code ec;
    // Resolving the root first lets link targets, which are canonical too, be compared with it.
    const fs::path root = fs::canonical(fs::path(QFile::encodeName(folder).toStdString()), ec);
    if (ec || !fs::is_directory(root))
        return refuse(QStringLiteral("\"%1\" is not a folder").arg(folder));

    VfsbWriter writer;
    Walker walker(root, writer);
    // The top-level folder itself counts as level 1.
    if (!walker.walk(root, name, 1))
        return refuse(walker.error());
    bytes = writer.build(mode);
    return true;
}

bool VfsPacker::write(const QString& fileName, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(fileName);
    QSaveFile file(fileName);
    QString reason;
    // The order matters: the parent folders must exist before the file is opened. QSaveFile writes
    // to a temporary file, so a failure before the commit leaves an existing target intact, and a
    // short write counts as a failure.
    if (!QDir().mkpath(info.absolutePath()) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
        || !vyr::commitSaveFile(file, &reason)) {
        // Only the commit step fills in reason; for earlier failures the file's own error text is
        // used.
        if (error)
            *error = QStringLiteral("\"%1\" cannot be written: %2")
                         .arg(fileName, reason.isEmpty() ? file.errorString() : reason);
        return false;
    }
    return true;
}
