#include "platform/Shell.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace platform {

namespace {

// xdg-open that finds nothing for a target fails within a fraction of a
// second; one still running after this long has started a program, which it
// now waits for. Three seconds leave the lookups of a busy machine room and
// are still less than anyone takes to look at a page and close it.
constexpr int kOpenerGraceMs = 3000;

int OpenerGraceMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("NIMBREL_TEST_OPENER_GRACE_MS", &ok);
    return ok && ms > 0 ? ms : kOpenerGraceMs;
}

} // namespace

void OpenWithDesktop(const QString &szTarget, QObject *pContext, std::function<void()> pOnFailure)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCDebug(lcPlatform).noquote() << szTarget << "not opened: no xdg-open on PATH";
        if (pOnFailure)
            pOnFailure();
        return;
    }
    // Owned by the application, not the window, so that closing the window
    // never reports on a window half destroyed.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({szTarget});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const QPointer<QObject> context(pContext);
    const auto failed = [process, context, pOnFailure, szTarget](const QString &szWhy) {
        process->disconnect();
        process->deleteLater();
        qCDebug(lcPlatform).noquote() << szTarget << "not opened:" << szWhy;
        if (context && pOnFailure)
            pOnFailure();
    };
    QObject::connect(
        process, &QProcess::finished, process, [process, failed](int nExitCode, QProcess::ExitStatus nStatus) {
            if (nStatus == QProcess::NormalExit && nExitCode == 0) {
                process->disconnect();
                process->deleteLater();
            } else {
                failed(nStatus == QProcess::NormalExit ? QStringLiteral("xdg-open ended with status %1").arg(nExitCode)
                                                       : QStringLiteral("xdg-open crashed"));
            }
        });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError nError) {
        if (nError == QProcess::FailedToStart)
            failed(process->errorString());
    });
    // Past the grace its status is that of the program it started, which has
    // shown the target whatever it ends with: it is only reaped, not judged.
    QTimer::singleShot(OpenerGraceMs(), process, [process] {
        if (process->state() == QProcess::NotRunning)
            return;
        process->disconnect();
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    });
    // An opener still waiting for its program when this one ends is let go
    // of, not killed: nothing reports on it, and it goes on.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process, [process] {
        process->disconnect();
        process->setParent(nullptr);
    });
    process->start();
}

} // namespace platform
