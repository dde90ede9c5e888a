// The settings file: whatever lies in registry.json, reading it changes
// nothing, a refused change writes nothing, an accepted change keeps every
// value that was there (read back from the file, as another process would,
// and the same as the writer itself reads), writing again what was read
// gives the same bytes,
// a file that does not parse is kept aside byte for byte, a link planted at
// the name of that copy is replaced and one at the store's name refused,
// neither followed.

#include "FuzzSupport.h"
#include "platform/Registry.h"

#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <set>

namespace RegAccess = platform::RegAccess;
using platform::Registry;
using platform::RegRoot;
using platform::RegValueType;

namespace {

// Every query reads the whole file again, so the walk stops after a fixed
// number of them to stay linear in the input.
constexpr int kQueryBudget = 64;
const QString kProbeKey = QStringLiteral("FuzzProbe\\Inner");
const QString kProbeValue = QStringLiteral("Probe");
const QString kProbeText = QStringLiteral("x \"quoted\" \\ \u00e9\u20ac\U0001F600");

struct Walk
{
    std::set<QString> lines; // "path | value name | type | data"
    bool complete = true;
    int queries = 0;

    bool Spend()
    {
        if (queries++ < kQueryBudget)
            return true;
        complete = false;
        return false;
    }
};

QString ValueLine(const Registry &reg, const QString &path, const QString &name)
{
    QString data;
    const RegValueType type = reg.valueType(name);
    switch (type) {
    case RegValueType::String: data = reg.readString(name).value_or(QStringLiteral("<missing>")); break;
    case RegValueType::Integer: data = QString::number(reg.readInteger(name).value_or(-1)); break;
    case RegValueType::Float: data = QString::number(reg.readFloat(name).value_or(-1.0), 'g', 17); break;
    case RegValueType::None: data = QStringLiteral("<none>"); break;
    }
    return path + QStringLiteral(" | ") + name + QStringLiteral(" | ") + QString::number(int(type))
           + QStringLiteral(" | ") + data;
}

void WalkKey(Walk &w, const QString &path)
{
    if (!w.Spend())
        return;
    Registry reg(RegRoot::CurrentUser, RegAccess::Read);
    fuzz::Require(reg.openKeyReadOnly(QLatin1Char('\\') + path), "a listed key opens");
    if (!w.Spend())
        return;
    for (const QString &name : reg.valueNames()) {
        if (!w.Spend() || !w.Spend())
            return;
        w.lines.insert(ValueLine(reg, path, name));
    }
    if (!w.Spend())
        return;
    for (const QString &key : reg.keyNames()) {
        fuzz::Require(!key.isEmpty() && !key.contains(QLatin1Char('\\')), "key names are single segments");
        WalkKey(w, path.isEmpty() ? key : path + QLatin1Char('\\') + key);
        if (!w.complete)
            return;
    }
}

Walk WalkStore()
{
    Walk w;
    WalkKey(w, QString());
    return w;
}

bool IsProbeLine(const QString &line)
{
    return line.startsWith(QStringLiteral("FuzzProbe"), Qt::CaseInsensitive);
}

// The store as another process sees it: walked in a copy of the file in a
// folder of its own, which this process has never parsed, so that what the
// file holds is checked and not the tree this process keeps.
Walk WalkFileCopy(const QString &file, const QString &copyDir, bool &probeReadsBack)
{
    const QString copy = copyDir + QStringLiteral("/registry.json");
    fuzz::Require(QDir().mkpath(copyDir) && (!QFileInfo::exists(copy) || QFile::remove(copy)) &&
                      QFile::copy(file, copy),
                  "the written store can be copied");
    const QString dir = Registry::userConfigDir();
    Registry::setUserConfigDir(copyDir);
    const Walk w = WalkStore();
    Registry reg(RegRoot::CurrentUser, RegAccess::Read);
    probeReadsBack = reg.openKeyReadOnly(kProbeKey) && reg.readString(kProbeValue) == kProbeText;
    Registry::setUserConfigDir(dir);
    return w;
}

bool WriteProbe(const QString &text)
{
    Registry reg;
    return reg.openKey(kProbeKey, true) && reg.writeString(kProbeValue, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int run = 0;
    const QByteArray input = fuzz::Bytes(data, size);
    const QString dir = fuzz::ScratchDir() + QStringLiteral("/run") + QString::number(run++);
    fuzz::Require(QDir().mkpath(dir), "the store folder can be made");
    Registry::setUserConfigDir(dir);
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QString bad = file + QStringLiteral(".bad");
    const QString target = fuzz::ScratchDir() + QStringLiteral("/link-target");
    const QByteArray targetBytes("not to be written through a link\n");
    fuzz::Require(fuzz::WriteAll(target, targetBytes), "the link target can be written");
    fuzz::Require(QFile::link(target, bad), "a link can be planted");
    fuzz::Require(fuzz::WriteAll(file, input), "the store file can be written");

    // Reading changes nothing.
    const Walk before = WalkStore();
    fuzz::Require(fuzz::ReadAll(file) == input, "reading leaves the file as it was");

    // A change the key's rights refuse writes nothing.
    {
        Registry ro(RegRoot::CurrentUser, RegAccess::Read);
        if (ro.openKeyReadOnly(QString()))
            fuzz::Require(!ro.writeString(kProbeValue, kProbeText), "a read-only key refuses a write");
        fuzz::Require(fuzz::ReadAll(file) == input, "a refused write leaves the file as it was");
        fuzz::Require(QFileInfo(bad).isSymLink(), "a refused write keeps no copy");
    }

    // An accepted change.
    fuzz::Require(WriteProbe(kProbeText), "a new value is written");
    const QByteArray written = fuzz::ReadAll(file);
    fuzz::Require(fuzz::ReadAll(target) == targetBytes, "the planted link is not followed");
    const bool refused = !QFileInfo(bad).isSymLink();
    if (refused)
        fuzz::Require(fuzz::ReadAll(bad) == input, "a file that did not parse is kept byte for byte");
    const Walk seen = WalkStore();
    bool probeReadsBack = false;
    const Walk after = WalkFileCopy(file, dir + QStringLiteral("-reread"), probeReadsBack);
    if (after.complete) {
        fuzz::Require(probeReadsBack, "the written value reads back from the file");
        fuzz::Require(seen.complete && seen.lines == after.lines, "the writer reads what the file holds");
    }
    if (before.complete && after.complete) {
        for (const QString &line : before.lines)
            if (!IsProbeLine(line))
                fuzz::Require(after.lines.count(line) == 1, "a change keeps every other value");
        for (const QString &line : after.lines)
            if (!IsProbeLine(line))
                fuzz::Require(!refused && before.lines.count(line) == 1, "a change adds nothing else");
    }

    // Write, read, write: the same bytes.
    fuzz::Require(WriteProbe(QStringLiteral("other")) && WriteProbe(kProbeText), "the value is written again");
    fuzz::Require(fuzz::ReadAll(file) == written, "writing what was read gives the same bytes");

    // A link planted at the store's name: the change is refused, and the
    // link and what it points to stay as they were.
    const QString storeTarget = fuzz::ScratchDir() + QStringLiteral("/store-target");
    QFile::remove(storeTarget);
    fuzz::Require(QFile::rename(file, storeTarget) && QFile::link(storeTarget, file), "a link can be planted");
    fuzz::Require(!WriteProbe(QStringLiteral("other")), "a change to a store that is a link is refused");
    fuzz::Require(fuzz::ReadAll(storeTarget) == written, "a link at the store's name is not followed");
    fuzz::Require(QFileInfo(file).isSymLink(), "the link is left in place");

    QDir(dir).removeRecursively();
    QDir(dir + QStringLiteral("-reread")).removeRecursively();
    return 0;
}
