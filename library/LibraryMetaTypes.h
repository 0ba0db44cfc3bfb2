#pragma once
// Registers the types that the library's records and announcements travel
// as through queued signals: "SongPtr", "FolderPtr", "QVector<SongPtr>" (also
// as "SongsVector"), "DeviceMonitor::eStatus", "HashedMediaList" and
// "MediaItemsVector". The application, the tests and the tools call it
// before the first queued signal; calling it again costs nothing. Safe on
// any thread.

void registerLibraryMetaTypes();
