#pragma once
// Where the user's and the machine's folders are, from the XDG base
// directories (QStandardPaths).
//
//   QString base = vyr::platform::userFolder(vyr::platform::UserFolder::LocalAppData);
//   if (base.isEmpty()) { /* the platform cannot tell: choose a fallback */ }
//
// Safe on any thread. Tests point HOME and XDG_* at temporary folders, or
// install their own lookup with setUserFolderLookup.

#include <QString>

namespace vyr {
namespace platform {

enum class UserFolder {
    Documents,     // the user's documents folder (XDG documents dir)
    LocalAppData,  // per-user application data ($XDG_DATA_HOME), created when missing
    CommonAppData, // data shared by all users: the first writable XDG data dir
};

// The folder's path, or empty when there is none.
QString userFolder(UserFolder which);

// Replaces the lookup behind userFolder (null restores the XDG one) and
// returns the previous one. For tests that need a platform without folders.
using UserFolderLookup = QString (*)(UserFolder);
UserFolderLookup setUserFolderLookup(UserFolderLookup lookup);

} // namespace platform
} // namespace vyr
