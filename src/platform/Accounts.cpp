/*
 * Runs reentrant passwd and group look-ups through LookUp, which grows a buffer and maps the
 * result codes to Found, Missing or Failed. The needed fields are then copied into TAccountEntry
 * or TGroupEntry, so nothing refers to the buffer afterwards. ForEachAccount walks the database
 * under a process-wide mutex. AccountName and GroupName fall back to the number.
 */
#include "platform/Accounts.h"

#include <cerrno>
#include <mutex>

#include <grp.h>
#include <pwd.h>

namespace platform {

namespace {

// Runs one reentrant look-up into `buffer`, growing it while the entry does
// not fit. A group listing more members than this holds is no real one.
template <typename Entry, typename Lookup> TLookUp LookUp(Entry &entry, std::vector<char> &buffer, Lookup lookup)
{
    // Starting at 1024 bytes and doubling, twelve growths reach 4 MiB; an ERANGE at that size
    // gives Failed.
    constexpr std::size_t kMaxBuffer = std::size_t(1) << 22;
    if (buffer.size() < 1024)
        buffer.resize(1024);
    for (;;) {
        Entry *found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        // Success with a null result means there is no such entry.
        if (error == 0)
            return found ? TLookUp::Found : TLookUp::Missing;
        if (error == ENOENT)
            return TLookUp::Missing;
        if (error != ERANGE || buffer.size() >= kMaxBuffer)
            return TLookUp::Failed;
        buffer.resize(buffer.size() * 2);
    }
}

TAccountEntry AccountOf(const struct passwd &pw)
{
    TAccountEntry entry;
    entry.uid = pw.pw_uid;
    entry.gid = pw.pw_gid;
    // A null name or home becomes an empty array.
    entry.name = pw.pw_name ? QByteArray(pw.pw_name) : QByteArray();
    entry.home = pw.pw_dir ? QByteArray(pw.pw_dir) : QByteArray();
    return entry;
}

} // namespace

TLookUp LookUpAccount(uid_t nUid, TAccountEntry *pEntry)
{
    struct passwd pw;
    std::vector<char> buffer;
    // pw's strings point into buffer, so AccountOf copies them before buffer goes out of scope.
    const TLookUp found = LookUp(pw, buffer, [nUid](struct passwd *e, char *b, std::size_t n, struct passwd **r) {
        return ::getpwuid_r(nUid, e, b, n, r);
    });
    if (found == TLookUp::Found)
        *pEntry = AccountOf(pw);
    return found;
}

TLookUp LookUpGroup(gid_t nGid, TGroupEntry *pEntry)
{
    struct group gr;
    std::vector<char> buffer;
    const TLookUp found = LookUp(gr, buffer, [nGid](struct group *e, char *b, std::size_t n, struct group **r) {
        return ::getgrgid_r(nGid, e, b, n, r);
    });
    if (found != TLookUp::Found)
        return found;
    pEntry->gid = gr.gr_gid;
    pEntry->name = gr.gr_name ? QByteArray(gr.gr_name) : QByteArray();
    pEntry->members.clear();
    // gr_mem is a null-terminated list; a null list gives no members.
    for (char **member = gr.gr_mem; member && *member; ++member)
        pEntry->members.emplace_back(*member);
    return found;
}

TLookUp ForEachAccount(const std::function<bool(const TAccountEntry &)> &Visit, long nMaxAccounts)
{
    // The walk's position is one for the whole process.
    static std::mutex walking;
    const std::lock_guard<std::mutex> lock(walking);
    ::setpwent();
    TLookUp result = TLookUp::Failed;
    // One buffer serves every entry of the walk, so it only grows once per size.
    std::vector<char> buffer;
    // When nMaxAccounts entries are reached, result stays Failed; nMaxAccounts of 0 or less fails
    // without visiting anything.
    for (long n = 0; n < nMaxAccounts; ++n) {
        struct passwd pw;
        const TLookUp next = LookUp(pw, buffer, [](struct passwd *e, char *b, std::size_t size, struct passwd **r) {
            return ::getpwent_r(e, b, size, r);
        });
        if (next != TLookUp::Found) {
            // Missing here marks the database's end, which counts as a complete walk.
            result = next == TLookUp::Missing ? TLookUp::Found : TLookUp::Failed;
            break;
        }
        if (!Visit(AccountOf(pw))) {
            result = TLookUp::Found;
            break;
        }
    }
    ::endpwent();
    return result;
}

QString AccountName(uid_t nUid)
{
    TAccountEntry entry;
    // An entry with an empty name falls back to the number too: uid 1234 gives "1234".
    if (LookUpAccount(nUid, &entry) == TLookUp::Found && !entry.name.isEmpty())
        return QString::fromLocal8Bit(entry.name);
    return QString::number(nUid);
}

QString GroupName(gid_t nGid)
{
    TGroupEntry entry;
    if (LookUpGroup(nGid, &entry) == TLookUp::Found && !entry.name.isEmpty())
        return QString::fromLocal8Bit(entry.name);
    return QString::number(nGid);
}

} // namespace platform
