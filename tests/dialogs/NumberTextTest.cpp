/*
 * Checks the number-text helpers of TBaseMsg: CheckNumber repairs typed text, Str2Number reads it,
 * and Number2Str and Number2FmtStr write doubles. Each parameterized test runs twice, with the
 * separator override set to '.' and then to ','. Expected texts are written with '.' and passed
 * through L, so one table serves both runs. TearDown clears the override back to nullopt, so later
 * tests, such as the locale test at the end, see the system separator again.
 */
#include "dialogs/BaseMsgMan.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs each test once with "." and once with "," as the user's separator.
class NumberTextTest : public ::testing::TestWithParam<char>
{
protected:
    void SetUp() override { TBaseMsg::SetDecimalSeparatorOverride(QChar::fromLatin1(GetParam())); }
    void TearDown() override { TBaseMsg::SetDecimalSeparatorOverride(std::nullopt); }

    // Writes a text with '.' as the mark in the current separator.
    static QString L(const char *s)
    {
        QString t = QString::fromLatin1(s);
        // Every '.' becomes the current mark, so in the comma run "-12.304" is expected as
        // "-12,304". This is why the tables never use '.' for anything but the mark.
        t.replace(QLatin1Char('.'), TBaseMsg::DecimalSeparator());
        return t;
    }
};

// From the table: a character out of place becomes '0' ("1-2" gives "102", "12a" gives "120", a
// second mark in "-12.3.4" gives "-12.304"), spaces are dropped ("1 000" gives "1000"), and 'e' or
// 'd' becomes 'E'. Input "1,5" gives the mark in both runs, so either mark is accepted as typed.
TEST_P(NumberTextTest, CheckNumberRepairsTypedText)
{
    const struct {
        const char *in;
        const char *out; // '.' stands for the locale separator
    } cases[] = {
        {"1.5", "1.5"},       {"1,5", "1.5"},       {"-12.3.4", "-12.304"}, {"1e5e6", "1E506"},
        {"e5", "05"},         {"-e5", "-E5"},       {"1e-5", "1E-5"},       {"1-2", "102"},
        {"1 000", "1000"},    {"12a", "120"},       {"1e5.5", "1E505"},     {"", ""},
        {"+-1", "+01"},       {"1d3", "1E3"},       {"1E+3", "1E+3"},       {"1e--3", "1E-03"},
        {"  ", ""},           {"-.5", "-.5"},       {"5-", "50"},           {"x", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TBaseMsg::CheckNumber(QString::fromLatin1(c.in)), L(c.out));
    }
}

// Filtering its own output changes nothing, so it can run again on text it has already repaired
// and leave that text alone.
TEST_P(NumberTextTest, CheckNumberKeepsItsOwnResult)
{
    for (const char *s : {"-12.3.4", "1e5e6", "abc", "1,5", "-e5"}) {
        const QString once = TBaseMsg::CheckNumber(QString::fromLatin1(s));
        EXPECT_EQ(TBaseMsg::CheckNumber(once), once) << s;
    }
}

// Text that is not a whole number reads as 0.0 rather than failing: "1.2.3", "1e", "--1", an
// overflowing "1e999" and "1,234.5" all give 0, the last because both marks count as the decimal
// mark. Spaces are dropped anywhere, so " 2 5 " gives 205 and "- 1" gives -1.
TEST_P(NumberTextTest, Str2NumberAcceptsBothMarks)
{
    const struct {
        const char *in;
        double out;
    } cases[] = {
        {"1.5", 1.5},   {"1,5", 1.5},     {" 2 5 ", 205},  {"1,234.5", 0.0}, {"", 0.0},
        {"abc", 0.0},   {"1.2.3", 0.0},   {"-1e3", -1000}, {"+2.5E-1", 0.25}, {"\t7\n", 7},
        {".5", 0.5},    {"3.", 3.0},      {"e5", 0.0},     {"1e", 0.0},       {"1e+", 0.0},
        {"- 1", -1.0},  {"1x", 0.0},      {"--1", 0.0},    {"1e999", 0.0},    {".", 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_DOUBLE_EQ(TBaseMsg::Str2Number(QString::fromLatin1(c.in)), c.out);
    }
}

// The minus signs of keyboard layouts and documents: MINUS SIGN, SMALL
// HYPHEN-MINUS, FULLWIDTH HYPHEN-MINUS.
TEST_P(NumberTextTest, OtherMinusSignsAreMinus)
{
    for (const char16_t minus : {u'\u2212', u'\uFE63', u'\uFF0D'}) {
        SCOPED_TRACE(int(minus));
        const auto withMinus = [minus](const char *s) {
            // Each 'm' in a case is swapped for the minus sign under test.
            return QString::fromLatin1(s).replace(QLatin1Char('m'), QChar(minus));
        };
        const struct
        {
            const char *in; // 'm' stands for the minus sign
            const char *filtered;
            double value;
        } cases[] = {
            {"m5", "-5", -5.0}, {"m12.5", "-12.5", -12.5}, {"1em3", "1E-3", 0.001},
            {"5m", "50", 0.0},  {"mm1", "-01", 0.0},       {"m.5", "-.5", -0.5},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.in);
            // The filtered text holds an ASCII '-', so these signs are mapped rather than kept,
            // and "5m" fails just as "5-" does.
            EXPECT_EQ(TBaseMsg::CheckNumber(withMinus(c.in)), L(c.filtered));
            EXPECT_DOUBLE_EQ(TBaseMsg::Str2Number(withMinus(c.in)), c.value);
        }
    }
}

// prec counts significant digits. Exponents are written with 'E' and at least two digits. Trailing
// zeros go, and -0.0 prints "0". Rounding can carry into a new digit: 99.96 at 3 gives "100", and
// 9999.6 at 4 gives "1E04".
TEST_P(NumberTextTest, Number2StrGeneralFormat)
{
    const struct {
        double v;
        int prec;
        const char *out;
    } cases[] = {
        {1234, 4, "1234"},           {123456, 4, "1.235E05"},  {0.00001234, 4, "1.234E-05"},
        {0, 4, "0"},                 {-0.0, 4, "0"},           {2.5, 4, "2.5"},
        {0.0001, 4, "0.0001"},       {0.1, 15, "0.1"},         {-1.25, 2, "-1.3"},
        {99.96, 3, "100"},           {9999.6, 4, "1E04"},      {1e100, 6, "1E100"},
        {1.5e-10, 3, "1.5E-10"},     {12.0, 15, "12"},         {0.000099996, 4, "0.0001"},
        // More digits than a double shows by default: the exact value decides.
        {1e18, 17, "1E18"},          {1e18, 19, "1000000000000000000"},
        {123456789012345678.0, 18, "123456789012345680"}, {0.1, 20, "0.10000000000000000555"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(TBaseMsg::Number2Str(c.v, c.prec), L(c.out));
    }
}

TEST_P(NumberTextTest, Number2FmtStrFixedNotation)
{
    const struct {
        double v;
        int width, digits;
        const char *out;
    } cases[] = {
        {2.26, 0, 1, "2.3"},     {7, 0, 0, "7"},         {-3, 6, 2, " -3.00"}, {0.125, 1, 2, "0.13"},
        {-0.125, 0, 2, "-0.13"}, {2.5, 0, 0, "3"},       {0.4, 0, 0, "0"},     {-0.001, 0, 2, "0.00"},
        {1234.5678, 0, 4, "1234.5678"}, {123, 2, 0, "123"}, {0.05, 0, 1, "0.1"}, {99.95, 0, 1, "100.0"},
        // Decided on the exact binary value: just below or just above a half.
        {0.15, 0, 1, "0.1"},     {2.675, 0, 2, "2.67"},  {1.005, 0, 2, "1.00"},  {0.45, 0, 1, "0.5"},
        {1e22, 0, 0, "10000000000000000000000"}, {-0.5, 0, 0, "-1"},
        // More than 40 digits: still the exact expansion of the double, and
        // as many decimals as asked for.
        {1e40, 0, 0, "10000000000000000303786028427003666890752"},
        {-1e40, 0, 1, "-10000000000000000303786028427003666890752.0"},
        {0.1, 0, 50, "0.10000000000000000555111512312578270211815834045410"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(TBaseMsg::Number2FmtStr(c.v, c.width, c.digits), L(c.out));
    }
}

// A negative digits count switches to exponent form with that many decimals, as -2 turns 12345
// into "1.23E04"; width still pads.
TEST_P(NumberTextTest, Number2FmtStrExponentWhenDigitsNegative)
{
    EXPECT_EQ(TBaseMsg::Number2FmtStr(12345.0, 0, -2), L("1.23E04"));
    EXPECT_EQ(TBaseMsg::Number2FmtStr(-0.00042, 10, -1), L("  -4.2E-04"));
}

// These texts hold no mark, so they are compared as written, without L.
TEST_P(NumberTextTest, NonFiniteValuesGiveTextNotGarbage)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(TBaseMsg::Number2Str(std::nan(""), 4), QStringLiteral("NAN"));
    EXPECT_EQ(TBaseMsg::Number2Str(-inf, 4), QStringLiteral("-INF"));
    EXPECT_EQ(TBaseMsg::Number2FmtStr(inf, 5, 2), QStringLiteral("  INF"));
}

// Fifteen significant digits give back each value within the ULP tolerance of EXPECT_DOUBLE_EQ.
TEST_P(NumberTextTest, RoundTripThroughText)
{
    for (double v : {1.5, -273.15, 0.0125, 101325.0, 6.02e23}) {
        EXPECT_DOUBLE_EQ(TBaseMsg::Str2Number(TBaseMsg::Number2Str(v, 15)), v) << v;
    }
}

// gtest allows only letters, digits and underscores in test names, so '.' and ',' are named Point
// and Comma.
INSTANTIATE_TEST_SUITE_P(Separators, NumberTextTest, ::testing::Values('.', ','),
                         [](const ::testing::TestParamInfo<char> &i) {
                             return i.param == '.' ? std::string("Point") : std::string("Comma");
                         });

TEST(NumberTextLocale, SeparatorComesFromTheSystemWhenNotOverridden)
{
    // This test is outside the fixture, so it clears the override itself before comparing with the
    // system locale.
    TBaseMsg::SetDecimalSeparatorOverride(std::nullopt);
    EXPECT_EQ(TBaseMsg::DecimalSeparator(), QLocale::system().decimalPoint().at(0));
}

} // namespace
