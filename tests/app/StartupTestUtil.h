#pragma once
// Starting the main window in tests.
//
// The window's first showing runs the whole start-up sequence. A test that
// wants a working window without the first-start dialogs creates a
// LaterStart after pointing the registry store at its temporary folder and
// before creating the window: the store then holds what a later start of
// this version finds (a chosen locale, an earlier counted start, the upgrade
// reminder switched off), and the operations that would install into the
// desktop, delete the program file or end the process are recorded instead.

#include "app/StartupSequence.h"
#include "common/LaterStart.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace startuptest {

// What the stand-ins saw, in order.
struct StartupRecord
{
    QStringList calls;
    bool halted = false;
};

inline QString Flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Operations that leave the desktop, the program file and the process alone:
// every installation step and HaltProgram only append their name and
// arguments ("Name a|b|c") to record->calls. The glossary, locale check,
// configuration check and start-up actions stay the real ones. The program
// is "/opt/nimbrel/nimbrel", started with the given parameters.
inline TStartupOperations RecordingOperations(const std::shared_ptr<StartupRecord> &record,
                                              const QStringList &parameters = {})
{
    TStartupOperations ops = DefaultStartupOperations();
    ops.programPath = QStringLiteral("/opt/nimbrel/nimbrel");
    ops.arguments = QStringList{ops.programPath} + parameters;
    ops.DeleteStartMenuItem = [record](const QString &dir, const QString &item, bool withUninstall,
                                       const QString &prefix) {
        record->calls << QStringLiteral("DeleteStartMenuItem ")
                             + QStringList{dir, item, Flag(withUninstall), prefix}.join(QLatin1Char('|'));
        return true;
    };
    ops.DeleteUninstallEntry = [record](const QString &item) {
        record->calls << QStringLiteral("DeleteUninstallEntry ") + item;
        return true;
    };
    ops.DeleteExecutable = [record](bool initiate, const QStringList &arguments, const QString &) {
        record->calls << QStringLiteral("DeleteExecutable ") + Flag(initiate);
        // Without initiating, only the self-deleting copy answers true.
        return initiate || arguments.join(QLatin1Char(' ')).contains(QStringLiteral("PID:"));
    };
    ops.CreateStartMenuItem = [record](bool allUsers, const QString &dir, const QString &item, const QString &path,
                                       const QString &args, int icon, bool withUninstall, const QString &prefix,
                                       int uninstallIcon) {
        record->calls << QStringLiteral("CreateStartMenuItem ")
                             + QStringList{Flag(allUsers), dir, item, path, args, QString::number(icon),
                                           Flag(withUninstall), prefix, QString::number(uninstallIcon)}
                                   .join(QLatin1Char('|'));
        return true;
    };
    ops.CreateUninstallEntry = [record](bool allUsers, const QString &item, const QString &path,
                                        const QString &description, const QString &vendor, int version,
                                        const QString &url, const QString &support) {
        record->calls << QStringLiteral("CreateUninstallEntry ")
                             + QStringList{Flag(allUsers), item, path, description, vendor,
                                           QString::number(version), url, support}
                                   .join(QLatin1Char('|'));
        return true;
    };
    ops.HaltProgram = [record] {
        record->calls << QStringLiteral("HaltProgram");
        record->halted = true;
    };
    return ops;
}

// Ops with the real installation steps (start-menu items and uninstall
// entry, made and deleted) in place of whatever they held.
inline TStartupOperations WithRealInstallation(TStartupOperations ops)
{
    const TStartupOperations real = DefaultStartupOperations();
    ops.CreateStartMenuItem = real.CreateStartMenuItem;
    ops.CreateUninstallEntry = real.CreateUninstallEntry;
    ops.DeleteStartMenuItem = real.DeleteStartMenuItem;
    ops.DeleteUninstallEntry = real.DeleteUninstallEntry;
    return ops;
}

// Sets up a later start for the window created next; restores the real
// operations when it goes.
class LaterStart
{
public:
    LaterStart() : m_record(std::make_shared<StartupRecord>())
    {
        StoreLaterStartSettings();
        SetStartupOperations(RecordingOperations(m_record));
    }
    ~LaterStart()
    {
        ResetStartupOperations();
        CommonRegistryKey.clear();
        ProgramRegistryKey.clear();
        CurrentVersionName.clear();
    }
    LaterStart(const LaterStart &) = delete;
    LaterStart &operator=(const LaterStart &) = delete;

    const StartupRecord &Record() const { return *m_record; }

private:
    std::shared_ptr<StartupRecord> m_record;
};

} // namespace startuptest
