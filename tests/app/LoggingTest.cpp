// Failures that are caught and turned into a result leave a line in their
// area's category once QT_LOGGING_RULES (or setFilterRules) switches it on;
// with the default rules nothing is printed.

#include "air/Log.h"
#include "air/SI_Units.h"
#include "app/Log.h"
#include "chart/Log.h"
#include "chart/RedizazGraph.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/Log.h"
#include "dialogs/MyFileStream.h"
#include "dialogs/UnicodeGlossary.h"
#include "report/Log.h"
#include "platform/Log.h"
#include "platform/Registry.h"
#include "service/Log.h"

#include "platform/Metafile.h"
#include "report/RTFOutput.h"

#include <QBuffer>
#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <limits>

#include <gtest/gtest.h>

namespace {

// One captured message: its category name, its severity and its text, as the handler received
// them.
struct TLogLine
{
    QString category;
    QtMsgType type;
    QString text;
};

// Lines captured during the current test. SetUp clears them, so each test sees only what it caused
// itself.
QList<TLogLine> g_lines;
// The handler that was in place before Capture. Messages of other categories are passed on to it,
// and TearDown installs it again.
QtMessageHandler g_previous = nullptr;

// Our categories' lines are kept; Qt's own go on as before.
void Capture(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // A message can come without a category. The empty name then fails the prefix check below and
    // is handed on to the previous handler.
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category.startsWith(QLatin1String("nimbrel.")))
        g_lines.append({category, type, msg});
    else if (g_previous)
        g_previous(type, context, msg);
}

// The seven area categories the tests loop over. The static list is built on the first call and
// shared by all tests.
const QList<const QLoggingCategory *> &AreaCategories()
{
    static const QList<const QLoggingCategory *> all{&lcPlatform(), &lcDialogs(), &lcAir(),
                                                     &lcChart(),    &lcReport(),  &lcService(), &lcApp()};
    return all;
}

class Logging : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_lines.clear();
        // The handler is installed before anything in the test can log, and the returned handler
        // is kept so that TearDown can restore it.
        g_previous = qInstallMessageHandler(Capture);
        // The retrying opens need not really wait here.
        m_sleep = CTMyFileStream::SetSleepProc([](std::int32_t) {});
        // A fatal failure here ends SetUp, and gtest then does not run the test body.
        ASSERT_TRUE(m_dir.isValid());
        // Rules from the environment outrank those set here.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            GTEST_SKIP() << "QT_LOGGING_RULES is set";
    }

    void TearDown() override
    {
        // An empty rule string drops the rules a test set, so the next test starts from the
        // default rules.
        QLoggingCategory::setFilterRules(QString());
        // Puts back the sleep procedure that SetUp replaced with one that returns at once.
        CTMyFileStream::SetSleepProc(m_sleep);
        qInstallMessageHandler(g_previous);
    }

    // A caught failure: the glossary file does not exist.
    QString LoadMissingGlossary()
    {
        // The "missing" folder is never created, so the load must fail to open this path.
        const QString path = m_dir.filePath(QStringLiteral("missing/de.xml"));
        CTUnicodeGlossary glossary;
        CTExcelXMLGlossaryIO io;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_FALSE(io.LoadGlossaryFromFile(path, &glossary));
        return path;
    }

    QTemporaryDir m_dir;
    CTMyFileStream::TSleepProc m_sleep;
};

TEST_F(Logging, DefaultRulesPrintNothing)
{
    for (const QLoggingCategory *c : AreaCategories()) {
        SCOPED_TRACE(c->categoryName());
        // Capture keeps only names with this prefix. An area named otherwise would be forwarded
        // instead of recorded, and its lines would go unseen.
        EXPECT_TRUE(QLatin1String(c->categoryName()).startsWith(QLatin1String("nimbrel.")));
        EXPECT_FALSE(c->isDebugEnabled());
    }
    LoadMissingGlossary();
    // With the default rules the failed load leaves nothing in any area category.
    EXPECT_TRUE(g_lines.isEmpty());
}

TEST_F(Logging, SwitchedOnCategoryTracesTheCaughtFailure)
{
    QLoggingCategory::setFilterRules(QStringLiteral("nimbrel.dialogs.debug=true"));
    const QString path = LoadMissingGlossary();
    bool traced = false;
    for (const TLogLine &line : g_lines) {
        // Any line from an area other than dialogs fails the test here.
        EXPECT_EQ(line.category, QStringLiteral("nimbrel.dialogs")) << line.text.toStdString();
        EXPECT_EQ(line.type, QtDebugMsg);
        // The trace counts only if it names both the failure and the exact path that was tried.
        if (line.text.contains(QLatin1String("Glossary not loaded")) && line.text.contains(path))
            traced = true;
    }
    EXPECT_TRUE(traced);
    // The other areas stay silent.
    for (const QLoggingCategory *c : AreaCategories()) {
        if (c == &lcDialogs())
            continue;
        EXPECT_FALSE(c->isDebugEnabled()) << c->categoryName();
    }
}

TEST_F(Logging, ChoicesTheStoreRefusesLeaveALineInTheirArea)
{
    // A settings file that is a link: every write to it is refused.
    const QString target = m_dir.filePath(QStringLiteral("elsewhere.json"));
    // Creates the target so that the link points at an existing file; the result of open is not
    // checked.
    QFile(target).open(QIODevice::WriteOnly);
    // Makes registry.json a symbolic link to the target file.
    ASSERT_TRUE(QFile::link(target, m_dir.filePath(QStringLiteral("registry.json"))));
    // Points the store at the temporary folder; the empty path set after the saves undoes this.
    platform::Registry::setUserConfigDir(m_dir.path());
    QLoggingCategory::setFilterRules(
        QStringLiteral("nimbrel.platform.debug=true\nnimbrel.air.debug=true\nnimbrel.chart.debug=true"));
    TU_Form::InitializeUnits();
    const QString key = QStringLiteral("Software\\Corvane\\Nimbrel\\Test");
    EXPECT_FALSE(TU_Form::SaveSettingsToRegistry(key));
    EXPECT_FALSE(TAirPropDiagram::LegendToRegistry(key));
    platform::Registry::setUserConfigDir(QString());
    TU_Form::CleanupUnits();

    // The store names the file and why; the callers name what was lost.
    QStringList seen;
    for (const TLogLine &line : g_lines) {
        const bool store = line.category == QStringLiteral("nimbrel.platform");
        // Lines from the store must name the settings file, and lines from the other areas must
        // name the registry key they failed to save.
        EXPECT_TRUE(line.text.contains(store ? QStringLiteral("registry.json") : key)) << line.text.toStdString();
        seen << line.category;
    }
    EXPECT_TRUE(seen.contains(QStringLiteral("nimbrel.platform")));
    EXPECT_TRUE(seen.contains(QStringLiteral("nimbrel.air")));
    EXPECT_TRUE(seen.contains(QStringLiteral("nimbrel.chart")));
}

TEST_F(Logging, PictureScaleThatIsNoNumberLeavesALineInTheReportArea)
{
    QLoggingCategory::setFilterRules(QStringLiteral("nimbrel.report.debug=true"));
    QBuffer out;
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    {
        // The document lives in an inner scope, so it is destroyed before the buffer's contents
        // are checked.
        CTRTFOutput doc(&out, QStringLiteral("Nimbrel"), nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
        platform::TMetafile picture(40, 20);
        // A scale of NaN is no number, so the picture cannot be scaled.
        doc.PutGraphic(std::numeric_limits<double>::quiet_NaN(), &picture, true);
    }
    // Exactly one line is expected: the picture is refused once, and nothing else logs.
    ASSERT_EQ(g_lines.size(), 1);
    EXPECT_EQ(g_lines[0].category, QStringLiteral("nimbrel.report"));
    EXPECT_TRUE(g_lines[0].text.contains(QLatin1String("Picture left out"))) << g_lines[0].text.toStdString();
    // The refused picture leaves no picture group in the written RTF.
    EXPECT_FALSE(out.data().contains("\\pict"));
}

TEST_F(Logging, OneRuleSwitchesEveryArea)
{
    // The wildcard matches every category whose name has the area prefix.
    QLoggingCategory::setFilterRules(QStringLiteral("nimbrel.*.debug=true"));
    for (const QLoggingCategory *c : AreaCategories()) {
        SCOPED_TRACE(c->categoryName());
        EXPECT_TRUE(c->isDebugEnabled());
    }
}

} // namespace
