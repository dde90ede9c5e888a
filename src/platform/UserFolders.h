#pragma once
// The user's own folders for files no one else may see or take first: the
// temporary files, the report and, when the settings folder cannot hold it,
// the single-instance lock.
//
// Shared folders such as /tmp are never used: anyone can make a folder of a
// name we would pick there before we do. What is used instead lies below a
// folder only this user can write into, so no one can take its name first:
//   - "$XDG_RUNTIME_DIR/nimbrel", when the runtime folder is a private
//     folder of this user (mode 0700, ours, reached as TrustedPath.h says);
//   - else "<cache>/nimbrel", <cache> being $XDG_CACHE_HOME when it is an
//     absolute path, else "<home>/.cache".
// Either is made with mode 0700 (missing folders above the cache folder as
// well), must belong to this user, and has any group or other rights it
// shows taken away.

#include <QString>

namespace platform {

// The user's home: $HOME when it is an absolute path, else the home of this
// process's effective user in the password database; empty when neither is
// known.
QString HomeFolder();

// "<cache>/nimbrel" as above; empty without a home.
QString CacheFolderPath();

// The private folder as above, made when missing; empty with the reason in
// *pWhy when neither place can be had.
QString PrivateFolder(QString *pWhy = nullptr);

// Only the one in the cache folder, whatever XDG_RUNTIME_DIR says: the same
// folder for every start of the user.
QString PrivateCacheFolder(QString *pWhy = nullptr);

} // namespace platform
