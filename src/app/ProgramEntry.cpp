#include "app/ProgramEntry.h"

#include "app/Diagram.h"

#include "dialogs/MsgMan.h"
#include "platform/Display.h"
#include "platform/InstanceLock.h"
#include "service/ApplicationUtils.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

QString RefusalText(bool uninstall)
{
    return uninstall ? QStringLiteral("Nimbrel Program is running on this machine, cannot uninstall")
                     : QStringLiteral("Nimbrel Program is already running on this machine");
}

bool TakeInstanceGuard(platform::InstanceLock &guard, const QStringList &arguments,
                       const std::function<void(const QString &text)> &showPlainMessage)
{
    if (CTApplicationUtils::IsRunningClone(arguments))
        return true;

    switch (guard.acquire(QString::fromLatin1(kInstanceLockName))) {
    case platform::InstanceLock::Result::Acquired:
        return true;
    case platform::InstanceLock::Result::AlreadyHeld:
        if (showPlainMessage)
            showPlainMessage(RefusalText(CTApplicationUtils::IsRunningUninstall(arguments)));
        return false;
    case platform::InstanceLock::Result::Failed:
        break;
    }
    // Not the user's concern: run without the guard, but leave a trace.
    qWarning("nimbrel: running without the single-instance guard: %s",
             qPrintable(guard.errorText()));
    return true;
}

int RunEntry(const ProgramEntryHooks &hooks)
{
    platform::InstanceLock guard;
    if (!TakeInstanceGuard(guard, hooks.arguments, hooks.showPlainMessage))
        return kExitRefused;

    std::unique_ptr<QWidget> mainWindow = hooks.createMainWindow();
    // Message texts 0 to 12 exist from here on, not while the main window
    // is being created. The form is never shown.
    TDlgForm messageForm;

    int result = 0;
    if (mainWindow) {
        mainWindow->show();
        result = QApplication::exec();
    }
    guard.release();
    return result;
}

void ShowPlainMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle), text,
                    QMessageBox::Ok);
    box.exec();
}

std::unique_ptr<QWidget> CreateMainWindow()
{
    // Creating it loads the glossary; its first showing runs the start-up
    // sequence (app/StartupSequence.h).
    return std::make_unique<TDlgDiagram>();
}

void InstallModalAutoClose(QCoreApplication *app, int intervalMs)
{
    auto *timer = new QTimer(app);
    const QString answer = qEnvironmentVariable("NIMBREL_TEST_ANSWER");
    QObject::connect(timer, &QTimer::timeout, timer, [answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        QString text;
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            text = box->text();
        else if (auto *message = modal->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message")))
            text = message->toPlainText();
        if (!text.isNull()) {
            std::fprintf(stderr, "nimbrel: message: %s\n", qPrintable(text));
            std::fflush(stderr);
        }
        QPushButton *button =
            answer.isEmpty() ? nullptr : modal->findChild<QPushButton *>(QStringLiteral("Btn_") + answer);
        if (button && button->isVisible())
            button->click();
        else
            modal->close();
    });
    timer->start(intervalMs);
}

bool CanShowWindows(int argc, const char *const *argv)
{
    const auto set = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"))
        return true;
    // "-display host:0" names an X server as DISPLAY would.
    for (int i = 1; i + 1 < argc; ++i) {
        for (const char *option : {"-platform", "--platform", "-display", "--display"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

QString NoDisplayText()
{
    return QStringLiteral("nimbrel: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
                          "set); start Nimbrel from a desktop session, or over ssh with X forwarding "
                          "(ssh -X)");
}

DisplayProbes RealDisplayProbes(std::unique_ptr<platform::TXConnection> *pKeep, std::chrono::milliseconds nDeadline)
{
    DisplayProbes probes;
    probes.x = [pKeep, nDeadline](const QByteArray &szDisplay) {
        auto connection = std::make_unique<platform::TXConnection>(szDisplay, nDeadline);
        const bool open = connection->IsOpen();
        if (open && pKeep)
            *pKeep = std::move(connection);
        return open;
    };
    probes.wayland = [nDeadline](const QByteArray &szName) {
        return platform::CanReachWaylandDisplay(szName, nDeadline);
    };
    return probes;
}

namespace {

// The value of the last "-<name> <value>" or "--<name> <value>" among the
// arguments, as Qt takes them; empty when there is none.
QByteArray OptionValue(int argc, const char *const *argv, const char *name)
{
    QByteArray value;
    for (int i = 1; i + 1 < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-')
            ++arg;
        if (arg[0] == '-' && std::strcmp(arg + 1, name) == 0)
            value = argv[++i];
    }
    return value;
}

} // namespace

QByteArray ChosenPlatforms(int argc, const char *const *argv)
{
    QByteArray platformName = OptionValue(argc, argv, "platform");
    if (platformName.isEmpty())
        platformName = qgetenv("QT_QPA_PLATFORM");
    if (platformName.isEmpty()) {
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                             qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
        platformName = wayland ? QByteArrayLiteral("wayland;xcb") : QByteArrayLiteral("xcb");
    }
    return platformName;
}

QString UnreachableDisplayText(int argc, const char *const *argv, const DisplayProbes &probes)
{
    const QByteArray platformName = ChosenPlatforms(argc, argv);
    QByteArray xDisplay = OptionValue(argc, argv, "display");
    if (xDisplay.isEmpty())
        xDisplay = qgetenv("DISPLAY");

    QStringList unanswered;
    for (const QByteArray &entry : platformName.split(';')) {
        const QByteArray name = entry.split(':').constFirst().toLower();
        if (name.isEmpty())
            continue;
        if (name == "xcb") {
            if (probes.x && probes.x(xDisplay))
                return QString();
            unanswered << (xDisplay.isEmpty()
                               ? QStringLiteral("an X display (DISPLAY is not set)")
                               : QStringLiteral("the X display \"%1\"").arg(QString::fromLocal8Bit(xDisplay)));
        } else if (name.startsWith("wayland")) {
            const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
            if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET") || (probes.wayland && probes.wayland(wayland)))
                return QString();
            const QByteArray shown = wayland.isEmpty() ? QByteArrayLiteral("wayland-0") : wayland;
            unanswered << QStringLiteral("the Wayland display \"%1\"").arg(QString::fromLocal8Bit(shown));
        } else {
            // Offscreen, VNC, a framebuffer: the user's choice, for Qt to judge.
            return QString();
        }
    }
    if (unanswered.isEmpty())
        return QString();
    return QStringLiteral("nimbrel: cannot connect to %1; start Nimbrel from a desktop session, or over ssh "
                          "with X forwarding (ssh -X)")
        .arg(unanswered.join(QStringLiteral(" or ")));
}

QString NoPlatformText(const QByteArray &szPlatforms)
{
    return QStringLiteral("nimbrel: cannot start the window platform \"%1\"; start Nimbrel from a desktop "
                          "session, or over ssh with X forwarding (ssh -X)")
        .arg(QString::fromLocal8Bit(szPlatforms));
}

namespace {

// While the application object connects to its platform: Qt ends the
// process (abort) when no platform can be loaded, after warnings of its own.
// That ends here in the one line of NoPlatformText instead; the warnings of
// a start that succeeds are passed on afterwards.
QByteArray g_startingPlatforms;
QStringList g_startupMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(NoPlatformText(g_startingPlatforms)));
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);
    }
    g_startupMessages << qFormatLogMessage(type, context, msg);
}

// The arguments as QCoreApplication::arguments() would give them, before
// there is an application object.
QStringList ArgumentList(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// True when this process is the self-deleting copy and has done its work:
// it needs neither the guard nor a window.
bool RunAsSelfDeletingCopy(int argc, const char *const *argv)
{
    const QStringList arguments = ArgumentList(argc, argv);
    return CTApplicationUtils::IsRunningClone(arguments)
           && CTApplicationUtils::DeleteExecutable(false, arguments, QString());
}

std::chrono::milliseconds DisplayAnswerDeadline()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("NIMBREL_TEST_DISPLAY_DEADLINE_MS", &ok);
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : platform::kDisplayAnswerDeadline;
}

} // namespace

int RunProgram(int argc, char **argv)
{
    // The self-deleting copy is done before anything that needs a display:
    // the installed program waits for its report only so long, and a slow or
    // missing display is no reason to leave the program file behind.
    if (RunAsSelfDeletingCopy(argc, argv))
        return 0;
    // Before the application object: Qt would abort without a display, or
    // with one that does not answer.
    if (!CanShowWindows(argc, argv)) {
        std::fprintf(stderr, "%s\n", qPrintable(NoDisplayText()));
        return kExitNoDisplay;
    }
    std::unique_ptr<platform::TXConnection> probe;
    if (const QString text = UnreachableDisplayText(argc, argv, RealDisplayProbes(&probe, DisplayAnswerDeadline()));
        !text.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return kExitNoDisplay;
    }
    // Forms are laid out in design pixels: no automatic scaling.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    g_startingPlatforms = ChosenPlatforms(argc, argv);
    const QtMessageHandler previousHandler = qInstallMessageHandler(StartupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    for (const QString &line : std::as_const(g_startupMessages))
        std::fprintf(stderr, "%s\n", qPrintable(line));
    g_startupMessages.clear();
    probe.reset();
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setWindowIcon(CTApplicationUtils::ProgramIcon());

    if (qEnvironmentVariableIsSet("NIMBREL_TEST_AUTOCLOSE")) {
        bool ok = false;
        int interval = qEnvironmentVariableIntValue("NIMBREL_TEST_AUTOCLOSE", &ok);
        if (!ok || interval <= 0)
            interval = 200;
        InstallModalAutoClose(&app, interval);
    }

    ProgramEntryHooks hooks;
    hooks.arguments = QCoreApplication::arguments();
    hooks.showPlainMessage = ShowPlainMessage;
    hooks.createMainWindow = CreateMainWindow;
    return RunEntry(hooks);
}
