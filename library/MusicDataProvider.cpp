/*
 * Roots the browsing of the file-system base class in the folder the watch holds, giving the
 * base's folder-root helpers this location's path and name.
 */
#include "library/MusicDataProvider.h"

#include "media/ProviderPrefix.h"

#include <QCoreApplication>

MusicDataProvider::MusicDataProvider(const QStringList& nameFilters, QSharedPointer<MusicStateWatch> watch,
                                     DatabaseController* controller, QObject* parent)
    : FSDataProvider(nameFilters, watch, controller, parent), m_musicWatch(watch)
{
}

QString MusicDataProvider::prefix() const
{
    return QString::fromLatin1(dataProviderPrefix(4));
}

IDataProvider* MusicDataProvider::clone() const
{
    // The copy has no parent, so the caller owns it. It shares the watch, and the cd below puts it
    // in the original's current folder.
    auto* copy = new MusicDataProvider(nameFilters(), m_musicWatch, databaseController());
    copy->cd(currentFolder());
    return copy;
}

DataProviderStateWatch* MusicDataProvider::stateWatch() const
{
    return m_musicWatch.data();
}

bool MusicDataProvider::cd(FolderPtr folder)
{
    return cdInFolderRoot(std::move(folder));
}

FolderPtr MusicDataProvider::makeRootFolder() const
{
    return makeFolderRoot(m_musicWatch ? m_musicWatch->musicFolderPath() : QString(),
                          QCoreApplication::translate("Browser", "Music"));
}
