// The command line: any argument list (NUL-separated in the input, the
// program path first). The uninstall mode is exactly a sole "/uninstall"
// in any letter case, the self-deleting copy is recognised exactly when the
// joined command line holds both "PID:" and "EXE:", and the joined text is
// the arguments with one blank between them.

#include "FuzzSupport.h"
#include "service/ApplicationUtils.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::Bytes(data, size);
    QStringList arguments;
    for (const QByteArray &part : input.split('\0'))
        arguments << QString::fromLocal8Bit(part);

    const QString line = CTApplicationUtils::CommandLine(arguments);
    fuzz::Require(line == arguments.join(QLatin1Char(' ')), "the command line joins the arguments with blanks");

    const bool uninstall = arguments.size() == 2
                           && arguments.at(1).compare(QLatin1String("/uninstall"), Qt::CaseInsensitive) == 0;
    fuzz::Require(CTApplicationUtils::IsRunningUninstall(arguments) == uninstall,
                  "uninstall mode is a sole /uninstall parameter");

    const bool clone = line.contains(QLatin1String("PID:")) && line.contains(QLatin1String("EXE:"));
    fuzz::Require(CTApplicationUtils::IsRunningClone(arguments) == clone,
                  "the copy is recognised by PID: and EXE: on its command line");
    return 0;
}
