#include "service/ApplicationUtils.h"

#include <QCoreApplication>

// ---- Command-line modes -------------------------------------------------------

QStringList CTApplicationUtils::ProcessArguments()
{
    // arguments() warns without an application object; there is nothing to
    // read then anyway.
    if (!QCoreApplication::instance())
        return QStringList();
    return QCoreApplication::arguments();
}

QString CTApplicationUtils::CommandLine(const QStringList &arguments)
{
    return arguments.join(QLatin1Char(' '));
}

QString CTApplicationUtils::CommandLine()
{
    return CommandLine(ProcessArguments());
}

bool CTApplicationUtils::IsRunningUninstall(const QStringList &arguments)
{
    // The first entry is the program path, not a parameter.
    return arguments.size() == 2
           && arguments.at(1).compare(QLatin1String("/uninstall"), Qt::CaseInsensitive) == 0;
}

bool CTApplicationUtils::IsRunningUninstall()
{
    return IsRunningUninstall(ProcessArguments());
}

bool CTApplicationUtils::IsRunningClone(const QStringList &arguments)
{
    const QString line = CommandLine(arguments);
    return line.contains(QLatin1String("PID:"), Qt::CaseSensitive)
           && line.contains(QLatin1String("EXE:"), Qt::CaseSensitive);
}

bool CTApplicationUtils::IsRunningClone()
{
    return IsRunningClone(ProcessArguments());
}
