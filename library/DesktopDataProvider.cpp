/*
 * Browses the file system from the user's desktop folder, adding to the base class only a prefix,
 * a root folder and a cd that accepts the bare prefix.
 */
#include "library/DesktopDataProvider.h"

#include "media/ProviderPrefix.h"

#include <QCoreApplication>
#include <QStandardPaths>

DesktopDataProvider::DesktopDataProvider(const QStringList& nameFilters, QSharedPointer<MusicStateWatch> watch,
                                         DatabaseController* controller, QObject* parent)
    : FSDataProvider(nameFilters, watch, controller, parent), m_musicWatch(watch)
{
}

QString DesktopDataProvider::prefix() const
{
    return QString::fromLatin1(dataProviderPrefix(8));
}

IDataProvider* DesktopDataProvider::clone() const
{
    // The copy gets no parent, so its caller must delete it. Without a current folder, cd refuses
    // the null and the copy starts without one too.
    auto* copy = new DesktopDataProvider(nameFilters(), m_musicWatch, databaseController());
    copy->cd(currentFolder());
    return copy;
}

bool DesktopDataProvider::cd(FolderPtr folder)
{
    return cdInFolderRoot(std::move(folder));
}

FolderPtr DesktopDataProvider::makeRootFolder() const
{
    return makeFolderRoot(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                          QCoreApplication::translate("Browser", "Desktop"));
}
