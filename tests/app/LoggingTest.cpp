// Failures that are caught and turned into a result leave a line in their
// area's category once QT_LOGGING_RULES (or setFilterRules) switches it on;
// with the default rules nothing is printed.

#include "app/Log.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/Log.h"
#include "dialogs/MyFileStream.h"
#include "dialogs/UnicodeGlossary.h"
#include "report/Log.h"
#include "service/Log.h"

#include <QList>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TLogLine
{
    QString category;
    QtMsgType type;
    QString text;
};

QList<TLogLine> g_lines;
QtMessageHandler g_previous = nullptr;

// Our categories' lines are kept; Qt's own go on as before.
void Capture(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category.startsWith(QLatin1String("nimbrel.")))
        g_lines.append({category, type, msg});
    else if (g_previous)
        g_previous(type, context, msg);
}

const QList<const QLoggingCategory *> &AreaCategories()
{
    static const QList<const QLoggingCategory *> all{&lcDialogs(), &lcReport(), &lcService(), &lcApp()};
    return all;
}

class Logging : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_lines.clear();
        g_previous = qInstallMessageHandler(Capture);
        // The retrying opens need not really wait here.
        m_sleep = CTMyFileStream::SetSleepProc([](std::int32_t) {});
        ASSERT_TRUE(m_dir.isValid());
        // Rules from the environment outrank those set here.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            GTEST_SKIP() << "QT_LOGGING_RULES is set";
    }

    void TearDown() override
    {
        QLoggingCategory::setFilterRules(QString());
        CTMyFileStream::SetSleepProc(m_sleep);
        qInstallMessageHandler(g_previous);
    }

    // A caught failure: the glossary file does not exist.
    QString LoadMissingGlossary()
    {
        const QString path = m_dir.filePath(QStringLiteral("missing/de.xml"));
        CTUnicodeGlossary glossary;
        CTExcelXMLGlossaryIO io;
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
        EXPECT_TRUE(QLatin1String(c->categoryName()).startsWith(QLatin1String("nimbrel.")));
        EXPECT_FALSE(c->isDebugEnabled());
    }
    LoadMissingGlossary();
    EXPECT_TRUE(g_lines.isEmpty());
}

TEST_F(Logging, SwitchedOnCategoryTracesTheCaughtFailure)
{
    QLoggingCategory::setFilterRules(QStringLiteral("nimbrel.dialogs.debug=true"));
    const QString path = LoadMissingGlossary();
    bool traced = false;
    for (const TLogLine &line : g_lines) {
        EXPECT_EQ(line.category, QStringLiteral("nimbrel.dialogs")) << line.text.toStdString();
        EXPECT_EQ(line.type, QtDebugMsg);
        if (line.text.contains(QLatin1String("Glossary not loaded")) && line.text.contains(path))
            traced = true;
    }
    EXPECT_TRUE(traced);
    // The other areas stay silent.
    EXPECT_FALSE(lcReport().isDebugEnabled());
    EXPECT_FALSE(lcService().isDebugEnabled());
    EXPECT_FALSE(lcApp().isDebugEnabled());
}

TEST_F(Logging, OneRuleSwitchesEveryArea)
{
    QLoggingCategory::setFilterRules(QStringLiteral("nimbrel.*.debug=true"));
    for (const QLoggingCategory *c : AreaCategories()) {
        SCOPED_TRACE(c->categoryName());
        EXPECT_TRUE(c->isDebugEnabled());
    }
}

} // namespace
