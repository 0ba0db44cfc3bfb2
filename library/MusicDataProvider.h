#pragma once
// The music-folder location "/Music/": the file-system location rooted in
// the folder of "/Engine/Locations/MusicPath" (the user's music folder until
// it is set), as its MusicStateWatch knows it when the root is first asked
// for; a clone taken after a change shows the new folder. Its songs carry
// "/FileSystem/". Threads: as FSDataProvider.

#include "library/FSDataProvider.h"
#include "library/MusicStateWatch.h"

class MusicDataProvider : public FSDataProvider
{
    Q_OBJECT

public:
    MusicDataProvider(const QStringList& nameFilters, QSharedPointer<MusicStateWatch> watch,
                      DatabaseController* controller, QObject* parent = nullptr);

    QString prefix() const override;
    IDataProvider* clone() const override;
    DataProviderStateWatch* stateWatch() const override;
    // "/Music/" stands for the root folder.
    bool cd(FolderPtr folder) override;

protected:
    // "/Music/" followed by the watch's music folder, named "Music".
    FolderPtr makeRootFolder() const override;

private:
    const QSharedPointer<MusicStateWatch> m_musicWatch;
};
