#pragma once

#include <QString>
#include <QStringList>

// Installation utilities: command-line modes, installation and removal,
// registry readers and temporary files. All operations are class operations;
// the class has no state and is never instantiated.
class CTApplicationUtils
{
public:
    CTApplicationUtils() = delete;

    // ---- Command-line modes -------------------------------------------------
    //
    // An argument list is the program path followed by the parameters, as
    // QCoreApplication::arguments() gives it. The overloads without a list
    // read QCoreApplication::arguments() and see no parameters while no
    // application object exists.

    // True when the sole parameter is "/uninstall" (any letter case).
    static bool IsRunningUninstall();
    static bool IsRunningUninstall(const QStringList &arguments);

    // True when this process is the self-deleting copy: its whole command
    // line, program path included, holds both "PID:" and "EXE:" (exact case).
    static bool IsRunningClone();
    static bool IsRunningClone(const QStringList &arguments);

    // The whole command line as one text: the arguments joined by blanks.
    static QString CommandLine(const QStringList &arguments);
    static QString CommandLine();

private:
    static QStringList ProcessArguments();
};
