// The platform layer: the rich-text reader on 1 MB of text with a format
// change at every word, read into the document of a text box as the privacy
// notice and the disclaimer are; the settings store's reads from a store of
// 1 MB and from a damaged one of 1 MB and 16 MiB (the largest store still
// read), and the first read of a store of 3 GiB (a sparse file) beyond that
// bound; reads and writes of a store of empty keys of 5 MB and at that
// bound; and a start of the real program (offscreen) up to its first painted
// chart with an empty, a 1 MB settings file and a store at the bound, and
// among 300 000 accounts with folders open to the user's private group.
//
//   build-<name>/bench/bench_platform
//
// The program started and the store are pointed at temporary folders, so the
// settings, menu entries and runtime files of the user running the benchmark
// are neither read nor changed.

#include "platform/Registry.h"
#include "platform/RichText.h"

#include "OffscreenMain.h"
#include "common/Sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Words of five to eight letters, each in a format of its own (bold, italic,
// size or colour in turn), with a paragraph break every 200 words so that
// some paragraphs are long.
QByteArray WordFormattedRtf(qsizetype nBytes, int nWordsPerParagraph)
{
    static const char *const kFormats[] = {"\\b ", "\\b0\\i ", "\\i0\\fs28 ", "\\fs24\\cf1 ", "\\cf0\\ul ",
                                           "\\ulnone "};
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue255;}\\f0\\fs24 ";
    rtf.reserve(nBytes + 64);
    int word = 0;
    while (rtf.size() < nBytes) {
        rtf += kFormats[word % 6];
        rtf += QByteArray("wordtext", 5 + word % 4);
        rtf += ' ';
        if (++word % nWordsPerParagraph == 0)
            rtf += "\\par ";
    }
    rtf += '}';
    return rtf;
}

void BM_ReadRichTextFormatPerWord(benchmark::State &state)
{
    const QByteArray rtf = WordFormattedRtf(state.range(0), int(state.range(1)));
    QTextEdit edit;
    edit.resize(600, 400);
    for (auto _ : state) {
        platform::LoadRichText(&edit, rtf);
        benchmark::DoNotOptimize(edit.document()->characterCount());
    }
    state.SetBytesProcessed(state.iterations() * rtf.size());
}
// 1 MB in paragraphs of 200 words, and 180 KB in one single paragraph.
BENCHMARK(BM_ReadRichTextFormatPerWord)
    ->Args({1 << 20, 200})
    ->Args({180 << 10, 1 << 30})
    ->Unit(benchmark::kMillisecond);

using platform::RegRoot;
using platform::Registry;

QJsonObject Key(const QString &name, const QJsonArray &values, const QJsonArray &keys = {})
{
    return QJsonObject{
        {QStringLiteral("name"), name}, {QStringLiteral("values"), values}, {QStringLiteral("keys"), keys}};
}

QJsonObject IntValue(const QString &name, int data)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("integer")},
                       {QStringLiteral("data"), data}};
}

// A settings file with a stored locale (so no start-up dialog asks for one)
// and, with fillerBytes > 0, keys of many small values up to that size.
QByteArray SettingsFile(qsizetype fillerBytes)
{
    QJsonArray filler;
    qsizetype size = 0;
    for (int k = 0; size < fillerBytes; ++k) {
        QJsonArray values;
        for (int v = 0; v < 50; ++v) {
            const QString text = QStringLiteral("value %1 of key %2, some text of a stored setting").arg(v).arg(k);
            values.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Value%1").arg(v)},
                                      {QStringLiteral("type"), QStringLiteral("string")},
                                      {QStringLiteral("data"), text}});
            size += text.size() + 70; // with the JSON around it
        }
        filler.append(Key(QStringLiteral("Key%1").arg(k), values));
    }
    const QJsonObject locale = Key(QStringLiteral("Locale"), QJsonArray{IntValue(QStringLiteral("Country"), 1),
                                                                        IntValue(QStringLiteral("Language"), 1033)});
    QJsonArray corvane{locale};
    if (!filler.isEmpty())
        corvane.append(Key(QStringLiteral("Filler"), {}, filler));
    const QJsonObject root =
        Key(QString(), {},
            QJsonArray{Key(QStringLiteral("Software"), {}, QJsonArray{Key(QStringLiteral("Corvane"), {}, corvane)})});
    QJsonObject top{{QStringLiteral("nimbrel-registry"), 1}, {QStringLiteral("root"), root}};
    top.remove(QStringLiteral("name"));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Points the store at `dir` and puts a 1 MB settings file there.
bool UseA1MBStore(const QTemporaryDir &dir, benchmark::State &state)
{
    Registry::setUserConfigDir(dir.path());
    if (WriteFile(Registry::storeFile(RegRoot::CurrentUser), SettingsFile(1 << 20)))
        return true;
    state.SkipWithError("cannot write the settings file");
    return false;
}

void BM_ReadFromA1MBStore(benchmark::State &state)
{
    QTemporaryDir dir;
    if (!UseA1MBStore(dir, state))
        return;
    for (auto _ : state) {
        Registry reg(RegRoot::CurrentUser, platform::RegAccess::Read);
        reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false);
        benchmark::DoNotOptimize(reg.readInteger(QStringLiteral("Language"), 0));
    }
    Registry::setUserConfigDir(QString());
}
BENCHMARK(BM_ReadFromA1MBStore)->Unit(benchmark::kMicrosecond);

// A store of `bytes` bytes in the layout the store writes, of many small
// values, whose last bytes were lost: it does not parse.
QByteArray DamagedStore(qsizetype bytes)
{
    QByteArray out = "{\n    \"nimbrel-registry\": 1,\n    \"root\": {\n        \"keys\": [\n            {\n"
                     "                \"keys\": [\n                ],\n                \"name\": \"Filler\",\n"
                     "                \"values\": [\n";
    out.reserve(bytes + 256);
    for (int v = 0; out.size() < bytes; ++v) {
        out += v == 0 ? "" : ",\n";
        out += "                    {\n                        \"data\": \"value ";
        out += QByteArray::number(v);
        out += ", some text of a stored setting\",\n                        \"name\": \"Value";
        out += QByteArray::number(v);
        out += "\",\n                        \"type\": \"string\"\n                    }";
    }
    return out; // the closing brackets are missing
}

// One read from a damaged store after the first: like a valid one, it is
// parsed once and the verdict kept while the file is unchanged.
void BM_ReadFromADamagedStore(benchmark::State &state)
{
    QTemporaryDir dir;
    Registry::setUserConfigDir(dir.path());
    if (!WriteFile(Registry::storeFile(RegRoot::CurrentUser), DamagedStore(state.range(0)))) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    const auto read = [] {
        Registry reg(RegRoot::CurrentUser, platform::RegAccess::Read);
        return reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false);
    };
    read();
    for (auto _ : state)
        benchmark::DoNotOptimize(read());
    Registry::setUserConfigDir(QString());
}
// 16 MiB: the largest store that is still read at all.
BENCHMARK(BM_ReadFromADamagedStore)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// The first read of a store of 3 GiB, far beyond the largest store read: it
// is damaged by its size alone. The file is touched before each read, so
// that the verdict kept from the last one does not apply.
void BM_FirstReadOfAHugeStore(benchmark::State &state)
{
    QTemporaryDir dir;
    Registry::setUserConfigDir(dir.path());
    const QByteArray file = QFile::encodeName(Registry::storeFile(RegRoot::CurrentUser));
    if (!WriteFile(QFile::decodeName(file), QByteArray()) || ::truncate(file.constData(), off_t(3) << 30) != 0) {
        state.SkipWithError("cannot make the settings file");
        return;
    }
    for (auto _ : state) {
        ::utimensat(AT_FDCWD, file.constData(), nullptr, 0);
        Registry reg(RegRoot::CurrentUser, platform::RegAccess::Read);
        benchmark::DoNotOptimize(reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false));
    }
    Registry::setUserConfigDir(QString());
}
BENCHMARK(BM_FirstReadOfAHugeStore)->Unit(benchmark::kMicrosecond);

// One changed value: re-check under the lock, write and replace 1 MB.
void BM_WriteToA1MBStore(benchmark::State &state)
{
    QTemporaryDir dir;
    if (!UseA1MBStore(dir, state))
        return;
    Registry reg;
    reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(reg.writeInteger(QStringLiteral("Count"), ++i));
    Registry::setUserConfigDir(QString());
}
BENCHMARK(BM_WriteToA1MBStore)->Unit(benchmark::kMillisecond);

// Points the store at a new folder n below `dir`, holding `bytes`: nothing
// parsed before can be reused. Its path.
QString UseAFreshStore(const QTemporaryDir &dir, int n, const QByteArray &bytes)
{
    const QString sub = dir.path() + QStringLiteral("/%1").arg(n);
    QDir().mkpath(sub);
    Registry::setUserConfigDir(sub);
    WriteFile(Registry::storeFile(RegRoot::CurrentUser), bytes);
    return sub;
}

// The first read of a 1 MB store: open and parse.
void BM_FirstReadOfA1MBStore(benchmark::State &state)
{
    QTemporaryDir dir;
    const QByteArray bytes = SettingsFile(1 << 20);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UseAFreshStore(dir, ++n, bytes);
        state.ResumeTiming();
        Registry reg(RegRoot::CurrentUser, platform::RegAccess::Read);
        benchmark::DoNotOptimize(reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false));
    }
    Registry::setUserConfigDir(QString());
}
BENCHMARK(BM_FirstReadOfA1MBStore)->Unit(benchmark::kMillisecond);

// A store in one line, as another program may leave it: empty keys
// "Key0000000"... up to about `bytes`, then the program's own keys (the
// locale), which every look-up from the root passes the empty keys to find.
QByteArray CompactStoreOfEmptyKeys(qsizetype bytes)
{
    static const char kOwn[] =
        "{\"keys\":[{\"keys\":[{\"keys\":[],\"name\":\"Locale\",\"values\":[{\"data\":1,\"name\":\"Country\","
        "\"type\":\"integer\"},{\"data\":1033,\"name\":\"Language\",\"type\":\"integer\"}]}],\"name\":\"Corvane\","
        "\"values\":[]}],\"name\":\"Software\",\"values\":[]}],\"values\":[]}}\n";
    QByteArray out = "{\"nimbrel-registry\":1,\"root\":{\"keys\":[";
    out.reserve(bytes);
    char key[64];
    for (int k = 0; out.size() + qsizetype(sizeof kOwn) + 64 < bytes; ++k)
        out.append(key, std::snprintf(key, sizeof key, "{\"keys\":[],\"name\":\"Key%07d\",\"values\":[]},", k));
    return out + kOwn;
}

// The largest store of empty keys below the bound of 16 MiB, which is read.
constexpr qsizetype kStoreAtTheBound = (qsizetype(16) << 20) - 1024;

// Points the store at `dir` and puts a store of empty keys of `bytes` there.
bool UseAStoreOfEmptyKeys(const QTemporaryDir &dir, qsizetype bytes, benchmark::State &state)
{
    Registry::setUserConfigDir(dir.path());
    if (WriteFile(Registry::storeFile(RegRoot::CurrentUser), CompactStoreOfEmptyKeys(bytes)))
        return true;
    state.SkipWithError("cannot write the settings file");
    return false;
}

bool ReadsTheLanguage()
{
    Registry reg(RegRoot::CurrentUser, platform::RegAccess::Read);
    return reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false)
           && reg.readInteger(QStringLiteral("Language"), 0) == 1033;
}

// The memory this process holds from malloc, in MB.
double HeldMB()
{
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / double(1 << 20);
}

// The first read of a store of empty keys (state.range(0) bytes in one line)
// in a new folder, with the first look-up of a value behind them. HeldMB:
// the memory the parsed store holds afterwards (while it is read, its bytes
// are held as well).
void BM_FirstReadOfAStoreOfEmptyKeys(benchmark::State &state)
{
    QTemporaryDir dir;
    const QByteArray bytes = CompactStoreOfEmptyKeys(state.range(0));
    // A store that is not there: the cache lets go of the last one read.
    Registry::setUserConfigDir(dir.path());
    ReadsTheLanguage();
    const double before = HeldMB();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString sub = UseAFreshStore(dir, ++n, bytes);
        state.ResumeTiming();
        if (!ReadsTheLanguage()) {
            state.SkipWithError("the store does not read");
            break;
        }
        state.PauseTiming();
        QDir(sub).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["HeldMB"] = HeldMB() - before;
    Registry::setUserConfigDir(dir.path());
    ReadsTheLanguage();
    Registry::setUserConfigDir(QString());
}
BENCHMARK(BM_FirstReadOfAStoreOfEmptyKeys)->Arg(5 << 20)->Arg(kStoreAtTheBound)->Unit(benchmark::kMillisecond);

// One read of a value whose key lies behind the empty keys of a store at the
// bound, after the first: every query of a start is one.
void BM_ReadBehindManyKeys(benchmark::State &state)
{
    QTemporaryDir dir;
    if (!UseAStoreOfEmptyKeys(dir, kStoreAtTheBound, state))
        return;
    ReadsTheLanguage();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadsTheLanguage());
    Registry::setUserConfigDir(QString());
}
BENCHMARK(BM_ReadBehindManyKeys)->Unit(benchmark::kMicrosecond);

// One changed value in a store of empty keys (state.range(0) bytes as
// found): the store is looked at again under the lock, written and replaced.
void BM_WriteToAStoreOfEmptyKeys(benchmark::State &state)
{
    QTemporaryDir dir;
    if (!UseAStoreOfEmptyKeys(dir, state.range(0), state))
        return;
    Registry reg;
    reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false);
    int i = 0;
    for (auto _ : state) {
        if (!reg.writeInteger(QStringLiteral("Count"), ++i)) {
            state.SkipWithError("the change is not stored");
            break;
        }
    }
    Registry::setUserConfigDir(QString());
}
BENCHMARK(BM_WriteToAStoreOfEmptyKeys)->Arg(5 << 20)->Arg(kStoreAtTheBound)->Unit(benchmark::kMillisecond);

// Milliseconds from starting the program with `env` to its first painted
// chart, as it reports it with NIMBREL_TRACE_STARTUP, or -1 with its output
// in `out`. `modifier`, when given, runs in the child before the program.
qint64 StartToFirstPaint(const QProcessEnvironment &env, const std::function<void()> &modifier, QByteArray &out)
{
    QProcess nimbrel;
    nimbrel.setProcessEnvironment(env);
    nimbrel.setProcessChannelMode(QProcess::MergedChannels);
    if (modifier)
        nimbrel.setChildProcessModifier(modifier);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    // A parameter: no disclaimer and no upgrade reminder wait at the start.
    nimbrel.start(QStringLiteral(NIMBREL_EXECUTABLE), {QStringLiteral("bench")});
    static const QByteArray kTrace("first chart painted at ");
    qint64 painted = -1;
    out.clear();
    while (painted < 0 && nimbrel.waitForReadyRead(30000)) {
        out += nimbrel.readAll();
        const qsizetype at = out.indexOf(kTrace);
        const qsizetype end = at >= 0 ? out.indexOf(" ms", at) : -1;
        if (end > at)
            painted = out.mid(at + kTrace.size(), end - at - kTrace.size()).toLongLong();
    }
    nimbrel.kill();
    nimbrel.waitForFinished(30000);
    return painted < 0 ? -1 : painted - started;
}

// The environment of the program started in `sandbox`, with a settings file
// whose filler is `fillerBytes` (a negative number: a store of empty keys of
// that many bytes); false when the file cannot be written.
bool StartEnvironment(const Sandbox &sandbox, qsizetype fillerBytes, QProcessEnvironment &env)
{
    // Home, settings, menu, runtime and temporary folders of the program lie
    // in the sandbox; this process keeps its own.
    env = sandbox.Environment();
    const QString config = sandbox.UserConfigDir();
    QDir().mkpath(config);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NIMBREL_TRACE_STARTUP"), QStringLiteral("1"));
    env.insert(QStringLiteral("NIMBREL_TEST_AUTOCLOSE"), QStringLiteral("50"));
    return WriteFile(config + QStringLiteral("/registry.json"),
                     fillerBytes < 0 ? CompactStoreOfEmptyKeys(-fillerBytes) : SettingsFile(fillerBytes));
}

// Times the starts after the first, which also creates the menu entries and
// the uninstall entry: the later starts a user meets every day.
void TimeLaterStarts(benchmark::State &state, const QProcessEnvironment &env,
                     const std::function<void()> &modifier = {})
{
    QByteArray out;
    StartToFirstPaint(env, modifier, out);
    for (auto _ : state) {
        const qint64 ms = StartToFirstPaint(env, modifier, out);
        if (ms < 0) {
            state.SkipWithError(("no first paint reported: " + out.toStdString()).c_str());
            return;
        }
        state.SetIterationTime(double(ms) / 1000.0);
    }
}

// Time from starting the program to its first painted chart; state.range(0)
// is the settings file's filler in bytes, or minus the size of a store of
// empty keys at the bound, which each start saves some fourteen times.
void BM_StartToFirstPaint(benchmark::State &state)
{
    const Sandbox sandbox(Sandbox::Mode::FoldersOnly);
    QProcessEnvironment env;
    if (!StartEnvironment(sandbox, state.range(0), env)) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    TimeLaterStarts(state, env);
}
BENCHMARK(BM_StartToFirstPaint)
    ->Arg(0)
    ->Arg(1 << 20)
    ->Arg(-kStoreAtTheBound)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// The same start where the password database holds root and state.range(0)
// further accounts, as a large network directory may, and the folders on
// the way to the settings and menu entries are open to root's group. Root's
// group is then its private group, so each such folder is passed only when
// no other account has that group as its primary one. The database is
// files of the sandbox that the program sees in a mount namespace of its
// own; no other process sees them.
void BM_StartToFirstPaintAmongManyAccounts(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for a mount namespace");
        return;
    }
    const Sandbox sandbox(Sandbox::Mode::FoldersOnly);
    QProcessEnvironment env;
    if (!StartEnvironment(sandbox, 0, env)) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    for (const char *folder : {"", "home", "home/.config", "home/.config/corvane", "home/.local", "home/.local/share",
                               "home/.local/share/applications"}) {
        if (::chmod(QFile::encodeName(sandbox.Path(QString::fromLatin1(folder))).constData(), 0775) != 0) {
            state.SkipWithError("cannot open the sandbox's folders to the group");
            return;
        }
    }
    QByteArray passwd = "root:x:0:0:root:/root:/bin/sh\n";
    for (qint64 n = 0; n < state.range(0); ++n) {
        const QByteArray id = QByteArray::number(100000 + n);
        passwd += "account" + id + ":x:" + id + ':' + id + "::/nonexistent:/usr/sbin/nologin\n";
    }
    const QString passwdFile = sandbox.Path(QStringLiteral("passwd"));
    const QString groupFile = sandbox.Path(QStringLiteral("group"));
    const QString nsswitchFile = sandbox.Path(QStringLiteral("nsswitch.conf"));
    if (!WriteFile(passwdFile, passwd) || !WriteFile(groupFile, "root:x:0:\n")
        || !WriteFile(nsswitchFile, "passwd: files\ngroup: files\n")) {
        state.SkipWithError("cannot write the password database");
        return;
    }
    // Made before the fork: the child may only make system calls.
    const QByteArray passwdSource = QFile::encodeName(passwdFile);
    const QByteArray groupSource = QFile::encodeName(groupFile);
    const QByteArray nsswitchSource = QFile::encodeName(nsswitchFile);
    const bool haveNsswitch = QFile::exists(QStringLiteral("/etc/nsswitch.conf"));
    TimeLaterStarts(state, env, [=] {
        // Nothing mounted here may reach the machine's own namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(passwdSource.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0
            || ::mount(groupSource.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0
            || (haveNsswitch
                && ::mount(nsswitchSource.constData(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)) {
            static const char kWhy[] = "no mount namespace with the password database\n";
            (void)!::write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
            ::_exit(1);
        }
        // The folders a user makes are open to the group too.
        ::umask(002);
    });
}
BENCHMARK(BM_StartToFirstPaintAmongManyAccounts)
    ->Arg(0)
    ->Arg(300000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

} // namespace

int main(int argc, char **argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
