// Container files (".vfsb", ".vfsx") as the content folders bring them: the
// container is registered with a fresh virtual file system, its merged tree
// is walked through Qt's own file classes ("vfs:" names) and each file it
// lists is read, sought and read again.
#include "FuzzSupport.h"

#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFileEngineHandler.h"
#include "vfs/vyrVfsFileProxy.h"

#include <QDirIterator>
#include <QFile>

namespace {

constexpr int MaxFiles = 64;
constexpr qint64 MaxRead = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Plain and scrambled containers differ only in their header tag, which
    // the input chooses itself.
    static const QString file = fuzz::scratchPath(QStringLiteral("content.vfsb"));
    if (!fuzz::writeFile(file, data, size))
        return 0;
    vyr::ref_ptr<vyrVfs> vfs(new vyrVfs);
    if (!vfs->addContainer(file.toUtf8()))
        return 0;
    vyrVfsFileEngineHandler handler(vfs);
    QDirIterator it(QStringLiteral("vfs:/"), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    std::vector<char> buffer(static_cast<size_t>(MaxRead));
    for (int files = 0; it.hasNext() && files < MaxFiles;) {
        const QString name = it.next();
        vfs->entryType(name.mid(5).toUtf8());
        if (!it.fileInfo().isFile())
            continue;
        ++files;
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const qint64 n = f.read(buffer.data(), MaxRead);
        if (n > 2 && f.seek(n / 2))
            f.read(buffer.data(), n);
        f.seek(f.size());
        f.read(buffer.data(), 16);
        if (std::unique_ptr<vyrVfsFileProxy> proxy = vfs->lookup(name.mid(5).toUtf8())) {
            if (proxy->open()) {
                proxy->seek(proxy->size() / 3);
                proxy->read(buffer.data(), MaxRead);
            }
        }
    }
    return 0;
}
