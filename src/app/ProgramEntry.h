#pragma once

#include "platform/Display.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCoreApplication;
class QWidget;
namespace platform {
class InstanceLock;
}

// The program's title: application name, main-window caption, name of the
// Start-menu link and of the uninstall entry.
inline constexpr char kApplicationTitle[] = "Nimbrel Program";

// Name of the single-instance lock (see platform/InstanceLock.h).
inline constexpr char kInstanceLockName[] = "NIMBREL";

// Exit code of a start refused because another instance runs: the user has
// been told, but the program did not do what was asked, and scripts can tell
// this apart from a normal end (the main loop's 0).
inline constexpr int kExitRefused = 1;

// Exit code of a start with no way to show a window (see CanShowWindows).
inline constexpr int kExitNoDisplay = 2;

// What the entry needs from outside; RunProgram fills in the real pieces,
// tests their own.
struct ProgramEntryHooks
{
    // Program path followed by the parameters.
    QStringList arguments;
    // Shows one of the plain single-instance texts and returns once the user
    // has dismissed it.
    std::function<void(const QString &text)> showPlainMessage;
    // Creates the main window (not yet shown).
    std::function<std::unique_ptr<QWidget>()> createMainWindow;
};

// The text a refused start shows.
QString RefusalText(bool uninstall);

// Takes the single-instance guard unless this process is the self-deleting
// copy, which must start while the installed program still holds it. Returns
// false when another instance holds the guard; the refusal text has then
// been shown. Any other failure lets the program run unguarded (true, guard
// not held).
bool TakeInstanceGuard(platform::InstanceLock &guard, const QStringList &arguments,
                       const std::function<void(const QString &text)> &showPlainMessage);

// The entry once the application object exists: guard, main window, loop,
// release. Returns the loop's exit code, or kExitRefused.
int RunEntry(const ProgramEntryHooks &hooks);

// Whether a window can be shown at all: a display is named (DISPLAY,
// WAYLAND_DISPLAY or "-display <name>"), or the user chose a platform
// (QT_QPA_PLATFORM, or "-platform <name>" / "--platform <name>" among the
// arguments, as Qt takes them). Without either, Qt would abort with advice
// to reinstall.
bool CanShowWindows(int argc, const char *const *argv);

// The one line RunProgram writes to stderr when CanShowWindows is false.
QString NoDisplayText();

// How the displays are asked whether they answer (platform/Display.h);
// tests put their own.
struct DisplayProbes
{
    std::function<bool(const QByteArray &szDisplay)> x;
    std::function<bool(const QByteArray &szName)> wayland;
};
// The real probes. An X display that answers keeps its connection in
// *pKeep (see platform::TXConnection), to be dropped once Qt has connected;
// without pKeep it is closed at once.
// A display that has not answered within nDeadline counts as not answering.
DisplayProbes RealDisplayProbes(std::unique_ptr<platform::TXConnection> *pKeep = nullptr,
                                std::chrono::milliseconds nDeadline = platform::kDisplayAnswerDeadline);

// The platforms Qt will try, in its order, separated by ";": "-platform
// <name>" (or "--platform"), else QT_QPA_PLATFORM, else "xcb", with
// "wayland" first when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is
// "wayland".
QByteArray ChosenPlatforms(int argc, const char *const *argv);

// The one line RunProgram writes to stderr when Qt cannot start any of the
// platforms szPlatforms (as ChosenPlatforms gives them).
QString NoPlatformText(const QByteArray &szPlatforms);

// When a display is named or a platform chosen: the platforms Qt would try
// (ChosenPlatforms) are asked in turn whether their display answers. "xcb" needs the X
// display of "-display <name>" (or "--display"), else of DISPLAY; a
// "wayland" platform needs the compositor of WAYLAND_DISPLAY ("wayland-0"
// when unset) or an inherited WAYLAND_SOCKET; any other platform is taken
// to work. Empty when one of them will do; else the one line RunProgram
// writes to stderr, naming every display that did not answer.
QString UnreachableDisplayText(int argc, const char *const *argv, const DisplayProbes &probes = RealDisplayProbes());

// The whole program: application object, then RunEntry with the real window
// and message box. The self-deleting copy (its command line holds "PID:" and
// "EXE:") only deletes the program it was copied from, reports and returns
// 0, before any display is asked for. Without a way to show windows, or when the display named
// does not answer (within platform::kDisplayAnswerDeadline; tests shorten it
// with NIMBREL_TEST_DISPLAY_DEADLINE_MS), or when Qt can start none of the
// platforms, it only says so on stderr and returns kExitNoDisplay, before
// anything is read or written.
int RunProgram(int argc, char **argv);

// The real pieces RunProgram uses.
void ShowPlainMessage(const QString &text);
std::unique_ptr<QWidget> CreateMainWindow();

// For tests of the real executable: when the environment variable
// NIMBREL_TEST_AUTOCLOSE is set, RunProgram calls this. Every interval
// milliseconds (the variable's value, 200 when it is not a number) the active
// modal window is closed; the text of a closed message box (the program's
// own or a plain one) is first written to stderr as "nimbrel: message:
// <text>". With NIMBREL_TEST_ANSWER=<name> a box that shows the button
// Btn_<name> is answered with it instead (Yes: the uninstall question).
// Without this a refused start would wait for a click that never comes.
void InstallModalAutoClose(QCoreApplication *app, int intervalMs);
