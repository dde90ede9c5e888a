#pragma once
// The user's settings store in a temporary folder of its own, with the keys
// of the maker and of this program set as the start-up sequence sets them,
// for tests of what the service dialogs store. Everything is put back (the
// keys empty, the store's usual folder) when it goes. Needs the service
// library.

#include "platform/Registry.h"
#include "service/AutoUpgradeHint.h"

#include <QString>
#include <QTemporaryDir>

class TemporarySettingsStore
{
public:
    TemporarySettingsStore()
    {
        if (!m_dir.isValid())
            return;
        platform::Registry::setUserConfigDir(m_dir.path());
        CommonRegistryKey = QStringLiteral("Software\\Corvane");
        ProgramRegistryKey = QStringLiteral("Software\\Corvane\\Brantmoor\\Quillfeather");
    }
    ~TemporarySettingsStore()
    {
        CommonRegistryKey.clear();
        ProgramRegistryKey.clear();
        platform::Registry::setUserConfigDir(QString());
    }
    TemporarySettingsStore(const TemporarySettingsStore &) = delete;
    TemporarySettingsStore &operator=(const TemporarySettingsStore &) = delete;

    // False when the folder could not be made; nothing is set then.
    bool IsValid() const { return m_dir.isValid(); }
    // The folder of the settings file.
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
