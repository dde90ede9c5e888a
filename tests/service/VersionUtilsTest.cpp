/*
 * Checks the version queries against values held on the version form: the number in its Tag, the
 * suffix in HelpFile, the build kind in HelpContext, the configuration name in HelpKeyword and the
 * server ID in BorderWidth. The RelabelledBuild fixture installs a loaded hook that rewrites one
 * of these properties on each new Frm_Version form. That stands for a differently labelled build
 * and shows that each query builds the form again. VersionString and String2Version are checked
 * with tables, and the date text under a fixed English locale that is put back, with LanguageID,
 * after each test.
 */
#include "service/FrmVersion.h"
#include "service/VersionUtils.h"

#include "dialogs/LangSupport.h"

#include <QLabel>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(VersionUtils, StoredIdentityOfThisBuild)
{
    EXPECT_EQ(CTVersionUtils::GetVersion(), 230);
    // GetVersionEx overwrites the caller's suffix, so a stale value comes back empty when the
    // build has none.
    QString suffix = QStringLiteral("stale");
    EXPECT_EQ(CTVersionUtils::GetVersionEx(suffix), 230);
    EXPECT_TRUE(suffix.isEmpty());
    EXPECT_EQ(CTVersionUtils::GetVersionString(), QStringLiteral("2.3.0"));
    // With an empty suffix the framing text is dropped, so no trailing separator appears.
    EXPECT_EQ(CTVersionUtils::GetVersionStringEx(QStringLiteral(" - "), QString()), QStringLiteral("2.3.0"));
    EXPECT_TRUE(CTVersionUtils::IsTesseloDownload());
    EXPECT_FALSE(CTVersionUtils::IsApprovalVersion());
    EXPECT_TRUE(CTVersionUtils::ConfigurationName().isEmpty());
    EXPECT_EQ(CTVersionUtils::TesseloServerID(), 0);
}

TEST(VersionUtils, FormCarriesIdentityAndIsNeverShown)
{
    auto form = TBasicDialog::Create<TFrm_Version>(nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("Frm_Version"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Frm_Version"));
    // Tag carries the same 230 that GetVersion returned above; HelpContext 1 is the download kind
    // in the BuildKinds table.
    EXPECT_EQ(form->property("Tag").toInt(), 230);
    EXPECT_EQ(form->property("HelpContext").toInt(), 1);
    EXPECT_EQ(form->property("BorderWidth").toInt(), 0);
    EXPECT_TRUE(form->property("HelpFile").toString().isEmpty());
    EXPECT_TRUE(form->property("HelpKeyword").toString().isEmpty());
    // Building the form to read its properties does not show it.
    EXPECT_FALSE(form->isVisible());
    const auto *label = form->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("NO NEED TO TRANSLATE THIS FORM"));
    EXPECT_TRUE(label->font().bold());
}

// A loaded hook sees every fresh form, so it can stand for a re-labelled
// build and shows that each query reads the form again.
class RelabelledBuild : public ::testing::Test
{
protected:
    // Only the pointer of name is captured, so it must outlive the hook; the tests pass string
    // literals.
    void Relabel(const char *name, const QVariant &value)
    {
        TBasicDialog::SetLoadedHook([this, name, value](QWidget *form) {
            // Other dialogs created while the hook is set are left as they are.
            if (form->objectName() == QLatin1String("Frm_Version")) {
                ++m_loads;
                form->setProperty(name, value);
            }
        });
    }
    // Clearing the hook keeps later tests on the stored values.
    void TearDown() override { TBasicDialog::SetLoadedHook(nullptr); }
    int m_loads = 0;
};

TEST_F(RelabelledBuild, SuffixIsFramedOnlyInTheExtendedText)
{
    Relabel("HelpFile", QStringLiteral("beta"));
    // The opening and closing texts surround the suffix: "2.3.0" + " (" + "beta" + ")".
    EXPECT_EQ(CTVersionUtils::GetVersionStringEx(QStringLiteral(" ("), QStringLiteral(")")),
              QStringLiteral("2.3.0 (beta)"));
    EXPECT_EQ(CTVersionUtils::GetVersionString(), QStringLiteral("2.3.0"));
    QString suffix;
    // The returned number is ignored here; only the suffix written into the argument is checked.
    CTVersionUtils::GetVersionEx(suffix);
    EXPECT_EQ(suffix, QStringLiteral("beta"));
}

TEST_F(RelabelledBuild, EveryQueryLoadsTheFormAgain)
{
    Relabel("Tag", 241);
    EXPECT_EQ(CTVersionUtils::GetVersion(), 241);
    EXPECT_EQ(CTVersionUtils::GetVersion(), 241);
    // Two queries give two loads, so nothing is kept between calls.
    EXPECT_EQ(m_loads, 2);
}

TEST_F(RelabelledBuild, BuildKinds)
{
    const struct
    {
        int kind;
        bool download;
        bool approval;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, false, false}, {-1, false, false}};
    for (const auto &c : cases) {
        // Each pass installs a new hook before querying, so every case reads its own kind.
        Relabel("HelpContext", c.kind);
        EXPECT_EQ(CTVersionUtils::IsTesseloDownload(), c.download) << c.kind;
        EXPECT_EQ(CTVersionUtils::IsApprovalVersion(), c.approval) << c.kind;
    }
}

TEST_F(RelabelledBuild, ConfigurationAndServer)
{
    Relabel("HelpKeyword", QStringLiteral("Lab"));
    EXPECT_EQ(CTVersionUtils::ConfigurationName(), QStringLiteral("Lab"));
    Relabel("BorderWidth", 10);
    EXPECT_EQ(CTVersionUtils::TesseloServerID(), 10);
}

TEST_F(RelabelledBuild, PropertyOfAnotherTypeReadsAsZero)
{
    // A QVariant holding "two" has no integer value, so GetVersion gives 0.
    Relabel("Tag", QStringLiteral("two"));
    EXPECT_EQ(CTVersionUtils::GetVersion(), 0);
}

TEST(VersionUtils, QueriesOutsideTheInterfaceThreadAnswerEmpty)
{
    // The starting values differ from the expected ones, so the checks pass only if the worker
    // overwrote them.
    int version = -1;
    QString configuration = QStringLiteral("x");
    std::thread worker([&] {
        version = CTVersionUtils::GetVersion();
        configuration = CTVersionUtils::ConfigurationName();
    });
    // Joining before the checks makes the worker's writes visible on this thread.
    worker.join();
    EXPECT_EQ(version, 0);
    EXPECT_TRUE(configuration.isEmpty());
}

// The number splits into units digit, tens digit and the rest: 1234 gives 12, 3, 4 and 2100 gives
// 21, 0, 0, while 5 pads to 0.0.5.
TEST(VersionString, PartsAndSuffix)
{
    const struct
    {
        int ver;
        const char *sfx;
        const char *expected;
    } cases[] = {
        {230, "", "2.3.0"},           {1234, "", "12.3.4"},         {5, "", "0.0.5"},
        {0, "", "0.0.0"},             {230, "rc1", "2.3.0 [rc1]"},  {2100, "", "21.0.0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CTVersionUtils::VersionString(c.ver, QString::fromLatin1(c.sfx), QStringLiteral(" ["),
                                                QStringLiteral("]")),
                  QString::fromLatin1(c.expected))
            << c.ver;
    }
}

TEST(VersionString, FramingTextsNeedASuffix)
{
    // A null suffix drops the frames; with null frames the suffix follows the number directly, as
    // in 2.3.0b.
    EXPECT_EQ(CTVersionUtils::VersionString(230, QString(), QStringLiteral("<"), QStringLiteral(">")),
              QStringLiteral("2.3.0"));
    EXPECT_EQ(CTVersionUtils::VersionString(230, QStringLiteral("b"), QString(), QString()), QStringLiteral("2.3.0b"));
}

// The expected values fit reading the digits with the dots removed: "2.10.0" gives 2100, not
// 2*100+10*10. Text that is empty, holds any non-digit or exceeds int range gives 0.
TEST(String2Version, Conversions)
{
    const struct
    {
        const char *text;
        int expected;
    } cases[] = {
        {"2.3.0", 230}, {"12.3.4", 1234}, {"2.10.0", 2100}, {"230", 230}, {"0.0.5", 5},
        {"", 0},        {"abc", 0},       {"2.3.0b", 0},    {"...", 0},   {"99999999999", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CTVersionUtils::String2Version(QString::fromLatin1(c.text)), c.expected) << c.text;
}

// Round trips hold while the tens and units parts have one digit each, as they do here: 999
// becomes "9.9.9" and reads back as 999.
TEST(String2Version, InverseWhileMinorPartsHaveOneDigit)
{
    for (int v : {0, 5, 99, 100, 230, 999, 1234})
        EXPECT_EQ(CTVersionUtils::String2Version(CTVersionUtils::VersionString(v, QString(), QString(), QString())), v);
}

class DateText : public ::testing::Test
{
protected:
    // The default locale and LanguageID are process-wide, so both are saved here and restored in
    // TearDown.
    void SetUp() override
    {
        m_savedLocale = QLocale();
        m_savedLanguage = LanguageID;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    void TearDown() override
    {
        QLocale::setDefault(m_savedLocale);
        LanguageID = m_savedLanguage;
    }
    QLocale m_savedLocale;
    // SetUp overwrites this; the initializer only gives the field a defined value.
    std::uint32_t m_savedLanguage = 1033;
};

TEST_F(DateText, DayMonthNameYearForWesternLanguages)
{
    // Both 1033 and 1031 give day, month name and year; the month name is English because the
    // fixture sets the en_GB locale.
    LanguageID = 1033;
    EXPECT_EQ(CTVersionUtils::DateAsString(QDate(2026, 3, 5)), QStringLiteral("5 March 2026"));
    LanguageID = 1031;
    EXPECT_EQ(CTVersionUtils::DateAsString(QDate(2026, 12, 24)), QStringLiteral("24 December 2026"));
}

TEST_F(DateText, LongDateFormForUnicodeFontLanguages)
{
    LanguageID = 1041; // Japanese
    const QString text = CTVersionUtils::DateAsString(QDate(2026, 3, 5));
    // Only the parts are checked, since the locale decides the layout of the long form.
    EXPECT_TRUE(text.contains(QStringLiteral("Thursday"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("March"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2026"))) << text.toStdString();
}

TEST(KmxVersionInfo, NoDeviceDatabase)
{
    // Without a device database the version text is empty and HasKmx is false.
    EXPECT_TRUE(Cls_KmxVersionInfo::GetCorvaneVersion().isEmpty());
    EXPECT_FALSE(Cls_KmxVersionInfo::HasKmx());
}

} // namespace
