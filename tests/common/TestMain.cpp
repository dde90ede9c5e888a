#include "common/PinnedFonts.h"
#include "common/Sandbox.h"

#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <sys/stat.h>

int main(int argc, char **argv)
{
    // Nothing a test does reaches the real home, settings or menu folders
    // (Qt's own dialogs keep state in the home folder too); before the
    // application object, so Qt sees the sandbox's home. A test binary
    // started by a test runs in its parent's sandbox.
    std::optional<Sandbox> sandbox;
    if (!Sandbox::Active()) {
        // One umask for every run: folders that tests make with the usual
        // tools are open to their owner's writes alone, as the program
        // expects of the folders on its paths. A test binary started by a
        // test keeps the umask that test gave it.
        ::umask(022);
        sandbox.emplace();
        if (!sandbox->IsValid())
            return 1;
        // Pictures and text metrics from the pinned font files, whatever
        // fonts the machine has; a test binary started by a test inherits
        // the configuration with the sandbox.
        const QString failure = PinFonts(sandbox->Path(QStringLiteral("fonts")));
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
            return 1;
        }
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // One locale for every run: tests that need another decimal separator or
    // language set it themselves, so results never depend on the caller's LANG.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LANGUAGE");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Windows fit their screen: the offscreen platform's own (800 x 600) is
    // smaller than the forms' design, so the tests get one that is not.
    if (sandbox && qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const QString config = sandbox->Path(QStringLiteral("screens.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(R"({"screens": [{"name": "Screen0", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                          R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(config));
            return 1;
        }
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
