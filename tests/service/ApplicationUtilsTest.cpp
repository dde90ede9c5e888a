/*
 * Checks how the command-line helpers classify an argument list. The uninstall test wants exactly
 * one parameter after the program path, equal to the slash-prefixed word in any letter case. The
 * clone test wants both markers in exact case somewhere in the arguments, the program path
 * included, and not split across two of them. The joining helper puts single blanks between
 * arguments. Each parameterized case carries a label that PrintTo shows on failure, and the last
 * test checks that the list-free overloads read this process's own arguments.
 */
#include "service/ApplicationUtils.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// One argument list, its label, and the answer the helper under test must give for it.
struct CommandLineCase
{
    const char *what;
    QStringList arguments; // program path first
    bool expected;
};

// gtest finds this through argument-dependent lookup, so a failing case is reported by its label
// rather than as a byte dump of the struct.
void PrintTo(const CommandLineCase &c, std::ostream *os)
{
    *os << c.what;
}

// Argument zero of an ordinary start; the uninstall cases place their parameter after it.
const QString kProgram = QStringLiteral("/opt/nimbrel/nimbrel");
// Argument zero of the copy's start; it holds no marker, so the clone cases depend only on the
// parameters that follow it.
const QString kCopy = QStringLiteral("/run/user/1000/nimbrel-0/Del1F3A.tmp");

class UninstallModeTest : public ::testing::TestWithParam<CommandLineCase>
{
};

// The result depends only on the list having exactly two entries with the second equal to the word
// ignoring case. An extra parameter, one before it, a trailing blank or a longer word all give
// false, and argument zero alone never counts even when it reads the same.
TEST_P(UninstallModeTest, DependsOnSoleParameterOnly)
{
    EXPECT_EQ(CTApplicationUtils::IsRunningUninstall(GetParam().arguments), GetParam().expected);
}

// Names instances Case0, Case1 and so on by position, because the labels hold blanks and quotes
// that gtest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UninstallModeTest,
    ::testing::Values(
        CommandLineCase{"lower case", {kProgram, QStringLiteral("/uninstall")}, true},
        CommandLineCase{"upper case", {kProgram, QStringLiteral("/UNINSTALL")}, true},
        CommandLineCase{"mixed case", {kProgram, QStringLiteral("/UnInstall")}, true},
        CommandLineCase{"second parameter",
                        {kProgram, QStringLiteral("/uninstall"), QStringLiteral("now")}, false},
        CommandLineCase{"parameter before it",
                        {kProgram, QStringLiteral("-x"), QStringLiteral("/uninstall")}, false},
        CommandLineCase{"no parameter", {kProgram}, false},
        CommandLineCase{"empty list", {}, false},
        CommandLineCase{"program path alone looks like it", {QStringLiteral("/uninstall")}, false},
        CommandLineCase{"without slash", {kProgram, QStringLiteral("uninstall")}, false},
        CommandLineCase{"dash instead of slash", {kProgram, QStringLiteral("-uninstall")}, false},
        CommandLineCase{"trailing blank", {kProgram, QStringLiteral("/uninstall ")}, false},
        CommandLineCase{"longer word", {kProgram, QStringLiteral("/uninstaller")}, false}),
    [](const auto &info) { return std::string("Case") + std::to_string(info.index); });

class CloneModeTest : public ::testing::TestWithParam<CommandLineCase>
{
};

// Order does not matter and the markers may share one argument, but "PI" and "D:" in separate
// entries do not form a marker.
TEST_P(CloneModeTest, NeedsBothMarkersInExactCase)
{
    EXPECT_EQ(CTApplicationUtils::IsRunningClone(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, CloneModeTest,
    ::testing::Values(
        CommandLineCase{"copy's own command line",
                        {kCopy, QStringLiteral("PID:1234"), QStringLiteral("EXE:\"/opt/nimbrel/nimbrel\"")},
                        true},
        CommandLineCase{"order does not matter",
                        {kCopy, QStringLiteral("EXE:\"/opt/x\""), QStringLiteral("PID:7")}, true},
        CommandLineCase{"markers inside one parameter",
                        {kCopy, QStringLiteral("xPID:EXE:y")}, true},
        CommandLineCase{"program path is part of the line",
                        {QStringLiteral("/srv/PID:/nimbrel"), QStringLiteral("EXE:")}, true},
        CommandLineCase{"PID without EXE", {kCopy, QStringLiteral("PID:1234")}, false},
        CommandLineCase{"EXE without PID", {kCopy, QStringLiteral("EXE:\"/opt/x\"")}, false},
        CommandLineCase{"lower-case pid",
                        {kCopy, QStringLiteral("pid:1234"), QStringLiteral("EXE:\"/opt/x\"")}, false},
        CommandLineCase{"lower-case exe",
                        {kCopy, QStringLiteral("PID:1234"), QStringLiteral("exe:\"/opt/x\"")}, false},
        CommandLineCase{"marker split over two parameters",
                        {kCopy, QStringLiteral("PI"), QStringLiteral("D:"), QStringLiteral("EXE:")}, false},
        CommandLineCase{"uninstall mode", {kProgram, QStringLiteral("/uninstall")}, false},
        CommandLineCase{"empty list", {}, false}),
    [](const auto &info) { return std::string("Case") + std::to_string(info.index); });

TEST(CommandLineTest, JoinsArgumentsWithBlanks)
{
    // The blank inside the quoted argument is kept as it is; joining adds no quoting of its own.
    EXPECT_EQ(CTApplicationUtils::CommandLine({kCopy, QStringLiteral("PID:12"), QStringLiteral("EXE:\"/a b\"")}),
              kCopy + QStringLiteral(" PID:12 EXE:\"/a b\""));
    // An empty list joins to an empty string, not to a lone blank.
    EXPECT_EQ(CTApplicationUtils::CommandLine(QStringList()), QString());
}

TEST(CommandLineTest, DefaultsReadThisProcessArguments)
{
    const QStringList own = QCoreApplication::arguments();
    // Without arguments the comparisons below would prove nothing, so the test stops here.
    ASSERT_FALSE(own.isEmpty());
    // The overloads without a list must match the explicit call on QCoreApplication::arguments(),
    // so each default is compared with that call.
    EXPECT_EQ(CTApplicationUtils::CommandLine(), own.join(QLatin1Char(' ')));
    EXPECT_EQ(CTApplicationUtils::IsRunningUninstall(), CTApplicationUtils::IsRunningUninstall(own));
    EXPECT_EQ(CTApplicationUtils::IsRunningClone(), CTApplicationUtils::IsRunningClone(own));
    // A test run is neither mode.
    EXPECT_FALSE(CTApplicationUtils::IsRunningClone());
}

} // namespace
