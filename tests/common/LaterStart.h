#pragma once
// What a later start of the installed program finds in the settings store,
// so that no first-start dialog waits for an answer: for tests and
// benchmarks that start the main window or the program. Use it with the
// settings store pointed at a temporary folder (a Sandbox, or the store's
// own overrides). Needs the app library.

#include "app/ProgramEntry.h"
#include "app/StartupSequence.h"
#include "dialogs/LangSupport.h"
#include "service/AutoUpgradeHint.h"

namespace startuptest {

// Stores a chosen locale, one counted start of this version and the
// reminder switched off, in the registry store in use.
inline void StoreLaterStartSettings()
{
    CommonRegistryKey = QString::fromLatin1(kCommonRegistryKey);
    ProgramRegistryKey = QString::fromLatin1(kProgramRegistryKey);
    TFrmAutoUpgradeHint::SetLocaleData(int(CTLangSupport::CountryCode(1033)), 1033);
    // A start with a parameter counts without showing anything.
    TFrmAutoUpgradeHint::ApplicationStartupActions(nullptr, QString::fromLatin1(kApplicationTitle),
                                                   StartupRunCountID(), {},
                                                   {QStringLiteral("nimbrel"), QStringLiteral("/counted")});
    TFrmAutoUpgradeHint::SetUpdateHint(false);
}

} // namespace startuptest
