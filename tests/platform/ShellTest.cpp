// The desktop's opener, watched for its first seconds only: a failure then
// means nothing opens the target; an opener still running has started a
// program, and what that program ends with later says nothing about the
// opening.

#include "platform/Shell.h"

#include "common/DesktopOpenerStandIn.h"
#include "common/EnvGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(OpenWithDesktop, OnlyAFailureWithinTheFirstSecondsIsTold)
{
    const struct
    {
        const char *name;
        const char *script;
        bool outlastsGrace; // runs until the test lets it go, well after the grace
        bool told;
    } cases[] = {
        {"fails at once", DesktopOpenerStandIn::kNoProgram, false, true},
        {"fails with status 1 after a short while", "#!/bin/sh\n/bin/sleep 0.2\nexit 1\n", false, true},
        {"opens at once", DesktopOpenerStandIn::kOpens, false, false},
        // Runs the viewer in the foreground, which ends with status 1 later.
        {"opened, the viewer fails later",
         "#!/bin/sh\necho $$ > \"$0.pid\"\nwhile [ ! -e \"$0.go\" ]; do /bin/sleep 0.05; done\n"
         ": > \"$0.done\"\nexit 1\n",
         true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DesktopOpenerStandIn opener(c.script);
        ASSERT_TRUE(opener.IsValid());
        QObject context;
        int told = 0;
        {
            std::optional<EnvGuard> grace;
            if (c.outlastsGrace)
                grace.emplace("NIMBREL_TEST_OPENER_GRACE_MS", QByteArray("200"));
            platform::OpenWithDesktop(QStringLiteral("http://www.example.org"), &context, [&told] { ++told; });
        }
        if (c.outlastsGrace) {
            QTest::qWait(1200);
            QFile go(opener.Path() + QStringLiteral(".go"));
            ASSERT_TRUE(go.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(DesktopOpenerStandIn::OpenersEnded());
        QCoreApplication::processEvents();
        EXPECT_EQ(told, c.told ? 1 : 0);

        if (c.outlastsGrace) {
            // Left to run to its end, and reaped then: no zombie stays.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return QFileInfo::exists(opener.Path() + QStringLiteral(".done")); }, 10000));
            QFile pidFile(opener.Path() + QStringLiteral(".pid"));
            ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
            const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(pidFile.readAll().trimmed());
            EXPECT_TRUE(QTest::qWaitFor([&proc] { return !QFileInfo::exists(proc); }, 10000));
        }
    }
}

} // namespace
