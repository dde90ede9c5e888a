/*
 * Tests TU_Form's static unit table: for each dimension, a list of display units with captions,
 * digits and conversion factors, built by InitializeUnits from a hidden form and emptied by
 * CleanupUnits. The fixture points the registry at a temporary directory and rebuilds the table
 * before and after each test, so every dimension starts on its index 0 unit. The tests cover
 * conversions, subscriber notification through RegisterDimChange and SetNewIndex, adding and
 * deleting units, binding a radio group, saving and loading selections, and text input and output
 * with either decimal separator. Subscriptions are keyed by QObject and dimension, and tests
 * remove their own before returning.
 */
#include "air/Air.h"
#include "air/SI_Units.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "platform/RadioGroup.h"
#include "platform/Registry.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace {

// Key used by the save and load tests; with setUserConfigDir pointed at the fixture's directory,
// whatever is written here stays inside that directory.
const QString kUnitsKey = QStringLiteral("Software\\Corvane\\Nimbrel\\Units");

// One notification as a subscriber received it: the registered object, then the index and caption
// of the unit in effect before the change and of the unit chosen.
struct Call
{
    QObject *object;
    // Equals newIndex when the same index is set again with notification, as
    // SetNewIndexCallsSubscribersInOrder shows.
    int currIndex;
    QString currStr;
    int newIndex;
    QString newStr;
};

class UnitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test before any registry call when there is no temporary directory to point
        // the store at.
        ASSERT_TRUE(m_config.isValid());
        // Redirects the registry before anything is saved or loaded, so selections written by a
        // test go to this test's own folder.
        platform::Registry::setUserConfigDir(m_config.path());
        // Rebuilds the table so that units added, deleted or re-captioned by an earlier test do
        // not carry over; afterwards GetNewIndex is 0 for every built-in dimension.
        TU_Form::InitializeUnits();
    }
    void TearDown() override
    {
        // Drops the separator set by the text tests so that later formatting does not keep it.
        TBaseMsg::SetDecimalSeparatorOverride(std::nullopt);
        // Moves the registry off the temporary directory before m_config deletes it along with the
        // fixture.
        platform::Registry::setUserConfigDir(QString());
        TU_Form::InitializeUnits(); // leave the built table for other tests
    }

    // A subscriber procedure that records its calls.
    U_DimChange Recorder()
    {
        // Captures the fixture, so every recorder in one test appends to the same m_calls; the
        // order of entries there is the order in which the subscribers ran.
        return [this](QObject *o, int ci, const QString &cs, int ni, const QString &ns) {
            m_calls.push_back({o, ci, cs, ni, ns});
        };
    }

    QTemporaryDir m_config;
    std::vector<Call> m_calls;
};

// Expected built-in content of one dimension; units, digits and scales are parallel lists indexed
// by stored unit index.
struct DimExpect
{
    U_RepUnit unit;
    const char *caption;
    std::vector<const char *> units;
    std::vector<int> digits;
    // Internal units per display unit. For example, m³/h has scale 1/3.6, so 1 m³/h is about
    // 0.2778 l/s.
    std::vector<long double> scales;
};

TEST_F(UnitsTest, TableIsBuiltFromTheFormWithTheBuiltInFactors)
{
    // Lists every dimension from U_None to U_Volume with its units in index order; in each row,
    // index 0 is the internal unit, with scale 1.
    const DimExpect table[] = {
        {U_None, "None", {"None"}, {1}, {1}},
        {U_Airflow, "Airflow", {"l/s", "m³/h", "m³/s"}, {1, 0, 3}, {1, 1 / 3.6L, 1000}},
        {U_Current, "Current", {"A"}, {1}, {1}},
        {U_Density, "Density", {"kg/m³", "kg/l"}, {3, 4}, {1, 1000}},
        {U_Energy, "Energy", {"kJ", "kWh", "kcal"}, {1, 1, 0}, {1, 3600, 4.1868L}},
        {U_Enthalpy, "Enthalpy", {"kJ/kg", "kcal/kg"}, {1, 1}, {1, 4.1868L}},
        {U_HeatTransfer, "Heat Transfer", {"W/m²", "kcal/h m²"}, {1, 1}, {1, 4.184L / 3.6L}},
        {U_Length, "Length", {"m"}, {3}, {1}},
        {U_MediumLength, "Medium Length", {"cm"}, {1}, {1}},
        {U_ShortLength, "Short Length", {"mm", "inch"}, {0, 1}, {1, 25.4L}},
        {U_Mass, "Mass", {"kg", "lbs"}, {3, 3}, {1, 0.45359237L}},
        {U_ShortMass, "Small Mass", {"g"}, {0}, {1}},
        {U_Power, "Power", {"kW", "kcal/h"}, {1, 0}, {1, 4.184L / 3600}},
        {U_Pressure, "Pressure", {"Pa", "mBar", "mmH2O"}, {1, 3, 3}, {1, 100, 9.80665L}},
        {U_Humidity, "Humidity", {"kg/kg", "g/kg", "lbs/lbs"}, {4, 1, 4}, {1, 0.001L, 1}},
        {U_RotationalSpeed, "Rotational Speed", {"RPM"}, {0}, {1}},
        {U_Sound, "Sound", {"dB"}, {0}, {1}},
        {U_Speed, "Speed", {"m/s", "km/h"}, {0, 3}, {1, 1 / 3.6L}},
        {U_Surface, "Surface", {"m²"}, {3}, {1}},
        {U_Temperature, "Temperature", {"°C", "°F"}, {1, 1}, {1, 5 / 9.0L}},
        {U_Tension, "Tension", {"V"}, {0}, {1}},
        {U_Volume, "Volume", {"m³"}, {3}, {1}},
    };
    for (const DimExpect &d : table) {
        SCOPED_TRACE(d.caption);
        EXPECT_EQ(TU_Form::UnitString(d.unit), QString::fromUtf8(d.caption));
        // Stops checking this dimension instead of reading a table of another length.
        ASSERT_EQ(TU_Form::DimensionCount(d.unit), static_cast<int>(d.units.size()));
        EXPECT_EQ(TU_Form::GetNewIndex(d.unit), 0);
        for (size_t i = 0; i < d.units.size(); ++i) {
            const int ix = static_cast<int>(i);
            EXPECT_EQ(TU_Form::GetSpecificString(d.unit, ix), QString::fromUtf8(d.units[i]));
            EXPECT_EQ(TU_Form::GetDigits(d.unit, ix), d.digits[i]);
            // One display unit is `scale` internal units (differences: no offset).
            EXPECT_DOUBLE_EQ(TU_Form::ConvertValue(1.0, d.unit, ix, 0, false), static_cast<double>(d.scales[i]));
        }
    }
    // The nine enum values after U_Volume are placeholder dimensions: one uncaptioned unit with 1
    // digit each, named Appl1 to Appl9. The cast relies on those values following U_Volume
    // directly.
    for (int n = 1; n <= 9; ++n) {
        const auto unit = static_cast<U_RepUnit>(U_Volume + n);
        EXPECT_EQ(TU_Form::UnitString(unit), QStringLiteral("Appl%1").arg(n));
        EXPECT_EQ(TU_Form::DimensionCount(unit), 1);
        EXPECT_EQ(TU_Form::GetDefaultString(unit), QString());
        EXPECT_EQ(TU_Form::GetDigits(unit, 0), 1);
    }
}

TEST_F(UnitsTest, HiddenFormHasOneRadioGroupPerDimension)
{
    // Builds the same hidden form that the table is read from, to check its layout directly.
    const auto form = TBasicDialog::Create<TU_Form>(nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Units in Effect"));
    const QList<QGroupBox *> groups = form->RadioGroups();
    // The groups are indexed by U_RepUnit, one for each value from U_None to U_Volume (22 in all);
    // the Appl placeholders have none.
    ASSERT_EQ(groups.size(), U_Volume + 1);
    EXPECT_EQ(groups[U_Humidity]->objectName(), QStringLiteral("HumidityUnits"));
    // Object names do not follow the captions: the temperature group's name is shortened.
    EXPECT_EQ(groups[U_Temperature]->objectName(), QStringLiteral("TempUnits"));
    EXPECT_EQ(platform::RadioGroupItemTexts(groups[U_Humidity]),
              (QStringList{QStringLiteral("kg/kg"), QStringLiteral("g/kg"), QStringLiteral("lbs/lbs")}));
}

// The settings keep each dimension's unit as an index ("Units<n>"): these
// indices name these units for good. A unit added anywhere but at the end of
// its dimension, or a caption paired with another unit, fails here.
TEST_F(UnitsTest, StoredIndexesKeepTheirUnits)
{
    // For each dimension, the stored key of every unit definition in index order, including
    // definitions whose caption does not come from the form.
    const struct
    {
        U_RepUnit unit;
        std::vector<const char *> keys; // by index
    } stored[] = {
        {U_None, {"RB_None"}},
        {U_Airflow, {"RB_AirFlow_ls", "RB_AirFlow_m3h", "RB_AirFlow_m3s", "Dim_Flow"}},
        {U_Current, {"RB_Current_A"}},
        {U_Density, {"RB_Density_kgm3", "RB_Density_kgl", "Dim_Density"}},
        {U_Energy, {"RB_Energy_kJ", "RB_Energy_kWh", "RB_Energy_kcal"}},
        {U_Enthalpy, {"RB_Enthalpy_kJkg", "RB_Enthalpy_kcalkg", "Dim_Enthalpy"}},
        {U_HeatTransfer, {"RB_HeatTransfer_Wm2", "RB_HeatTransfer_kcalhm2"}},
        {U_Length, {"RB_Length_m", "Dim_ft"}},
        {U_MediumLength, {"RB_MLength_cm"}},
        {U_ShortLength, {"RB_SLength_mm", "RB_SLength_inch"}},
        {U_Mass, {"RB_Mass_kg", "RB_Mass_lbs"}},
        {U_ShortMass, {"RB_SMass_g"}},
        {U_Power, {"RB_Power_kW", "RB_Power_kcalh"}},
        {U_Pressure, {"RB_Pressure_Pa", "RB_Pressure_mBar", "RB_Pressure_mmH2O", "Dim_Pressure"}},
        {U_Humidity, {"RB_Humidity_kgkg", "RB_Humidity_gkg", "RB_Humidity_lbslbs", "Dim_Humidity"}},
        {U_RotationalSpeed, {"RB_RSpeed_RPM"}},
        {U_Sound, {"RB_Sound_dB"}},
        {U_Speed, {"RB_Speed_ms", "RB_Speed_kmh"}},
        {U_Surface, {"RB_Surface_m2"}},
        {U_Temperature, {"RB_Temp_C", "RB_Temp_F"}},
        {U_Tension, {"RB_Tension_V"}},
        {U_Volume, {"RB_Volume_m3"}},
    };
    const auto form = TBasicDialog::Create<TU_Form>(nullptr);
    const QList<QGroupBox *> groups = form->RadioGroups();
    for (const auto &s : stored) {
        SCOPED_TRACE(TU_Form::UnitString(s.unit).toStdString());
        // UnitDefs lists every definition, including those not taken from the form. Airflow
        // therefore has four keys even though DimensionCount reports three units.
        const std::span<const TUnitDef> defs = UnitDefs(s.unit);
        ASSERT_EQ(defs.size(), s.keys.size());
        int onForm = 0;
        for (size_t i = 0; i < defs.size(); ++i) {
            EXPECT_STREQ(defs[i].v_Key, s.keys[i]);
            // Looking a key up returns the position it has in the list, so a reordering or
            // insertion fails here.
            EXPECT_EQ(UnitIndexByKey(s.unit, s.keys[i]), static_cast<int>(i));
            // Only definitions whose caption comes from UnitsForm have a radio button to compare
            // against; the other definitions are skipped.
            if (defs[i].v_From != TUnitCaption::UnitsForm)
                continue;
            // The form's caption of that very unit.
            const auto *item = groups[s.unit]->findChild<QRadioButton *>(QString::fromLatin1(s.keys[i]));
            // The button is found by the key as its object name; the message names the key that is
            // missing.
            ASSERT_NE(item, nullptr) << s.keys[i];
            EXPECT_EQ(TU_Form::GetSpecificString(s.unit, static_cast<int>(i)), item->text());
            ++onForm;
        }
        // No caption on the form without its unit.
        EXPECT_EQ(platform::RadioGroupItems(groups[s.unit]).size(), onForm);
        // The table holds only the units that are on the form, so the count must equal the number
        // of buttons matched above.
        EXPECT_EQ(TU_Form::DimensionCount(s.unit), onForm);
    }
    // Lookup is per dimension: a key that belongs to another dimension gives -1.
    EXPECT_EQ(UnitIndexByKey(U_Airflow, "RB_Temp_F"), -1);
    // U_RepUnitCount is past the last dimension; the lookup answers -1 for it.
    EXPECT_EQ(UnitIndexByKey(static_cast<U_RepUnit>(U_RepUnitCount), "RB_None"), -1);
}

TEST_F(UnitsTest, CaptionsComeOutTranslatedWhenTheFormIsTranslated)
{
    // The hook runs on every dialog once it is loaded. Here it stands in for a translation: group
    // titles get brackets and button texts become upper case.
    TBasicDialog::SetLoadedHook([](QWidget *top) {
        for (QGroupBox *g : top->findChildren<QGroupBox *>())
            g->setTitle(QStringLiteral("[") + g->title() + QStringLiteral("]"));
        for (QRadioButton *b : top->findChildren<QRadioButton *>())
            b->setText(b->text().toUpper());
    });
    // Captions are read from the form when the table is built, so it is emptied and rebuilt while
    // the hook is in place.
    TU_Form::CleanupUnits();
    TU_Form::InitializeUnits();
    // Cleared at once so that later dialogs load without the change.
    TBasicDialog::SetLoadedHook({});
    EXPECT_EQ(TU_Form::UnitString(U_Temperature), QStringLiteral("[Temperature]"));
    // Already upper case, so the hook leaves it as it was; the g/kg check below is the one that
    // shows button texts are taken from the form.
    EXPECT_EQ(TU_Form::GetSpecificString(U_Temperature, 1), QStringLiteral("°F"));
    EXPECT_EQ(TU_Form::GetSpecificString(U_Humidity, 1), QStringLiteral("G/KG"));
    EXPECT_EQ(TU_Form::UnitString(U_Appl3), QStringLiteral("Appl3")); // not on the form
}

// One ConvertValue call: from and to are unit indices, and absolute chooses between converting a
// reading (with offset) and a difference (without).
struct ConvertCase
{
    double value;
    U_RepUnit unit;
    int from, to;
    bool absolute;
    double expected;
};

TEST_F(UnitsTest, ConvertValueBetweenUnits)
{
    // Worked examples: 20 °C as a reading is 20/(5/9) = 36, plus the 32 offset, giving 68 °F; as a
    // difference it stays 36. 3600 m³/h × (1/3.6) = 1000 l/s, and 1000 / 1000 = 1 m³/s.
    // Out-of-range indices count as unit 0, so pressure index 9 is Pa and 5 mBar gives 500. A
    // target index of -1 gives the internal unit.
    const ConvertCase cases[] = {
        {20, U_Temperature, 0, 1, true, 68},
        {20, U_Temperature, 0, 1, false, 36}, // a 20 K difference is 36 °F
        {68, U_Temperature, 1, 0, true, 20},
        {-40, U_Temperature, 1, 0, true, -40},
        {ZeroFahrenheit, U_Temperature, 0, 1, true, 0}, // the imperial enthalpy zero
        {1, U_Airflow, 0, 1, false, 3.6},
        {3600, U_Airflow, 1, 2, false, 1},
        {1, U_Airflow, 2, 1, false, 3600},
        {0.01, U_Humidity, 0, 1, false, 10},
        {0.01, U_Humidity, 0, 2, false, 0.01},
        {1, U_Energy, 2, 0, false, 4.1868},
        {1, U_Enthalpy, 1, 0, false, 4.1868},
        {1, U_Power, 0, 1, false, 3600 / 4.184},
        {1, U_HeatTransfer, 0, 1, false, 3.6 / 4.184},
        {1, U_Energy, 1, 2, false, 3600 / 4.1868},
        {100, U_ShortLength, 0, 1, false, 100 / 25.4},
        {1, U_Mass, 1, 0, false, 0.45359237},
        {36, U_Speed, 1, 0, false, 10},
        {1000, U_Pressure, 7, 1, false, 10},   // index 7 counts as Pa
        {1000, U_Pressure, 0, -1, false, 1000}, // to the internal unit
        {5, U_Pressure, 1, 1, false, 5},
        {5, U_Pressure, 1, 9, false, 500},
    };
    // The tolerance is relative to the expected value above 1 and absolute below it: an expected
    // 3600 allows 3.6e-9, an expected 0.01 allows 1e-12.
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " unit " << c.unit << " " << c.from << "->" << c.to);
        EXPECT_NEAR(TU_Form::ConvertValue(c.value, c.unit, c.from, c.to, c.absolute), c.expected,
                    1e-12 * std::max(1.0, std::fabs(c.expected)));
    }
    // Exact where the factors allow it.
    EXPECT_EQ(TU_Form::ConvertValue(20, U_Temperature, 0, 1, true), 68.0);
    EXPECT_EQ(TU_Form::ConvertValue(1, U_Airflow, 0, 1, false), 3.6);
}

TEST_F(UnitsTest, ConvertValueStaysFiniteAtTheEdgeOfTheRange)
{
    // Multiplying DBL_MAX by 3.6 would overflow a double.
    const double r = TU_Form::ConvertValue(DBL_MAX, U_Airflow, 0, 1, false); // × 3.6
    EXPECT_TRUE(std::isfinite(r));
    // The result is held at the largest finite double rather than becoming infinity.
    EXPECT_EQ(r, DBL_MAX);
    // The negative side is held the same way, at -DBL_MAX.
    EXPECT_EQ(TU_Form::ConvertValue(-DBL_MAX, U_Humidity, 0, 1, false), -DBL_MAX); // × 1000
}

TEST_F(UnitsTest, RedimValueBetweenLengthAndMassDimensions)
{
    struct Case
    {
        U_RepUnit from, to;
        double expected;
    };
    // Within a family the value is rescaled: 2.5 m is 2500 mm, 2.5 cm is 0.025 m, 2.5 kg is 2500
    // g. Pairs across families, such as length to mass or temperature to length, return the value
    // unchanged.
    const Case cases[] = {
        {U_Length, U_Length, 2.5},        {U_Length, U_MediumLength, 250},   {U_Length, U_ShortLength, 2500},
        {U_MediumLength, U_Length, 0.025}, {U_MediumLength, U_ShortLength, 25}, {U_ShortLength, U_Length, 0.0025},
        {U_ShortLength, U_MediumLength, 0.25}, {U_Mass, U_ShortMass, 2500},  {U_ShortMass, U_Mass, 0.0025},
        {U_Length, U_Mass, 2.5},          {U_Mass, U_Mass, 2.5},             {U_Temperature, U_Length, 2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << "->" << c.to);
        EXPECT_DOUBLE_EQ(TU_Form::RedimValue(2.5, c.from, c.to), c.expected);
    }
}

TEST_F(UnitsTest, OutOfRangeIndicesFallBackToUnitZeroOrAreIgnored)
{
    // Mass has two units, so 9 and -1 are both out of range; the getters then answer for unit 0,
    // which is kg with 3 digits.
    EXPECT_EQ(TU_Form::GetSpecificString(U_Mass, 9), QStringLiteral("kg"));
    EXPECT_EQ(TU_Form::GetSpecificString(U_Mass, -1), QStringLiteral("kg"));
    EXPECT_EQ(TU_Form::GetDigits(U_Mass, -1), 3);
    // An index equal to the count is out of range too.
    EXPECT_EQ(TU_Form::GetDigits(U_Mass, 2), 3);

    // Setters given an out-of-range index do nothing: no unit is appended, and unit 0 keeps its 3
    // digits.
    TU_Form::SetSpecificString(U_Mass, 2, QStringLiteral("oz"));
    TU_Form::SetDigits(U_Mass, -1, 7);
    EXPECT_EQ(TU_Form::DimensionCount(U_Mass), 2);
    EXPECT_EQ(TU_Form::GetDigits(U_Mass, 0), 3);

    // In-range setters change that unit in place; TearDown's rebuild restores lb and mBar's 3
    // digits for later tests.
    TU_Form::SetSpecificString(U_Mass, 1, QStringLiteral("lb"));
    TU_Form::SetDigits(U_Pressure, 1, 1);
    EXPECT_EQ(TU_Form::GetSpecificString(U_Mass, 1), QStringLiteral("lb"));
    EXPECT_EQ(TU_Form::GetDigits(U_Pressure, 1), 1);
}

TEST_F(UnitsTest, SetNewIndexCallsSubscribersInOrder)
{
    QObject a, b, c;
    TU_Form::RegisterDimChange(&a, Recorder(), U_Speed);
    TU_Form::RegisterDimChange(&b, Recorder(), U_Speed);
    // Registering a's object again on the same dimension keeps the first procedure; this one must
    // never run.
    TU_Form::RegisterDimChange(&a, [](QObject *, int, const QString &, int, const QString &) { FAIL(); }, U_Speed);
    // Subscribed to a different dimension, so a change of speed must not reach it.
    TU_Form::RegisterDimChange(&c, Recorder(), U_Temperature); // other dimension

    // Subscribers run in registration order, each told the old and new index and caption: m/s (0)
    // to km/h (1).
    TU_Form::SetNewIndex(U_Speed, 1, true);
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[0].object, &a);
    EXPECT_EQ(m_calls[1].object, &b);
    EXPECT_EQ(m_calls[0].currIndex, 0);
    EXPECT_EQ(m_calls[0].currStr, QStringLiteral("m/s"));
    EXPECT_EQ(m_calls[0].newIndex, 1);
    EXPECT_EQ(m_calls[0].newStr, QStringLiteral("km/h"));
    EXPECT_EQ(TU_Form::GetNewIndex(U_Speed), 1);
    EXPECT_EQ(TU_Form::GetCurrentString(U_Speed), QStringLiteral("km/h"));

    // Out of range: nothing changes, nobody is called.
    m_calls.clear();
    // 5 is past the two speed units and -1 is below them; both calls are ignored with no
    // notification.
    TU_Form::SetNewIndex(U_Speed, 5, true);
    TU_Form::SetNewIndex(U_Speed, -1, true);
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(TU_Form::GetNewIndex(U_Speed), 1);

    // Without the flag nobody is called; the same index still notifies.
    TU_Form::SetNewIndex(U_Speed, 0, false);
    EXPECT_TRUE(m_calls.empty());
    // With the flag, subscribers are told even when the index stays the same; m_calls[1] is b's
    // call, from 0 to 0.
    TU_Form::SetNewIndex(U_Speed, 0, true);
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[1].currIndex, 0);
    EXPECT_EQ(m_calls[1].newIndex, 0);

    // Unsubscribing (the procedure is not compared) leaves the others.
    m_calls.clear();
    // Removal matches only the object and dimension, so an empty procedure is enough.
    TU_Form::UnregisterDimChange(&a, {}, U_Speed);
    // Removing from a dimension where the object was never registered changes nothing.
    TU_Form::UnregisterDimChange(&c, {}, U_Speed); // not registered there
    TU_Form::SetNewIndex(U_Speed, 1, true);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].object, &b);
    // Removes the remaining subscriptions before a, b, c and the recorders' captured fixture go
    // away.
    TU_Form::UnregisterDimChange(&b, {}, U_Speed);
    TU_Form::UnregisterDimChange(&c, {}, U_Temperature);
}

TEST_F(UnitsTest, SubscribersMayUnsubscribeDuringTheCallAndDeadOnesAreDropped)
{
    QObject first, second;
    auto third = std::make_unique<QObject>();
    TU_Form::RegisterDimChange(
        &first,
        [this, &second](QObject *o, int ci, const QString &cs, int ni, const QString &ns) {
            m_calls.push_back({o, ci, cs, ni, ns});
            TU_Form::UnregisterDimChange(&second, {}, U_Pressure);
        },
        U_Pressure);
    TU_Form::RegisterDimChange(&second, Recorder(), U_Pressure);
    TU_Form::RegisterDimChange(third.get(), Recorder(), U_Pressure);
    // Its entry is left in the list, and the loop must skip it rather than call it.
    third.reset(); // destroyed without unsubscribing

    // Index 2 of pressure is mmH2O.
    TU_Form::SetNewIndex(U_Pressure, 2, true);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].object, &first);
    TU_Form::UnregisterDimChange(&first, {}, U_Pressure);
}

TEST_F(UnitsTest, AddDimensionAppendsWithoutChangingTheUnitInEffect)
{
    // Selects m³/h quietly, so that the append below can be checked not to move it.
    TU_Form::SetNewIndex(U_Airflow, 1, false);
    // Appended after the three built-in units as index 3: 1 cfm is 0.47194745 l/s, so 100 cfm is
    // 47.194745 l/s.
    TU_Form::AddDimension(U_Airflow, QStringLiteral("cfm"), 0, 0.47194745L, 0.0L);
    EXPECT_EQ(TU_Form::DimensionCount(U_Airflow), 4);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Airflow), 1);
    EXPECT_EQ(TU_Form::GetSpecificString(U_Airflow, 3), QStringLiteral("cfm"));
    EXPECT_NEAR(TU_Form::ConvertValue(100, U_Airflow, 3, 0, false), 47.194745, 1e-12);

    // A unit whose scale would produce infinities is not added.
    TU_Form::AddDimension(U_Airflow, QStringLiteral("zero"), 0, 0.0L, 0.0L);
    TU_Form::AddDimension(U_Airflow, QStringLiteral("inf"), 0, HUGE_VALL, 0.0L);
    TU_Form::AddDimension(U_Airflow, QStringLiteral("nan"), 0, 1.0L, std::nanl(""));
    // A zero scale, an infinite scale and a NaN offset are each rejected, so the count stays at 4.
    EXPECT_EQ(TU_Form::DimensionCount(U_Airflow), 4);
}

TEST_F(UnitsTest, DeleteDimensionRemovesAndResetsAsDue)
{
    QObject sub;
    TU_Form::RegisterDimChange(&sub, Recorder(), U_Airflow);

    // Unit 0 stays, but the unit in effect goes back to it with notification.
    TU_Form::SetNewIndex(U_Airflow, 1, false);
    // Index 0 is never removed (the count stays 3), but the selection falls back to it with
    // notification: from m³/h (1) to l/s.
    TU_Form::DeleteDimension(U_Airflow, 0);
    EXPECT_EQ(TU_Form::DimensionCount(U_Airflow), 3);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Airflow), 0);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].currIndex, 1);
    EXPECT_EQ(m_calls[0].newStr, QStringLiteral("l/s"));

    // Deleting a unit after the one in effect changes nothing else.
    m_calls.clear();
    TU_Form::SetNewIndex(U_Airflow, 1, false);
    // Removes m³/s, which is above the unit in effect, so the selection stays at 1 and nobody is
    // told.
    TU_Form::DeleteDimension(U_Airflow, 2);
    EXPECT_EQ(TU_Form::DimensionCount(U_Airflow), 2);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Airflow), 1);
    EXPECT_TRUE(m_calls.empty());

    // Deleting the unit in effect: subscribers learn which unit it was.
    TU_Form::AddDimension(U_Airflow, QStringLiteral("cfm"), 0, 0.47194745L, 0.0L);
    TU_Form::DeleteDimension(U_Airflow, 1);
    EXPECT_EQ(TU_Form::DimensionCount(U_Airflow), 2);
    EXPECT_EQ(TU_Form::GetSpecificString(U_Airflow, 1), QStringLiteral("cfm"));
    EXPECT_EQ(TU_Form::GetNewIndex(U_Airflow), 0);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].currIndex, 1);
    EXPECT_EQ(m_calls[0].currStr, QStringLiteral("m³/h"));
    EXPECT_EQ(m_calls[0].newIndex, 0);

    // An index past the end removes nothing and, being above the unit in
    // effect, leaves it alone.
    m_calls.clear();
    // 9 is past the end: nothing is removed, and since it is above the selection no notification
    // is sent.
    TU_Form::DeleteDimension(U_Airflow, 9);
    EXPECT_EQ(TU_Form::DimensionCount(U_Airflow), 2);
    EXPECT_TRUE(m_calls.empty());
    TU_Form::UnregisterDimChange(&sub, {}, U_Airflow);
}

TEST_F(UnitsTest, AssignControlFillsARadioGroupAndDoDimensionChangeReadsIt)
{
    // Runs once with a layout on the group box and once without.
    for (bool withLayout : {true, false}) {
        SCOPED_TRACE(withLayout);
        QGroupBox box;
        if (withLayout)
            new QVBoxLayout(&box);
        // A leftover button that must not survive AssignControl: only the dimension's three units
        // remain.
        new QRadioButton(QStringLiteral("stale"), &box);
        TU_Form::SetNewIndex(U_Pressure, 1, false);

        // Sets the dimension's caption as the title, adds one button per unit and checks the unit
        // in effect (1, mBar).
        TU_Form::AssignControl(U_Pressure, &box);
        EXPECT_EQ(box.title(), QStringLiteral("Pressure"));
        EXPECT_EQ(platform::RadioGroupItemTexts(&box),
                  (QStringList{QStringLiteral("Pa"), QStringLiteral("mBar"), QStringLiteral("mmH2O")}));
        EXPECT_EQ(platform::RadioGroupItemIndex(&box), 1);

        QObject sub;
        TU_Form::RegisterDimChange(&sub, Recorder(), U_Pressure);
        m_calls.clear();
        platform::RadioGroupItems(&box)[2]->setChecked(true);
        // Reads the checked button's position and makes it the unit in effect, notifying
        // subscribers.
        TU_Form::DoDimensionChange(U_Pressure, &box);
        EXPECT_EQ(TU_Form::GetNewIndex(U_Pressure), 2);
        ASSERT_EQ(m_calls.size(), 1u);
        EXPECT_EQ(m_calls[0].newStr, QStringLiteral("mmH2O"));

        // No item checked: nothing happens.
        platform::SetRadioGroupItemIndex(&box, -1);
        // -1 leaves no button checked.
        EXPECT_EQ(platform::RadioGroupItemIndex(&box), -1);
        // With nothing checked, both the selection and the subscribers are left untouched.
        TU_Form::DoDimensionChange(U_Pressure, &box);
        EXPECT_EQ(TU_Form::GetNewIndex(U_Pressure), 2);
        EXPECT_EQ(m_calls.size(), 1u);
        TU_Form::UnregisterDimChange(&sub, {}, U_Pressure);
    }
}

TEST_F(UnitsTest, UnitChoicesSurviveARegistryRoundTrip)
{
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    TU_Form::SetNewIndex(U_Humidity, 2, false);
    TU_Form::SetNewIndex(U_Airflow, 2, false);
    // Writes the unit in effect of each dimension as an integer value named after the dimension's
    // enum value.
    TU_Form::SaveSettingsToRegistry(kUnitsKey);

    platform::Registry reg(platform::RegRoot::CurrentUser, platform::RegAccess::Read);
    ASSERT_TRUE(reg.openKey(kUnitsKey, false));
    const QStringList names = reg.valueNames();
    // Units1 to Units30 cover Airflow through Appl9; nothing is stored for U_None (value 0).
    // Units19 is temperature and Units14 humidity.
    EXPECT_EQ(names.size(), 30);
    EXPECT_EQ(names.first(), QStringLiteral("Units1"));
    EXPECT_EQ(names.last(), QStringLiteral("Units30"));
    EXPECT_FALSE(reg.valueExists(QStringLiteral("Units0")));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Units19")), 1);
    EXPECT_EQ(reg.readInteger(QStringLiteral("Units14")), 2);

    QObject sub;
    TU_Form::RegisterDimChange(&sub, Recorder(), U_Temperature);
    // Resets every dimension to index 0 without telling subscribers, since m_calls is still empty
    // below.
    TU_Form::InitializeUnits(); // back to the internal units
    EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 0);
    TU_Form::LoadSettingsFromRegistry(kUnitsKey);
    EXPECT_EQ(TU_Form::GetCurrentString(U_Temperature), QStringLiteral("°F"));
    EXPECT_EQ(TU_Form::GetNewIndex(U_Humidity), 2);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Airflow), 2);
    EXPECT_TRUE(m_calls.empty()); // loading tells nobody
    TU_Form::UnregisterDimChange(&sub, {}, U_Temperature);
}

TEST_F(UnitsTest, StoredChoicesOutOfRangeOrOfTheWrongTypeAreHandled)
{
    platform::Registry reg;
    ASSERT_TRUE(reg.openKey(kUnitsKey, true));
    // Written in lower case, yet the deletion of "Units19" below finds it, so value names match
    // regardless of case.
    reg.writeInteger(QStringLiteral("units19"), 7);              // out of range: ignored
    reg.writeString(QStringLiteral("Units14"), QStringLiteral("1")); // not an integer: counts as 0
    reg.writeInteger(QStringLiteral("Units13"), -1);              // ignored
    // Units1 is airflow; the stored 2 (m³/s) is applied even though it was never selected in this
    // test.
    reg.writeInteger(QStringLiteral("Units1"), 2);

    TU_Form::SetNewIndex(U_Temperature, 1, false);
    TU_Form::SetNewIndex(U_Humidity, 1, false);
    // Pressure's stored -1 is ignored, so the 2 set here stays.
    TU_Form::SetNewIndex(U_Pressure, 2, false);
    TU_Form::SetNewIndex(U_Speed, 1, false); // missing value: counts as 0
    TU_Form::LoadSettingsFromRegistry(kUnitsKey);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 1);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Humidity), 0);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Pressure), 2);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Speed), 0);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Airflow), 2);

    // With the value missing, °C is selected.
    ASSERT_TRUE(reg.deleteValue(QStringLiteral("Units19")));
    // Temperature's value is now gone, so it falls back to index 0.
    TU_Form::LoadSettingsFromRegistry(kUnitsKey);
    EXPECT_EQ(TU_Form::GetCurrentString(U_Temperature), QStringLiteral("°C"));
}

TEST_F(UnitsTest, LoadingFromAMissingKeyCreatesItAndSelectsTheInternalUnits)
{
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    // This key has never been written.
    TU_Form::LoadSettingsFromRegistry(QStringLiteral("Software\\Corvane\\Other\\Units"));
    EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 0);
    platform::Registry reg;
    // Loading created the missing key.
    EXPECT_TRUE(reg.keyExists(QStringLiteral("Software\\Corvane\\Other\\Units")));
}

TEST_F(UnitsTest, RegistryFailuresAreSwallowed)
{
    // The store's folder cannot be created: a file sits where it should be.
    const QString blocked = m_config.path() + QStringLiteral("/file");
    {
        // A plain file now takes the path where the store would need a folder.
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Points the store below that file, so it cannot create its folder there.
    platform::Registry::setUserConfigDir(blocked + QStringLiteral("/sub"));
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    // Saving fails quietly, and loading leaves the selection as it was, on °F.
    TU_Form::SaveSettingsToRegistry(kUnitsKey);
    TU_Form::LoadSettingsFromRegistry(kUnitsKey);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 1);
}

TEST_F(UnitsTest, TextInAndOutInTheUnitInEffectForBothSeparators)
{
    for (QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        SCOPED_TRACE(QString(sep).toStdString());
        // Forces the separator used for output; input accepts either separator, as the paired
        // reads below show.
        TBaseMsg::SetDecimalSeparatorOverride(sep);
        // Turns an expected number into its text with the current separator.
        auto local = [sep](const char *s) { return QString::fromLatin1(s).replace(QLatin1Char('.'), sep); };

        TU_Form::SetNewIndex(U_Humidity, 1, false); // g/kg
        // 0.0125 kg/kg shown in g/kg is 0.0125 × 1000 = 12.5.
        EXPECT_EQ(TU_Form::PutFmtDimensionedValue(0.0125, U_Humidity, 1, false), local("12.5"));
        EXPECT_DOUBLE_EQ(TU_Form::GetDimensionedValue(QStringLiteral("12,5"), U_Humidity, false), 0.0125);
        EXPECT_DOUBLE_EQ(TU_Form::GetDimensionedValue(QStringLiteral("12.5"), U_Humidity, false), 0.0125);
        TU_Form::SetNewIndex(U_Humidity, 0, false); // kg/kg
        EXPECT_EQ(TU_Form::PutFmtDimensionedValue(0.0125, U_Humidity, 1, false), local("0.0125"));

        TU_Form::SetNewIndex(U_Temperature, 1, false); // °F
        // 20 °C in °F is exactly 68, shown without decimals; 21 °C is 69.8.
        EXPECT_EQ(TU_Form::PutDimensionedValue(20, U_Temperature, 4, true), QStringLiteral("68"));
        EXPECT_EQ(TU_Form::PutDimensionedValue(21, U_Temperature, 4, true), local("69.8"));
        EXPECT_EQ(TU_Form::PutFmtDimensionedValue(21, U_Temperature, 0, true), local("69.8"));
        // Reading converts back to internal units: 68 °F as a reading is 20 °C, and 36 as a
        // difference is 20 K.
        EXPECT_DOUBLE_EQ(TU_Form::GetDimensionedValue(QStringLiteral("68"), U_Temperature, true), 20.0);
        EXPECT_DOUBLE_EQ(TU_Form::GetDimensionedValue(QStringLiteral("36"), U_Temperature, false), 20.0);
        // Text that does not parse reads as 0.
        EXPECT_EQ(TU_Form::GetDimensionedValue(QStringLiteral("abc"), U_Temperature, false), 0.0);
        // Puts temperature back on °C for the next pass.
        TU_Form::SetNewIndex(U_Temperature, 0, false);
    }
}

TEST_F(UnitsTest, AfterCleanupQueriesAnswerNeutrallyUntilRebuilt)
{
    // Once emptied, queries return empty captions and a count of 0, and ConvertValue returns its
    // input unchanged.
    TU_Form::CleanupUnits();
    EXPECT_EQ(TU_Form::UnitString(U_Temperature), QString());
    EXPECT_EQ(TU_Form::GetCurrentString(U_Temperature), QString());
    EXPECT_EQ(TU_Form::DimensionCount(U_Temperature), 0);
    EXPECT_EQ(TU_Form::ConvertValue(20, U_Temperature, 0, 1, true), 20.0);
    // Setters, additions and deletions on the empty table do nothing; the count stays 0.
    TU_Form::SetNewIndex(U_Temperature, 0, true);
    TU_Form::AddDimension(U_Temperature, QStringLiteral("K"), 1, 1.0L, -273.15L);
    TU_Form::DeleteDimension(U_Temperature, 1);
    EXPECT_EQ(TU_Form::DimensionCount(U_Temperature), 0);

    // Nothing is stored from an empty table.
    TU_Form::SaveSettingsToRegistry(kUnitsKey);
    platform::Registry reg;
    // Creates the key if saving made none, so that its value list can be read.
    ASSERT_TRUE(reg.openKey(kUnitsKey, true));
    EXPECT_TRUE(reg.valueNames().isEmpty());

    // Rebuilding brings back temperature's two units.
    TU_Form::InitializeUnits();
    EXPECT_EQ(TU_Form::DimensionCount(U_Temperature), 2);
}

} // namespace
