#pragma once
// A private stand-in for everything outside the program's own memory that a
// test or benchmark could otherwise write: the user's home, settings, data,
// cache and runtime folders, the temporary folder, the machine-wide settings
// and the menu-entry folders of both scopes. All of them lie in one
// temporary folder that goes away with the sandbox.
//
// By default the sandbox points the process's environment at its folders
// (the XDG variables, HOME, TMPDIR and the program's NIMBREL_* variables)
// and puts every old value back when it goes. Create it before the
// QApplication, so that Qt and the font cache see the sandbox's home too.
// It also marks the environment (NIMBREL_TEST_SANDBOX), so that child
// processes know they run inside it. With FoldersOnly it leaves this process alone and only hands out an
// environment for a child process (Environment()).
//
// The layout mirrors a real system, so that folders the program derives
// from the ones named (icons beside the applications folder, a lock next to
// the settings file) stay inside as well:
//   home/                          HOME
//   home/.config                   XDG_CONFIG_HOME
//   home/.config/corvane           NIMBREL_CONFIG_HOME (not created)
//   home/.local/share              XDG_DATA_HOME
//   home/.local/share/applications NIMBREL_USER_APPLICATIONS_DIR
//   home/.local/state              XDG_STATE_HOME
//   home/.cache                    XDG_CACHE_HOME
//   run/                           XDG_RUNTIME_DIR, NIMBREL_RUNTIME_DIR
//   tmp/                           TMPDIR
//   tmp/nimbrel                    NIMBREL_TEMP_DIR
//   etc/xdg/corvane                NIMBREL_SYSTEM_CONFIG_DIR (not created)
//   usr/share/applications         NIMBREL_SYSTEM_APPLICATIONS_DIR

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

class EnvGuard;

class Sandbox
{
public:
    enum class Mode { SetEnvironment, FoldersOnly };

    explicit Sandbox(Mode mode = Mode::SetEnvironment);
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // False when the folders could not be made; the environment is then
    // left as it was.
    bool IsValid() const { return m_valid; }

    QString Root() const { return m_dir.path(); }
    // A path below the root ("home/.config").
    QString Path(const QString &relative) const;

    QString Home() const { return Path(QStringLiteral("home")); }
    QString UserConfigDir() const { return Path(QStringLiteral("home/.config/corvane")); }
    QString SystemConfigDir() const { return Path(QStringLiteral("etc/xdg/corvane")); }
    QString UserApplicationsDir() const { return Path(QStringLiteral("home/.local/share/applications")); }
    QString SystemApplicationsDir() const { return Path(QStringLiteral("usr/share/applications")); }
    QString RuntimeDir() const { return Path(QStringLiteral("run")); }
    QString TempDir() const { return Path(QStringLiteral("tmp/nimbrel")); }

    // True in a process started inside a sandbox of another process (for
    // instance a test binary re-run as another user): that one already
    // stands in for the real places.
    static bool Active();

    // Name and value of every variable that points into the sandbox.
    const std::vector<std::pair<const char *, QString>> &Variables() const { return m_variables; }

    // base with the sandbox's variables in place of the caller's.
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    std::vector<std::pair<const char *, QString>> m_variables;
    std::vector<std::unique_ptr<EnvGuard>> m_guards;
};
