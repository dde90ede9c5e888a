#include "common/Sandbox.h"

#include "common/EnvGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

constexpr char kMark[] = "NIMBREL_TEST_SANDBOX";

// A folder with the given mode whatever the umask; missing parents with mode
// 0755, as the program refuses a path through folders others may write into.
bool MakeFolder(const QString &path, mode_t mode)
{
    const QString parent = QFileInfo(path).path();
    if (!QFileInfo(parent).isDir() && !MakeFolder(parent, 0755))
        return false;
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

Sandbox::Sandbox(Mode mode) : m_dir(QDir::tempPath() + QStringLiteral("/nimbrel-sandbox-XXXXXX"))
{
    // Like the real places, the root and the temporary folder can be
    // entered by other users: a test may start a copy of itself as an
    // ordinary user in a folder of its own under TMPDIR.
    if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0)
        return;
    // Private folders are checked for their owner and mode by the program.
    struct Folder
    {
        const char *path;
        mode_t mode;
    };
    const Folder folders[] = {
        {"home", 0700},         {"home/.config", 0700},      {"home/.local/share/applications", 0755},
        {"home/.local/state", 0700}, {"home/.cache", 0700},  {"run", 0700},
        {"tmp", 01777},          {"tmp/nimbrel", 0700},       {"etc/xdg", 0755},
        {"usr/share/applications", 0755},
    };
    for (const Folder &f : folders) {
        if (!MakeFolder(Path(QString::fromLatin1(f.path)), f.mode))
            return;
    }
    m_variables = {
        {"HOME", Home()},
        {"XDG_CONFIG_HOME", Path(QStringLiteral("home/.config"))},
        {"XDG_DATA_HOME", Path(QStringLiteral("home/.local/share"))},
        {"XDG_STATE_HOME", Path(QStringLiteral("home/.local/state"))},
        {"XDG_CACHE_HOME", Path(QStringLiteral("home/.cache"))},
        {"XDG_RUNTIME_DIR", RuntimeDir()},
        {"TMPDIR", Path(QStringLiteral("tmp"))},
        {"NIMBREL_CONFIG_HOME", UserConfigDir()},
        {"NIMBREL_SYSTEM_CONFIG_DIR", SystemConfigDir()},
        {"NIMBREL_RUNTIME_DIR", RuntimeDir()},
        {"NIMBREL_TEMP_DIR", TempDir()},
        {"NIMBREL_USER_APPLICATIONS_DIR", UserApplicationsDir()},
        {"NIMBREL_SYSTEM_APPLICATIONS_DIR", SystemApplicationsDir()},
    };
    m_valid = true;
    if (mode == Mode::SetEnvironment) {
        for (const auto &[name, value] : m_variables)
            m_guards.push_back(std::make_unique<EnvGuard>(name, QFile::encodeName(value)));
        m_guards.push_back(std::make_unique<EnvGuard>(kMark, QFile::encodeName(Root())));
    }
}

Sandbox::~Sandbox()
{
    // Old values back in the reverse order, before the folder goes.
    while (!m_guards.empty())
        m_guards.pop_back();
}

bool Sandbox::Active()
{
    return !qEnvironmentVariableIsEmpty(kMark);
}

QString Sandbox::Path(const QString &relative) const
{
    return m_dir.path() + QLatin1Char('/') + relative;
}

QProcessEnvironment Sandbox::Environment(QProcessEnvironment base) const
{
    for (const auto &[name, value] : m_variables)
        base.insert(QString::fromLatin1(name), value);
    return base;
}
