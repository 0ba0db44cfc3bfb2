#pragma once
// The decoration of a location-tree row: the desktop's folder icon for a
// folder row of icon kind 1, its drive icon for kind 2, else no icon (song
// rows show none).
//
//   QIcon icon = mediaItemIcon(*row);
//
// GUI thread only: the one file-icon provider is made there on first use and
// kept for the life of the process; a call from another thread gets an empty
// icon and makes nothing.

#include <QIcon>

class MediaItem;

QIcon mediaItemIcon(const MediaItem& item);
