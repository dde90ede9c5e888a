#pragma once
// The store file of each root: read through a folder no other user can
// steer, cached while the file is unchanged, and changed under the store's
// lock by replacing the file atomically.

#include "platform/Registry.h"
#include "platform/RegistryTree.h"

#include "platform/UniqueFd.h"

#include <QString>

#include <functional>
#include <mutex>

#include <sys/types.h>

namespace platform::store {

// The program's stores are a few kilobytes; a store beyond this bound is
// taken as damaged without being read, so that a huge file costs neither
// the time nor the memory of reading it. A store at the bound (380 000 empty
// keys in one line) reads in about a tenth of a second and holds some 60 MB
// beside its text; each save rewrites it in about as long (bench_platform).
// The program never writes a store it would not read: one whose usual
// layout would be larger is written in one line, and a change that would
// make even that larger is refused.
constexpr off_t kMaxStoreBytes = off_t(16) << 20;

// Opens the store's folder `dir` through a path no other user can steer.
// For a change it must be ours and is made (mode createMode, with the
// missing folders above it) when absent; for a read root's will do too.
// Either way no one else may write into it. The reason in `why` on failure.
UniqueFd openStoreDir(const QString &dir, bool forChange, mode_t createMode, QString &why);

// Whether a failure to make a file with `error` says the folder takes no new
// file: read-only (for this user or as a whole) or full.
bool takesNoNewFile(int error);

// Guards the cached trees; taken after the store's lock, never before.
std::mutex &storeMutex();

// The store of `root` for a query, under storeMutex(); anything but a valid
// file reads as empty.
const Node &currentTree(RegRoot root);

// Runs a query on the store of `root` as it is now.
template<typename F>
auto withStore(RegRoot root, F &&query)
{
    std::lock_guard<std::mutex> g(storeMutex());
    return query(currentTree(root));
}

// Runs one change under the store's lock on a freshly read tree. The change
// returns false to refuse (nothing is written) and sets `dirty` when it
// altered the tree.
bool modifyStore(RegRoot root, const std::function<bool(Node &, bool &)> &change);

// Keeps a store file that is damaged or not the user's alone aside, under
// the first of "registry.json.bad", "registry.json.bad.1" ... that is free
// or holds an earlier one, and starts a valid, empty store. The path it was
// kept as when it was damaged, else empty; one that was not the user's alone
// is noted as a foreign file (OwnFile.h) instead, with that path.
QString keepDamagedAside(RegRoot root);

// Why the last failed change of the store of `root` was not stored.
RegFailure lastFailure(RegRoot root);

} // namespace platform::store
