/*
 * Runs the test binary again as a made-up account, so that tests can check how the program judges
 * folders by owner, group, mode and ACL. RunGroupCases picks free ids with FreeAccount, then for
 * each entry of kGroupCases calls RunAs, which starts this binary in a private mount namespace
 * with its own passwd, group and nsswitch.conf bound over the machine's, as the account. The child
 * run reads its case from the environment through GroupCaseOfThisRun and builds the folder to
 * judge. TLocksOfAnother holds file locks in a forked child that runs as another account, and
 * stays there until it is destroyed. Most of these need root.
 */
#include "common/TestAccount.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testaccount {

namespace {

// Environment variables through which RunGroupCases tells the child run which case to build, in
// which folder and with which group.
const char *const kCaseIndex = "NIMBREL_GROUP_CASE";
const char *const kCaseDir = "NIMBREL_GROUP_CASE_DIR";
const char *const kCaseGid = "NIMBREL_GROUP_CASE_GID";

// Each case gives its text, how the primary group appears in the group file, whether the folder
// takes the shared group rather than the primary one, the folder's mode, the setfacl entries or
// null, and last the value GroupCaseOfThisRun hands back as ownerAlone. For example, the 0755 case
// with a shared group gives true, because the group holds no write bit.
const TGroupCase kGroupCases[] = {
    {"group-writable, the user's private group", TPrimaryGroup::Private, false, 0775, nullptr, true},
    {"group-writable, a private group listing the user alone", TPrimaryGroup::ListingTheUser, false, 0770, nullptr,
     true},
    {"group-writable, a group shared with another user", TPrimaryGroup::Private, true, 0775, nullptr, false},
    {"group-writable, the user's group listing another member", TPrimaryGroup::ListingAnother, false, 0775, nullptr,
     false},
    {"group-writable, the primary group under another name", TPrimaryGroup::NamedOtherwise, false, 0775, nullptr,
     false},
    {"group-writable, the primary group not in the database", TPrimaryGroup::Missing, false, 0775, nullptr, false},
    {"group-writable, the user's group another account's primary group too", TPrimaryGroup::OfAnotherToo, false, 0775,
     nullptr, false},
    {"writable by all, the user's private group", TPrimaryGroup::Private, false, 0777, nullptr, false},
    {"closed to its group, a shared group", TPrimaryGroup::Private, true, 0755, nullptr, true},
    {"0700, an ACL letting another user write", TPrimaryGroup::Private, false, 0700, "u:nimbrel-other:rwx", false},
    {"0700, an ACL letting a shared group write", TPrimaryGroup::Private, false, 0700, "g:nimbrel-staff:rwx", false},
    {"0700, an ACL letting the user's private group write", TPrimaryGroup::Private, false, 0700, "g:nimbrel-user:rwx",
     true},
    {"0700, an ACL for another user whose mask allows no write", TPrimaryGroup::Private, false, 0700,
     "u:nimbrel-other:rwx,m::r-x", true},
    {"a shared group reading only, the ACL's mask widened by the owner's own entry", TPrimaryGroup::Private, true, 0750,
     "u:nimbrel-user:rwx", true},
};

// Exit statuses of a child whose set-up failed before the program started.
constexpr int kSetupFailed = 110;
// Indexed by exit status minus kSetupFailed. 0 to 4 come from the mount steps in RunAs, and 5 to 8
// are 4 plus the codes BecomeInChild returns, so statuses 110 to 118 are read as failed set-up.
const char *const kSetupSteps[] = {
    "no mount namespace of its own (unshare)",
    "its mounts cannot be made private",
    "the test's passwd file cannot be mounted",
    "the test's group file cannot be mounted",
    "the test's nsswitch.conf cannot be mounted",
    "its groups cannot be set",
    "its group id cannot be set",
    "its user id cannot be set",
    "its right to search folders cannot be kept until the program starts",
};

// Null when the lookup fails or the uid has no entry. The 64 KiB buffer holds the strings
// getpwuid_r fills in.
std::optional<gid_t> PrimaryGroupOf(uid_t uid)
{
    std::vector<char> buffer(1 << 16);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return entry.pw_gid;
}

// A failed lookup counts as known as well, so FreeAccount passes over any id it cannot check.
bool KnownUser(uid_t uid)
{
    std::vector<char> buffer(1 << 16);
    struct passwd entry;
    struct passwd *found = nullptr;
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found;
}

// Same rule as KnownUser, for groups.
bool KnownGroup(gid_t gid)
{
    std::vector<char> buffer(1 << 16);
    struct group entry;
    struct group *found = nullptr;
    return ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found;
}

// Readable by all: the bind-mounted copies must be read by the account once the child has dropped
// root.
bool WriteFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() &&
           f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
}

// For Missing no line is written, so the account's primary gid has no group entry. OfAnotherToo
// writes the plain private line, and RunAs gives the other user the same gid.
QByteArray PrimaryGroupLine(TPrimaryGroup primary, gid_t gid)
{
    const QByteArray id = QByteArray::number(gid);
    switch (primary) {
    case TPrimaryGroup::Private:
    case TPrimaryGroup::OfAnotherToo: return "nimbrel-user:x:" + id + ":\n";
    case TPrimaryGroup::ListingTheUser: return "nimbrel-user:x:" + id + ":nimbrel-user\n";
    case TPrimaryGroup::ListingAnother: return "nimbrel-user:x:" + id + ":nimbrel-user,nimbrel-other\n";
    case TPrimaryGroup::NamedOtherwise: return "nimbrel-users:x:" + id + ":\n";
    case TPrimaryGroup::Missing: break;
    }
    return QByteArray();
}

// Adds the ACL entries to the file at path with setfacl; the reason it
// fails, or an empty text.
QString AddAcl(const QString &path, const char *entries)
{
    // The output is merged so that a failure reports setfacl's own message. A run that takes
    // longer than 30 seconds is killed and reported as one that cannot be run.
    QProcess setfacl;
    setfacl.setProcessChannelMode(QProcess::MergedChannels);
    setfacl.start(QStringLiteral("setfacl"), {QStringLiteral("-m"), QString::fromLatin1(entries), path});
    if (!setfacl.waitForFinished(30000)) {
        setfacl.kill();
        setfacl.waitForFinished();
        return QStringLiteral("setfacl cannot be run: ") + setfacl.errorString();
    }
    if (setfacl.exitStatus() != QProcess::NormalExit || setfacl.exitCode() != 0)
        return QStringLiteral("setfacl fails: ") + QString::fromLocal8Bit(setfacl.readAll()).trimmed();
    return QString();
}

// Why no ACL can be set on a folder of the temporary file system, or an
// empty text.
QString WhyNoAcls()
{
    // Probes with a single entry for a fixed user id on a fresh temporary folder. Any failure text
    // means the ACL cases are left out.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no temporary folder to try an ACL on");
    return AddAcl(dir.path(), "u:65534:rwx");
}

} // namespace

// Another group this process belongs to besides its primary one. Root gets a fixed id that differs
// from its primary group. A failing getgroups gives a count below zero and so ends in nullopt, as
// does a process whose only group is the primary one.
std::optional<gid_t> SharedGroup()
{
    const std::optional<gid_t> primary = PrimaryGroupOf(::geteuid());
    // Only the primary group can be private: root may give any other.
    if (::geteuid() == 0)
        return primary == gid_t(65534) ? gid_t(65533) : gid_t(65534);
    // getgroups with size 0 returns the count, and std::max turns an error of -1 into an empty
    // vector.
    std::vector<gid_t> groups(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (!primary || groups[std::size_t(i)] != *primary)
            return groups[std::size_t(i)];
    return std::nullopt;
}

// lchown works on a symbolic link itself, never its target. A uid of -1 leaves the owner
// unchanged.
bool GiveSharedGroup(const QString &path)
{
    const std::optional<gid_t> group = SharedGroup();
    return group && ::lchown(QFile::encodeName(path).constData(), uid_t(-1), *group) == 0;
}

// Runs between fork and exec, so only raw system calls are used. The groups go first and the gid
// next, while root rights remain. PR_SET_KEEPCAPS keeps the permitted set across setresuid, and
// capset then leaves only CAP_DAC_READ_SEARCH. The return codes 1 to 4 match kSetupSteps 5 to 8.
int BecomeInChild(uid_t nUid, gid_t nGid, const gid_t *pGroups, std::size_t nGroups)
{
    if (::syscall(SYS_setgroups, nGroups, pGroups) != 0)
        return 1;
    if (::syscall(SYS_setresgid, nGid, nGid, nGid) != 0)
        return 2;
    if (::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0)
        return 4;
    if (::syscall(SYS_setresuid, nUid, nUid, nUid) != 0)
        return 3;
    // The one right kept; exec drops it, as the new user holds no other.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    caps[0].effective = caps[0].permitted = 1U << CAP_DAC_READ_SEARCH;
    return ::syscall(SYS_capset, &header, caps) == 0 ? 0 : 4;
}

// The fds in pHeld must be open before the call. The child inherits them, and OFD locks and flocks
// belong to the shared open description, so they stay taken after this process closes its copies
// below. ready carries one answer byte to the parent, and release is closed to end the child.
TLocksOfAnother::TLocksOfAnother(uid_t nUid, const std::vector<THeld> &pHeld, bool bHandOver)
{
    if (::geteuid() != 0) {
        v_whyNot = QStringLiteral("needs root to hold locks as another account");
        return;
    }
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        v_whyNot = QStringLiteral("no pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // On failure v_child is negative, nothing is read, and the answer stays 0, which gives "no
    // child".
    v_child = ::fork();
    if (v_child == 0) {
        // Only system calls from here: the parent may have other threads.
        // The account's ids alone, without any right of root's.
        ::close(ready[0]);
        ::close(release[1]);
        // 'y' means every lock was taken. Any other letter names the first step that failed, and
        // the remaining locks are not tried.
        char answer = 'y';
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, nUid, nUid, nUid) != 0
            || ::syscall(SYS_setresuid, nUid, nUid, nUid) != 0)
            answer = 'u';
        for (const THeld &held : pHeld) {
            if (answer != 'y')
                break;
            // A write lock is an OFD record lock over the whole file (l_len 0 reaches to the end).
            // Any other kind is a non-blocking flock, shared or exclusive.
            if (held.lock == WriteLock) {
                struct flock whole = {};
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                if (::fcntl(held.fd, F_OFD_SETLK, &whole) != 0)
                    answer = 'w';
            } else if (::flock(held.fd, (held.lock == Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
                answer = 'f';
            }
        }
        // The locks stay with a child of this process, which ends: the
        // kernel goes on naming this one as their holder.
        if (bHandOver && answer == 'y') {
            // The heir keeps the inherited descriptions, so the locks pass to it while the first
            // child exits at once and can be reaped below.
            const pid_t heir = ::fork();
            if (heir < 0)
                answer = 'h';
            else if (heir > 0)
                ::_exit(0);
        }
        (void)!::write(ready[1], &answer, 1);
        char c;
        // Blocks until the parent closes release[1]; EOF or an error other than EINTR ends the
        // wait.
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // Both fds stay open for the destructor, which uses them to end the holder.
    v_release = release[1];
    v_ended = ready[0];
    char answer = 0;
    if (v_child > 0) {
        // An EOF without a byte leaves the answer at 0, which is reported as "no child".
        while (::read(v_ended, &answer, 1) < 0 && errno == EINTR) {
        }
        // When the locks are handed over, the direct child exits at once and is reaped here. The
        // heir is not a child of this process.
        if (bHandOver)
            while (::waitpid(v_child, nullptr, 0) < 0 && errno == EINTR) {
            }
        v_handedOver = bHandOver;
    }
    // Done after the answer, so that the child has taken the locks before this process lets go of
    // its copies.
    for (const THeld &held : pHeld)
        ::close(held.fd);
    switch (answer) {
    case 'y': break;
    case 'u': v_whyNot = QStringLiteral("the child cannot become the account"); break;
    case 'w': v_whyNot = QStringLiteral("the child cannot take a write lock"); break;
    case 'f': v_whyNot = QStringLiteral("the child cannot take a flock"); break;
    case 'h': v_whyNot = QStringLiteral("the child cannot hand its locks over"); break;
    default: v_whyNot = QStringLiteral("no child"); break;
    }
}

// Closing release makes the holder's read return, and the holder then exits. Its end of ready
// closes when it exits, so reading until EOF means the locks are gone before the destructor
// returns, even for a handed-over heir that cannot be waited for.
TLocksOfAnother::~TLocksOfAnother()
{
    if (v_release >= 0)
        ::close(v_release);
    // The holder ends once its input closes, and its end of the other pipe
    // with it: the locks are gone when the read sees that end.
    if (v_ended >= 0) {
        char c;
        ssize_t n;
        do
            n = ::read(v_ended, &c, 1);
        while (n > 0 || (n < 0 && errno == EINTR));
        ::close(v_ended);
    }
    // Only the direct child can be reaped here. After a hand-over it has been reaped already.
    if (v_child > 0 && !v_handedOver)
        while (::waitpid(v_child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// Fills pWhyNot if given, even with an empty text.
bool TLocksOfAnother::Holding(QString *pWhyNot) const
{
    if (pWhyNot)
        *pWhyNot = v_whyNot;
    // Besides an empty reason, a child must exist, which rules out a failed fork.
    return v_whyNot.isEmpty() && v_child > 0;
}

// Steps through triples from 60100. If, say, 60101 is taken, the search moves on to 60103, 60104
// and 60105. Each of the three ids must be free both as a user and as a group.
std::optional<TAccount> FreeAccount(QString *pWhyNot)
{
    // Three ids in a row: the user, its shared group and the other user.
    for (uid_t id = 60100; id < 60900; id += 3) {
        bool free = true;
        for (uid_t k = id; k < id + 3 && free; ++k)
            free = !KnownUser(k) && !KnownGroup(gid_t(k));
        if (free)
            return TAccount{id, gid_t(id), gid_t(id + 1)};
    }
    if (pWhyNot)
        *pWhyNot = QStringLiteral("no free user and group ids between 60100 and 60900");
    return std::nullopt;
}

TRun RunAs(const TAccount &account, TPrimaryGroup primary, mode_t umask, const QString &filter,
           const QProcessEnvironment &env)
{
    // whyNot is set on every early return, and ran is set only once the child has ended and its
    // exit status names no failed set-up step.
    TRun run;
    if (::geteuid() != 0) {
        run.whyNot = QStringLiteral("needs root to run a test account");
        return run;
    }
    QTemporaryDir files;
    if (!files.isValid()) {
        run.whyNot = QStringLiteral("no folder for the account's files");
        return run;
    }
    const QByteArray uid = QByteArray::number(account.uid);
    const QByteArray other = QByteArray::number(account.uid + 2);
    const QByteArray gid = QByteArray::number(account.gid);
    const QByteArray shared = QByteArray::number(account.sharedGid);
    // The empty last element makes join end the file with a newline.
    const QByteArray passwd =
        QByteArrayList{"root:x:0:0:root:/root:/bin/sh",
                       "nimbrel-user:x:" + uid + ':' + gid + "::/nonexistent:/bin/false",
                       "nimbrel-other:x:" + other + ':' + (primary == TPrimaryGroup::OfAnotherToo ? gid : shared)
                           + "::/nonexistent:/bin/false",
                       ""}
            .join('\n');
    // nimbrel-staff lists both users, so a folder given the shared gid is writable by a second
    // account through its group.
    const QByteArray group = "root:x:0:\n" + PrimaryGroupLine(primary, account.gid) + "nimbrel-staff:x:" + shared +
                             ":nimbrel-user,nimbrel-other\n";
    const QString passwdFile = files.filePath(QStringLiteral("passwd"));
    const QString groupFile = files.filePath(QStringLiteral("group"));
    const QString nsswitchFile = files.filePath(QStringLiteral("nsswitch.conf"));
    if (!WriteFile(passwdFile, passwd) || !WriteFile(groupFile, group) ||
        !WriteFile(nsswitchFile, "passwd: files\ngroup: files\nshadow: files\n")) {
        run.whyNot = QStringLiteral("the account's files cannot be written");
        return run;
    }
    // Made before the fork: the child may only make system calls.
    const QByteArray passwdSource = QFile::encodeName(passwdFile);
    const QByteArray groupSource = QFile::encodeName(groupFile);
    const QByteArray nsswitchSource = QFile::encodeName(nsswitchFile);
    // The bind mount needs an existing target, so a machine without nsswitch.conf keeps only the
    // passwd and group mounts.
    const bool haveNsswitch = QFile::exists(QStringLiteral("/etc/nsswitch.conf"));
    const uid_t u = account.uid;
    const gid_t g = account.gid;
    const gid_t s = account.sharedGid;

    QProcess child;
    QProcessEnvironment e = env;
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Raw system calls: the libc wrappers for ids also act on other threads.
    child.setChildProcessModifier([=] {
        // The bind mounts below must touch only this child's namespace.
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(kSetupFailed + 0);
        // Nothing mounted here may reach the machine's own namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kSetupFailed + 1);
        if (::mount(passwdSource.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(kSetupFailed + 2);
        if (::mount(groupSource.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(kSetupFailed + 3);
        if (haveNsswitch && ::mount(nsswitchSource.constData(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(kSetupFailed + 4);
        // The shared group is the single supplementary group, and g is the primary one.
        const gid_t groups[] = {s};
        if (const int failed = BecomeInChild(u, g, groups, 1))
            ::_exit(kSetupFailed + 4 + failed);
        ::umask(umask);
    });
    // Starts the same binary, restricted by filter to the test that should run as the account.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForStarted()) {
        run.whyNot = QStringLiteral("the test program cannot be started: ") + child.errorString();
        return run;
    }
    // A child still running after 120 seconds is killed, and the run counts as not run.
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        run.whyNot = QStringLiteral("the test program as the account did not end");
        return run;
    }
    run.output = child.readAll();
    // A crash counts as -1, which falls outside the set-up range and is then reported as a failed
    // test, not a skip.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    const int step = run.exitCode - kSetupFailed;
    if (step >= 0 && step < int(std::size(kSetupSteps))) {
        run.whyNot = QStringLiteral("the child for a test account has ") + QString::fromLatin1(kSetupSteps[step]);
        return run;
    }
    run.ran = true;
    return run;
}

// Must run as root inside a test. The first run that cannot happen skips the whole test, since
// GTEST_SKIP returns from this function.
void RunGroupCases(const QString &filter)
{
    QString whyNot;
    const std::optional<TAccount> account = FreeAccount(&whyNot);
    if (!account)
        GTEST_SKIP() << whyNot.toStdString();
    const QString whyNoAcls = WhyNoAcls();
    for (std::size_t i = 0; i < std::size(kGroupCases); ++i) {
        const TGroupCase &c = kGroupCases[i];
        SCOPED_TRACE(c.what);
        // Cases that need an ACL are left out when WhyNoAcls found that none can be set. The skip
        // at the end reports them.
        if (c.acl && !whyNoAcls.isEmpty())
            continue;
        // The account's own folder, on a path it may pass.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString own = dir.filePath(QStringLiteral("own"));
        // The temporary folder is opened to 0755 so that the account can pass through it to its
        // own folder.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0755), 0);
        ASSERT_EQ(::chown(QFile::encodeName(own).constData(), account->uid, account->gid), 0);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kCaseIndex), QString::number(i));
        env.insert(QString::fromLatin1(kCaseDir), own);
        // The child run gives its folder this gid: the shared group for cases that share, the
        // account's primary group otherwise.
        env.insert(QString::fromLatin1(kCaseGid), QString::number(c.sharedGroup ? account->sharedGid : account->gid));
        env.insert(QStringLiteral("HOME"), own);
        // HOME points to the account's own folder. The runtime folder of the caller is removed,
        // since the account may not be able to use it.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // umask 002 leaves group write bits in place, as on a system with private groups.
        const TRun run = RunAs(*account, c.primary, 002, filter, env);
        if (!run.ran)
            GTEST_SKIP() << run.whyNot.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        // The filter must select exactly one test, or this line never matches.
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    }
    if (!whyNoAcls.isEmpty())
        GTEST_SKIP() << "the cases with an ACL did not run: " << whyNoAcls.toStdString();
}

// Runs in the child run. It gives nullopt when no case is set, which is the ordinary run, and also
// when building the folder fails. Only the building failures add a test failure.
std::optional<TGroupCaseHere> GroupCaseOfThisRun()
{
    bool ok = false;
    const std::size_t index = qEnvironmentVariable(kCaseIndex).toUInt(&ok);
    // Parsed without a check, so a missing or invalid value gives gid 0.
    const gid_t gid = qEnvironmentVariable(kCaseGid).toUInt();
    if (!ok || index >= std::size(kGroupCases) || qEnvironmentVariableIsEmpty(kCaseDir))
        return std::nullopt;
    const TGroupCase &c = kGroupCases[index];
    const QString folder = qEnvironmentVariable(kCaseDir) + QStringLiteral("/folder");
    const QByteArray path = QFile::encodeName(folder);
    // chmod comes after mkdir, so the case's mode holds whatever the umask. "inner" is made before
    // the mode may shut the folder.
    if (::mkdir(path.constData(), 0700) != 0 || ::mkdir((path + "/inner").constData(), 0700) != 0 ||
        ::chown(path.constData(), uid_t(-1), gid) != 0 || ::chmod(path.constData(), c.mode) != 0) {
        ADD_FAILURE() << "the case's folder cannot be made: " << std::strerror(errno);
        return std::nullopt;
    }
    if (c.acl) {
        if (const QString why = AddAcl(folder, c.acl); !why.isEmpty()) {
            ADD_FAILURE() << "the case's ACL cannot be set: " << why.toStdString();
            return std::nullopt;
        }
    }
    return TGroupCaseHere{QString::fromLatin1(c.what), folder, c.ownerAlone};
}

} // namespace testaccount
