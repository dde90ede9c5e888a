/*
 * Drives the program's start-up code inside the test process. RunEntry takes the arguments and two
 * hooks. When another holder has the instance lock, it shows a refusal text and returns
 * kExitRefused. Otherwise it creates the main window and runs the event loop while it holds the
 * lock. The fixture points NIMBREL_RUNTIME_DIR at a temporary folder, so the locks each test takes
 * are its own, and its hooks record messages and windows instead of showing them. Further tests
 * cover TakeInstanceGuard, the main window, the plain message box, and the two display checks
 * CanShowWindows and UnreachableDisplayText.
 */
#include "app/ProgramEntry.h"
#include "app/Diagram.h"

#include "common/EnvGuard.h"
#include "common/FakeXServer.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "platform/Display.h"
#include "platform/InstanceLock.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using platform::InstanceLock;

namespace {

// Passed as the first argument, the program path, ahead of any parameters a case adds.
const QString kProgram = QStringLiteral("/opt/nimbrel/nimbrel");
// RefusalText and every refusal case are compared against these texts exactly, so a changed
// character anywhere fails the tests.
const QString kAlreadyRunning = QStringLiteral("Nimbrel Program is already running on this machine");
const QString kCannotUninstall =
    QStringLiteral("Nimbrel Program is running on this machine, cannot uninstall");

// Runs the entry in this process against a private runtime folder, with the
// message and the main window recorded instead of shown.
class ProgramEntryTest : public ::testing::Test
{
protected:
    // Saves the runtime variable before replacing it, so that TearDown can put back the exact
    // earlier state. The lock named kInstanceLockName is then resolved against the temporary
    // folder, so a copy of the program running on the machine does not interfere.
    void SetUp() override
    {
        // Stops the test if the temporary folder could not be made.
        ASSERT_TRUE(m_dir.isValid());
        // An optional tells an unset variable apart from one set to an empty value, so TearDown
        // can bring back either state.
        m_oldRuntime = qEnvironmentVariableIsSet("NIMBREL_RUNTIME_DIR")
                           ? std::optional<QByteArray>(qgetenv("NIMBREL_RUNTIME_DIR"))
                           : std::nullopt;
        qputenv("NIMBREL_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
        // A closing test window must not leave a quit request behind.
        m_oldQuitOnClose = QApplication::quitOnLastWindowClosed();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void TearDown() override
    {
        // Undoes SetUp: the quit setting first, then the runtime variable, which is either put
        // back or removed again.
        QApplication::setQuitOnLastWindowClosed(m_oldQuitOnClose);
        if (m_oldRuntime)
            qputenv("NIMBREL_RUNTIME_DIR", *m_oldRuntime);
        else
            qunsetenv("NIMBREL_RUNTIME_DIR");
    }

    // Builds RunEntry hooks that record instead of showing. Each message text is appended to
    // m_messages and each created window increments m_windowsCreated. If m_duringLoop is set, a
    // zero-delay timer owned by the new window queues it. It therefore runs only once the event
    // loop started by RunEntry processes events, and not at all if the window is destroyed first.
    ProgramEntryHooks Hooks(const QStringList &arguments)
    {
        ProgramEntryHooks hooks;
        hooks.arguments = arguments;
        hooks.showPlainMessage = [this](const QString &text) { m_messages << text; };
        hooks.createMainWindow = [this]() -> std::unique_ptr<QWidget> {
            ++m_windowsCreated;
            auto window = std::make_unique<QWidget>();
            if (m_duringLoop)
                QTimer::singleShot(0, window.get(), m_duringLoop);
            return window;
        };
        return hooks;
    }

    // A fresh InstanceLock asks for the same name. AlreadyHeld means some other holder still has
    // it, and Acquired means it was free at that moment.
    static InstanceLock::Result Probe()
    {
        InstanceLock probe;
        return probe.acquire(QString::fromLatin1(kInstanceLockName));
    }

    QTemporaryDir m_dir;
    std::optional<QByteArray> m_oldRuntime;
    bool m_oldQuitOnClose = true;
    QStringList m_messages;
    int m_windowsCreated = 0;
    // Empty unless a test sets it. Because quitting on the last window closing is turned off, a
    // callback that is set must itself end the loop, for example with QApplication::exit, or
    // RunEntry never returns.
    std::function<void()> m_duringLoop;
};

TEST_F(ProgramEntryTest, RefusalTextsAreThePlainTexts)
{
    EXPECT_EQ(RefusalText(false), kAlreadyRunning);
    EXPECT_EQ(RefusalText(true), kCannotUninstall);
}

struct RefusalCase
{
    QStringList parameters;
    QString message;
};

class ProgramEntryRefusalTest : public ProgramEntryTest,
                                public ::testing::WithParamInterface<RefusalCase>
{
};

// The local lock plays an already running copy. RunEntry must refuse with kExitRefused, show
// exactly the case's text once, build no window, and leave the other holder's lock untouched.
TEST_P(ProgramEntryRefusalTest, SecondInstanceShowsTextAndCreatesNoWindow)
{
    InstanceLock running;
    ASSERT_EQ(running.acquire(QString::fromLatin1(kInstanceLockName)), InstanceLock::Result::Acquired);

    EXPECT_EQ(RunEntry(Hooks(QStringList{kProgram} + GetParam().parameters)), kExitRefused);
    EXPECT_EQ(m_messages, QStringList{GetParam().message});
    EXPECT_EQ(m_windowsCreated, 0);
    EXPECT_TRUE(running.isHeld());
}

// Names are picked by the case's position, so this array must stay in step with the Values list
// below: five names for five cases.
std::string CaseName(const ::testing::TestParamInfo<RefusalCase> &info)
{
    static const char *const names[] = {"NoParameter", "Uninstall", "UninstallUpperCase",
                                        "UninstallWithSecondParameter", "PidOnly"};
    return names[info.index];
}

// Only a lone /uninstall, in any letter case, gives the uninstall text. A second parameter after
// it, or PID:12 alone, falls back to the plain "already running" text.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ProgramEntryRefusalTest,
    ::testing::Values(RefusalCase{{}, kAlreadyRunning},
                      RefusalCase{{QStringLiteral("/uninstall")}, kCannotUninstall},
                      RefusalCase{{QStringLiteral("/UNINSTALL")}, kCannotUninstall},
                      RefusalCase{{QStringLiteral("/uninstall"), QStringLiteral("x")}, kAlreadyRunning},
                      RefusalCase{{QStringLiteral("PID:12")}, kAlreadyRunning}),
    CaseName);

// The three-part argument list (a path, then PID:, then EXE:) still lets the start go on while
// another holder has the lock. TakeInstanceGuard returns true, takes no guard and shows nothing.
TEST_F(ProgramEntryTest, SelfDeletingCopyStartsWhileGuardIsHeld)
{
    InstanceLock running;
    ASSERT_EQ(running.acquire(QString::fromLatin1(kInstanceLockName)), InstanceLock::Result::Acquired);

    InstanceLock guard;
    const QStringList copy{QStringLiteral("/tmp/Del1A.tmp"), QStringLiteral("PID:12"),
                           QStringLiteral("EXE:\"/opt/nimbrel/nimbrel\"")};
    EXPECT_TRUE(TakeInstanceGuard(guard, copy, [this](const QString &t) { m_messages << t; }));
    EXPECT_FALSE(guard.isHeld());
    EXPECT_TRUE(m_messages.isEmpty());
}

// Here nobody else holds the lock. The copy still leaves the guard untaken, and the probe
// afterwards finds the lock free for a later normal start.
TEST_F(ProgramEntryTest, SelfDeletingCopyLeavesTheGuardToTheNextStart)
{
    InstanceLock guard;
    const QStringList copy{QStringLiteral("/tmp/Del1A.tmp"), QStringLiteral("PID:12"),
                           QStringLiteral("EXE:\"/opt/nimbrel/nimbrel\"")};
    ASSERT_TRUE(TakeInstanceGuard(guard, copy, {}));
    EXPECT_FALSE(guard.isHeld());
    EXPECT_EQ(Probe(), InstanceLock::Result::Acquired);
}

TEST_F(ProgramEntryTest, GuardFailureLetsTheProgramRunUnguarded)
{
    // A runtime folder that does not exist makes the lock impossible to take. TakeInstanceGuard
    // still returns true, holds nothing and stays silent. TearDown restores the variable.
    qputenv("NIMBREL_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("missing"))));
    InstanceLock guard;
    EXPECT_TRUE(TakeInstanceGuard(guard, {kProgram}, [this](const QString &t) { m_messages << t; }));
    EXPECT_FALSE(guard.isHeld());
    EXPECT_TRUE(m_messages.isEmpty());
}

// From inside the loop, the callback records whether any top-level window is visible and probes
// the lock, which must be held. It then ends the loop with 7, and RunEntry must return that code.
// A probe after RunEntry acquires the lock, which shows it was released on the way out.
TEST_F(ProgramEntryTest, RunHoldsGuardDuringLoopAndReleasesItAfter)
{
    std::optional<InstanceLock::Result> duringLoop;
    bool windowVisible = false;
    m_duringLoop = [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            windowVisible = windowVisible || w->isVisible();
        duringLoop = Probe();
        QApplication::exit(7);
    };

    EXPECT_EQ(RunEntry(Hooks({kProgram})), 7); // the loop's own exit code
    EXPECT_EQ(m_windowsCreated, 1);
    EXPECT_TRUE(windowVisible);
    ASSERT_TRUE(duringLoop.has_value());
    EXPECT_EQ(*duringLoop, InstanceLock::Result::AlreadyHeld);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(Probe(), InstanceLock::Result::Acquired);
}

// The message texts are expected to exist only between window creation and the end of the entry.
// Text 0 is empty while the window is built, "Uninstall" inside the loop, and empty again
// afterwards, with DlgForm back to null. A form left alive by earlier code would break these
// checks, hence the skip.
TEST_F(ProgramEntryTest, MessageTextsAppearAfterMainWindowIsCreated)
{
    if (DlgForm)
        GTEST_SKIP() << "a message form from elsewhere is still alive";
    // Starts non-empty so that, if the window hook never ran, the empty-string expectation below
    // fails.
    QString duringCreation = QStringLiteral("not asked");
    QString duringLoop;
    QString titleDuringLoop;
    ProgramEntryHooks hooks = Hooks({kProgram});
    // Replaces the fixture's window hook, so m_windowsCreated is not counted in this test.
    hooks.createMainWindow = [&]() -> std::unique_ptr<QWidget> {
        duringCreation = TBaseMsg::GetUnicodeString(0, nullptr);
        auto window = std::make_unique<QWidget>();
        QTimer::singleShot(0, window.get(), [&] {
            duringLoop = TBaseMsg::GetUnicodeString(0, nullptr);
            titleDuringLoop = TBaseMsg::GetUnicodeString(8, nullptr);
            QApplication::exit(0);
        });
        return window;
    };

    EXPECT_EQ(RunEntry(hooks), 0);
    EXPECT_EQ(duringCreation, QString());
    EXPECT_EQ(duringLoop, QStringLiteral("Uninstall"));
    EXPECT_EQ(titleDuringLoop, QStringLiteral("Nimbrel Program"));
    // The hidden form ends with the entry.
    EXPECT_EQ(DlgForm, nullptr);
    EXPECT_EQ(TBaseMsg::GetUnicodeString(0, nullptr), QString());
}

// The window is returned unshown; showing it is left to the caller, as RunEntry's loop test shows.
TEST_F(ProgramEntryTest, MainWindowHasCaptionAndDesignSize)
{
    std::unique_ptr<QWidget> window = CreateMainWindow();
    ASSERT_NE(qobject_cast<TDlgDiagram *>(window.get()), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Nimbrel"));
    EXPECT_EQ(window->size(), QSize(900, 666));
    EXPECT_FALSE(window->isVisible());
}

// ShowPlainMessage blocks in the box's own modal loop, so the check runs from a 10 ms timer. Each
// tick looks for the active modal widget, records its text and title, and closes it, which lets
// the call return. Ticks before the box appears find no box and return.
TEST_F(ProgramEntryTest, PlainMessageIsAModalBoxWithTheText)
{
    QString seenText;
    QString seenTitle;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenText = box->text();
        seenTitle = box->windowTitle();
        box->close();
    });
    poll.start(10);
    ShowPlainMessage(kAlreadyRunning); // returns only once the box is closed
    poll.stop();
    EXPECT_EQ(seenText, kAlreadyRunning);
    EXPECT_EQ(seenTitle, QStringLiteral("Nimbrel Program"));
}

// Whether the program goes on to the application object: what it finds in
// the environment and among its arguments.
struct DisplayCase
{
    const char *name;
    std::optional<QByteArray> display;
    std::optional<QByteArray> wayland;
    std::optional<QByteArray> platform;
    std::vector<const char *> arguments; // after the program path
    // The expected answer of CanShowWindows for this environment and these arguments.
    bool canShow;
};

class CanShowWindowsTest : public ::testing::TestWithParam<DisplayCase>
{
};

// Each EnvGuard gives one variable the case's value for this scope only. argv is rebuilt with a
// program name in front, because the arguments the cases list come after the program path.
TEST_P(CanShowWindowsTest, DisplayOrChosenPlatformLetsTheProgramStart)
{
    const DisplayCase &c = GetParam();
    EnvGuard display("DISPLAY", c.display);
    EnvGuard wayland("WAYLAND_DISPLAY", c.wayland);
    EnvGuard platform("QT_QPA_PLATFORM", c.platform);
    std::vector<const char *> argv{"nimbrel"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(CanShowWindows(int(argv.size()), argv.data()), c.canShow);
}

// Either display variable is enough, as is a platform chosen by variable or by
// -platform/--platform followed by a separate value. -display with a value counts as well. Empty
// variables, an unrelated parameter like /uninstall alone, and the malformed platform forms are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Starts, CanShowWindowsTest,
    ::testing::Values(
        DisplayCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, {}, false},
        DisplayCase{"EmptyValues", QByteArray(), QByteArray(), QByteArray(), {}, false},
        DisplayCase{"X11", QByteArray(":0"), std::nullopt, std::nullopt, {}, true},
        DisplayCase{"Wayland", std::nullopt, QByteArray("wayland-0"), std::nullopt, {}, true},
        DisplayCase{"PlatformVariable", std::nullopt, std::nullopt, QByteArray("offscreen"), {}, true},
        DisplayCase{"PlatformArgument", std::nullopt, std::nullopt, std::nullopt, {"-platform", "offscreen"}, true},
        DisplayCase{"PlatformArgumentTwoDashes", std::nullopt, std::nullopt, std::nullopt,
                    {"/uninstall", "--platform", "vnc"}, true},
        // Qt takes no value after "=", and none at all at the end.
        DisplayCase{"PlatformWithEquals", std::nullopt, std::nullopt, std::nullopt, {"-platform=offscreen"}, false},
        DisplayCase{"PlatformWithoutValue", std::nullopt, std::nullopt, std::nullopt, {"-platform"}, false},
        DisplayCase{"DisplayArgument", std::nullopt, std::nullopt, std::nullopt, {"-display", "host:0"}, true},
        DisplayCase{"OtherParameter", std::nullopt, std::nullopt, std::nullopt, {"/uninstall"}, false}),
    [](const ::testing::TestParamInfo<DisplayCase> &info) { return std::string(info.param.name); });

// Whether the display the program would use answers: the platforms Qt
// tries, in its order, each asked through stand-in probes that answer for
// the names they are given.
struct ReachCase
{
    const char *name;
    std::optional<QByteArray> display;
    std::optional<QByteArray> wayland;
    std::optional<QByteArray> platform;
    std::optional<QByteArray> session; // XDG_SESSION_TYPE
    std::vector<const char *> arguments;
    QByteArrayList answeringX;       // X displays that answer
    QByteArrayList answeringWayland; // Wayland names that answer
    // Every name the probes were asked, duplicates and empty names included, compared in order
    // against what the test logs.
    QByteArrayList askedX;           // asked, in order
    QByteArrayList askedWayland;
    // When set, it is inserted into the expected "cannot connect" line; nullptr means the result
    // must be an empty string.
    const char *unanswered; // what the line names, or none when the start goes on
};

// googletest calls this overload to print a parameter in failure output, so only the case's name
// is printed instead of the whole struct.
void PrintTo(const ReachCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnreachableDisplayTest : public ::testing::TestWithParam<ReachCase>
{};

// WAYLAND_SOCKET is unset in every case, so it cannot affect a case. Each probe logs the name it
// is given and answers only for names in the case's list. Comparing the logs checks both which
// displays are asked and in which order.
TEST_P(UnreachableDisplayTest, PlatformsQtWouldTryAreAskedInItsOrder)
{
    const ReachCase &c = GetParam();
    EnvGuard display("DISPLAY", c.display);
    EnvGuard wayland("WAYLAND_DISPLAY", c.wayland);
    EnvGuard socket("WAYLAND_SOCKET", std::nullopt);
    EnvGuard platform("QT_QPA_PLATFORM", c.platform);
    EnvGuard session("XDG_SESSION_TYPE", c.session);
    std::vector<const char *> argv{"nimbrel"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    QByteArrayList askedX, askedWayland;
    DisplayProbes probes;
    // Captures by reference; this is valid because UnreachableDisplayText calls the probes before
    // this scope ends.
    probes.x = [&](const QByteArray &name) {
        askedX << name;
        return c.answeringX.contains(name);
    };
    probes.wayland = [&](const QByteArray &name) {
        askedWayland << name;
        return c.answeringWayland.contains(name);
    };
    const QString text = UnreachableDisplayText(int(argv.size()), argv.data(), probes);
    EXPECT_EQ(askedX, c.askedX);
    EXPECT_EQ(askedWayland, c.askedWayland);
    if (c.unanswered) {
        EXPECT_EQ(text, QStringLiteral("nimbrel: cannot connect to %1; start Nimbrel from a desktop session, or over "
                                       "ssh with X forwarding (ssh -X)")
                            .arg(QString::fromUtf8(c.unanswered)));
    } else {
        EXPECT_EQ(text, QString());
    }
}

// Short name for std::nullopt that keeps the long case initialisers below readable.
const std::nullopt_t none = std::nullopt;

// Traced examples from the cases below. In XAfterAWaylandThatDoesNotAnswer, wayland-1 is asked
// first and fails, then :5 answers, so the text is empty. In ListTriedInTurn, xcb asks :99, which
// fails, and offscreen needs no display, so the start goes on. In PlatformWithArguments,
// "XCB:nograb" is treated as xcb despite its letter case and options, and nothing follows it, so
// :99 is named. In WaylandSessionWithoutItsDisplay, the Wayland probe receives an empty name, yet
// the line names wayland-0.
INSTANTIATE_TEST_SUITE_P(
    Displays, UnreachableDisplayTest,
    ::testing::Values(
        ReachCase{"XAnswers", QByteArray(":5"), none, none, none, {}, {":5"}, {}, {":5"}, {}, nullptr},
        ReachCase{
            "XDoesNotAnswer", QByteArray(":99"), none, none, none, {}, {}, {}, {":99"}, {}, "the X display \":99\""},
        ReachCase{"DisplayArgumentBeforeVariable",
                  QByteArray(":5"),
                  none,
                  none,
                  none,
                  {"-display", ":7"},
                  {":5"},
                  {},
                  {":7"},
                  {},
                  "the X display \":7\""},
        ReachCase{"LastDisplayArgumentCounts",
                  none,
                  none,
                  none,
                  none,
                  {"--display", ":1", "-display", ":2"},
                  {":2"},
                  {},
                  {":2"},
                  {},
                  nullptr},
        ReachCase{"XPlatformWithoutDisplay",
                  none,
                  none,
                  QByteArray("xcb"),
                  none,
                  {},
                  {},
                  {},
                  {QByteArray()},
                  {},
                  "an X display (DISPLAY is not set)"},
        ReachCase{"OffscreenNeedsNoDisplay",
                  QByteArray(":99"),
                  none,
                  QByteArray("offscreen"),
                  none,
                  {},
                  {},
                  {},
                  {},
                  {},
                  nullptr},
        ReachCase{"PlatformArgumentBeforeVariable",
                  QByteArray(":99"),
                  none,
                  QByteArray("xcb"),
                  none,
                  {"-platform", "offscreen"},
                  {},
                  {},
                  {},
                  {},
                  nullptr},
        ReachCase{"PlatformArgumentChoosesX",
                  QByteArray(":99"),
                  none,
                  QByteArray("offscreen"),
                  none,
                  {"--platform", "xcb"},
                  {},
                  {},
                  {":99"},
                  {},
                  "the X display \":99\""},
        ReachCase{"WaylandFirstWhenItsDisplayIsSet",
                  QByteArray(":99"),
                  QByteArray("wayland-1"),
                  none,
                  none,
                  {},
                  {},
                  {"wayland-1"},
                  {},
                  {"wayland-1"},
                  nullptr},
        ReachCase{"XAfterAWaylandThatDoesNotAnswer",
                  QByteArray(":5"),
                  QByteArray("wayland-1"),
                  none,
                  none,
                  {},
                  {":5"},
                  {},
                  {":5"},
                  {"wayland-1"},
                  nullptr},
        ReachCase{"NeitherAnswers",
                  QByteArray(":99"),
                  QByteArray("wayland-1"),
                  none,
                  none,
                  {},
                  {},
                  {},
                  {":99"},
                  {"wayland-1"},
                  "the Wayland display \"wayland-1\" or the X display \":99\""},
        ReachCase{"WaylandSessionWithoutItsDisplay",
                  QByteArray(":99"),
                  none,
                  none,
                  QByteArray("wayland"),
                  {},
                  {},
                  {},
                  {":99"},
                  {QByteArray()},
                  "the Wayland display \"wayland-0\" or the X display \":99\""},
        ReachCase{"ListTriedInTurn",
                  QByteArray(":99"),
                  none,
                  QByteArray("xcb;offscreen"),
                  none,
                  {},
                  {},
                  {},
                  {":99"},
                  {},
                  nullptr},
        ReachCase{"PlatformWithArguments",
                  QByteArray(":99"),
                  none,
                  QByteArray("XCB:nograb"),
                  none,
                  {},
                  {},
                  {},
                  {":99"},
                  {},
                  "the X display \":99\""}),
    [](const ::testing::TestParamInfo<ReachCase> &info) { return std::string(info.param.name); });

// The real X probe keeps the connection of a display that answers for as
// long as the caller holds it, so that an X server which resets when its
// last client leaves is not left without clients before Qt connects.
TEST(RealDisplayProbes, XConnectionThatAnswersIsHeldUntilDropped)
{
    // Checks that the X connection of an answering display stays open while the caller holds it,
    // and is closed at once when no holder is given.
    TFakeXServer server;
    ASSERT_TRUE(server.IsValid());
    EnvGuard x("DISPLAY", server.Display());
    EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt);
    EnvGuard platform("QT_QPA_PLATFORM", std::nullopt);
    EnvGuard session("XDG_SESSION_TYPE", std::nullopt);
    const char *argv[] = {"nimbrel"};

    // RealDisplayProbes(&held) hands the open connection of the answering display to this pointer,
    // so the server keeps client 0 connected until held is reset.
    std::unique_ptr<platform::TXConnection> held;
    EXPECT_EQ(UnreachableDisplayText(1, argv, RealDisplayProbes(&held)), QString());
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(server.Clients(), 1);
    EXPECT_TRUE(server.StillConnected(0));
    held.reset();
    EXPECT_FALSE(server.StillConnected(0));

    // Nobody to hold it: closed at once.
    EXPECT_EQ(UnreachableDisplayText(1, argv, RealDisplayProbes()), QString());
    // The second call opened a new client, index 1, which is already gone when the call returns.
    ASSERT_EQ(server.Clients(), 2);
    EXPECT_FALSE(server.StillConnected(1));
}

} // namespace
