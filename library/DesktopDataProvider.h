#pragma once
// The desktop location "/Desktop/": the file-system location rooted in the
// user's desktop folder (XDG). Its songs carry "/FileSystem/" like every
// file-system song. Threads: as FSDataProvider.

#include "library/FSDataProvider.h"
#include "library/MusicStateWatch.h"

class DesktopDataProvider : public FSDataProvider
{
    Q_OBJECT

public:
    DesktopDataProvider(const QStringList& nameFilters, QSharedPointer<MusicStateWatch> watch,
                        DatabaseController* controller, QObject* parent = nullptr);

    QString prefix() const override;
    IDataProvider* clone() const override;
    // "/Desktop/" stands for the root folder.
    bool cd(FolderPtr folder) override;

protected:
    // "/Desktop/" followed by the desktop folder, named "Desktop".
    FolderPtr makeRootFolder() const override;

private:
    const QSharedPointer<MusicStateWatch> m_musicWatch;
};
