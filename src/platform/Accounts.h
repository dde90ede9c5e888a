#pragma once
// Look-ups in the account and group databases. Every look-up grows its
// buffer while an entry does not fit, up to a bound far beyond any real
// entry, and tells a missing entry from a database it could not read.

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

#include <sys/types.h>

namespace platform {

enum class TLookUp { Found, Missing, Failed };

struct TAccountEntry
{
    uid_t uid = 0;
    gid_t gid = 0; // the primary group
    QByteArray name;
    QByteArray home;
};

struct TGroupEntry
{
    gid_t gid = 0;
    QByteArray name;
    std::vector<QByteArray> members;
};

TLookUp LookUpAccount(uid_t nUid, TAccountEntry *pEntry);
TLookUp LookUpGroup(gid_t nGid, TGroupEntry *pEntry);

// Walks the account database from its start, calling Visit for each account
// until it returns false. Found when the walk ended at Visit's word or at
// the database's end, Failed when the database could not be read to its end
// or holds more than nMaxAccounts. One walk at a time in the process.
TLookUp ForEachAccount(const std::function<bool(const TAccountEntry &)> &Visit, long nMaxAccounts);

// The name of account nUid (group nGid), or its number where it has none.
QString AccountName(uid_t nUid);
QString GroupName(gid_t nGid);

} // namespace platform
