#include "air/Air.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iomanip>
#include <limits>
#include <vector>

// The expected values below come from the moist-air relations written out
// again here in plain double arithmetic (namespace ref), independently of
// the class, or are literal figures whose derivation is given beside them.

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

namespace ref {

constexpr double k = 0.6219779385109357;
constexpr double R = 287.0551882476825;

double Pressure(double z) { return 101325.0 * std::pow(1.0 - 2.25577e-5 * z, 5.2559); }

double Ice(double t)
{
    const double T = t + 273.15;
    return std::exp(-5674.5359 / T + 6.3925247 - 9.677843e-3 * T + 6.2215701e-7 * T * T + 2.0747825e-9 * T * T * T
                    - 9.484024e-13 * T * T * T * T + 4.1635019 * std::log(T));
}

double Water(double t)
{
    const double T = t + 273.15;
    return std::exp(-5800.2206 / T + 1.3914993 - 4.8640239e-2 * T + 4.1764768e-5 * T * T - 1.4452093e-8 * T * T * T
                    + 6.5459673 * std::log(T));
}

double Pws(double t) { return t < 0 ? Ice(t) : Water(t); }

// Humidity ratio of air at RH (%) and t; 0 where the vapour would reach P.
double W(double p, double rh, double t)
{
    const double phi = rh / 100.0;
    const double d = p / Pws(t) - phi;
    return d > 0 ? k * phi / d : 0.0;
}

double RH(double p, double w, double t) { return w * (p / Pws(t)) / (k + w) * 100.0; }
double Volume(double p, double rh, double t) { return (t + 273.15) * R / (p - rh / 100.0 * Pws(t)); }
double Enthalpy(double w, double t) { return 1.006 * t + w * (2501.0 + 1.84 * t); }

double DewHigh(double p, double w)
{
    const double a = std::log(w * p / (k + w) / 1000.0);
    return 6.54 + 14.526 * a + 0.7389 * a * a + 0.09486 * a * a * a +
           0.4569 * std::pow(w * p / (k + w) / 1000.0, 0.1984);
}

double DewLow(double p, double w)
{
    const double a = std::log(w * p / (k + w) / 1000.0);
    return 6.09 + 12.608 * a + 0.4959 * a * a;
}

// Lowest value of the low-temperature dew-point correlation (its vertex).
const double kDewFloor = 6.09 - 12.608 * 12.608 / (4.0 * 0.4959);

} // namespace ref

constexpr double kAltitudes[] = {-500.0, 0.0, 1500.0, 4000.0, 10000.0};

// Highest altitude at which air at 80 C can still be saturated: the total
// pressure is then only just above the saturation pressure, and the
// saturated humidity ratio is enormous.
double NearBoilingAltitude()
{
    TAir air(0.0);
    const double pws80 = air.StaticPressure(80.0);
    double lo = 5000.0, hi = 7000.0; // P(lo) > pws80 > P(hi)
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        air.SetAltitude(mid);
        (air.GetTotalPressure() > pws80 ? lo : hi) = mid;
    }
    return lo;
}

::testing::AssertionResult Finite(double x)
{
    if (std::isfinite(x))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << x << " is not finite";
}

// True when got lies within rel (relative) of the exact value.
::testing::AssertionResult RelativelyClose(double got, long double exact, long double rel)
{
    if (std::fabs(static_cast<long double>(got) - exact) <= rel * std::fabs(exact))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::setprecision(17) << got << " differs from "
                                         << static_cast<double>(exact) << " by more than " << static_cast<double>(rel)
                                         << " of it";
}

} // namespace

// ------------------------------------------------------------- pressure

TEST(AirPressure, FromAltitude)
{
    EXPECT_EQ(TAir(0.0).GetTotalPressure(), 101325.0);
    for (double z : kAltitudes)
        EXPECT_NEAR(TAir(z).GetTotalPressure(), ref::Pressure(z), 1e-9 * ref::Pressure(z)) << z;
    // Standard atmosphere figures: about 89.9 kPa at 1000 m, 26.4 kPa at 10000 m.
    EXPECT_NEAR(TAir(1000.0).GetTotalPressure(), 89875.0, 5.0);
    EXPECT_NEAR(TAir(10000.0).GetTotalPressure(), 26436.0, 1.0);
}

TEST(AirPressure, AltitudeIsClamped)
{
    EXPECT_EQ(TAir(20000.0).GetTotalPressure(), TAir(10000.0).GetTotalPressure());
    EXPECT_EQ(TAir(-1000.0).GetTotalPressure(), TAir(-500.0).GetTotalPressure());
    EXPECT_EQ(TAir(kInf).GetTotalPressure(), TAir(10000.0).GetTotalPressure());
    EXPECT_EQ(TAir(-kInf).GetTotalPressure(), TAir(-500.0).GetTotalPressure());
    EXPECT_EQ(TAir(kNaN).GetTotalPressure(), 101325.0); // NaN counts as 0 m
}

TEST(AirPressure, SetAltitudeRecomputes)
{
    TAir air(0.0);
    const double w0 = air.AbsoluteHumidity(50.0, 20.0);
    air.SetAltitude(4000.0);
    EXPECT_NEAR(air.GetTotalPressure(), ref::Pressure(4000.0), 1e-6);
    EXPECT_NEAR(air.AbsoluteHumidity(50.0, 20.0), ref::W(ref::Pressure(4000.0), 50.0, 20.0), 1e-15);
    EXPECT_GT(air.AbsoluteHumidity(50.0, 20.0), w0); // thinner air holds more vapour per kg
    air.SetAltitude(0.0);
    EXPECT_EQ(air.GetTotalPressure(), 101325.0);
    EXPECT_EQ(air.AbsoluteHumidity(50.0, 20.0), w0);
}

// ------------------------------------------------- saturation pressure

TEST(AirSaturation, IceBelowZeroWaterFromZero)
{
    const TAir air(0.0);
    for (double t : {-80.0, -40.0, -10.0, -0.5, 0.0, 0.5, 20.0, 50.0, 80.0, 100.0, 150.0})
        EXPECT_NEAR(air.StaticPressure(t), ref::Pws(t), 1e-12 * ref::Pws(t)) << t;
    // 0 C belongs to water: its value is the water formula's, not the ice one's.
    EXPECT_NEAR(air.StaticPressure(0.0), ref::Water(0.0), 1e-10);
    EXPECT_GT(std::fabs(ref::Water(0.0) - ref::Ice(0.0)), 0.05);
    EXPECT_NEAR(air.StaticPressure(-1e-9), ref::Ice(-1e-9), 1e-9);
    EXPECT_NEAR(air.StaticPressure(0.0), 611.2, 0.05);
    EXPECT_NEAR(air.StaticPressure(20.0), 2339.0, 1.0);
    EXPECT_NEAR(air.StaticPressure(100.0), 101.4e3, 50.0);
}

// The reference figures are the same relations evaluated with 50 decimal
// digits (python mpmath), pressure taken as the stored double. The fit is
// summed in double (see Air.h); its terms nearly cancel, which costs about
// two of the seventeen digits, most near boiling at 10000 m where the small
// dry-air pressure magnifies any error.
TEST(AirSaturation, CloseToTheExactRelations)
{
    struct Case
    {
        double t;
        long double pws;
    };
    const Case cases[] = {
        {-60.0, 1.081673166463456751159941L}, {-20.0, 103.2603785805045755368733L},
        {-0.5, 586.4566018120894310785535L},  {0.0, 611.2128674511883800798916L},
        {20.0, 2338.803700073985954668318L},  {60.0, 19943.76062162065653987214L},
        {80.0, 47411.61146313793381001994L},  {100.0, 101418.7168279920202022229L},
    };
    constexpr long double rel = 1e-13L;
    const TAir air(0.0);
    for (const auto &c : cases)
        EXPECT_TRUE(RelativelyClose(air.StaticPressure(c.t), c.pws, rel)) << c.t;

    const TAir high(10000.0);
    EXPECT_TRUE(RelativelyClose(high.AbsoluteHumidity(50.0, 80.0), 5.400332576983885388560476L, rel));
    EXPECT_TRUE(RelativelyClose(high.SpecificVolume(50.0, 80.0), 37.12918497920028307232682L, rel));
    EXPECT_TRUE(RelativelyClose(high.AbsoluteHumidity(100.0, 60.0), 1.910649081094711496033675L, rel));
    EXPECT_TRUE(RelativelyClose(high.SpecificVolume(100.0, 60.0), 14.73004639389282222037135L, rel));
    EXPECT_TRUE(RelativelyClose(high.DewPoint(0.1), 27.43659706838394984112602L, rel));
    EXPECT_TRUE(RelativelyClose(air.DewPoint(0.001), -15.17264410669616760102375L, rel)); // low-temperature branch
    EXPECT_TRUE(RelativelyClose(air.DewPoint(0.02), 24.93219741490125489799244L, rel));
}

TEST(AirSaturation, NoClampButFiniteEverywhere)
{
    const TAir air(0.0);
    EXPECT_GT(air.StaticPressure(100.0), air.StaticPressure(80.0)); // not clamped at 80
    EXPECT_GT(air.StaticPressure(-80.0), air.StaticPressure(-90.0));
    EXPECT_EQ(air.StaticPressure(-273.15), 0.0); // no vapour at absolute zero
    EXPECT_EQ(air.StaticPressure(-300.0), 0.0);
    EXPECT_EQ(air.StaticPressure(-kInf), 0.0);
    EXPECT_EQ(air.StaticPressure(kInf), 0.0);
    EXPECT_EQ(air.StaticPressure(kNaN), air.StaticPressure(0.0));
    for (double t : {-273.0, 1e3, 1e6, 1e300, DBL_MAX, -DBL_MAX}) {
        EXPECT_TRUE(Finite(air.StaticPressure(t))) << t;
        EXPECT_GE(air.StaticPressure(t), 0.0) << t;
    }
}

// ------------------------------------------- humidity ratio and RH

TEST(AirHumidity, AbsoluteHumidityAtSeveralAltitudes)
{
    for (double z : kAltitudes) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        for (double t : {-30.0, -5.0, 0.0, 12.5, 25.0, 45.0})
            for (double rh : {0.0, 10.0, 55.0, 100.0}) {
                const double w = ref::W(p, rh, t);
                EXPECT_NEAR(air.AbsoluteHumidity(rh, t), w, 1e-9 * w + 1e-18) << z << " " << t << " " << rh;
            }
    }
    // 50 % at 20 C at sea level: about 7.26 g/kg.
    EXPECT_NEAR(TAir(0.0).AbsoluteHumidity(50.0, 20.0), 0.00726, 0.00001);
}

TEST(AirHumidity, AbsoluteHumidityClampsAndFallback)
{
    const TAir air(0.0);
    struct Case
    {
        double rh, t, sameAsRh, sameAsT;
    };
    const Case cases[] = {
        {150.0, 20.0, 100.0, 20.0}, {50.0, 100.0, 50.0, 80.0},  {-10.0, 20.0, 0.0, 20.0},
        {50.0, -100.0, 50.0, -80.0}, {kInf, 20.0, 100.0, 20.0}, {50.0, -kInf, 50.0, -80.0},
        {kNaN, 20.0, 0.0, 20.0},     {50.0, kNaN, 50.0, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(air.AbsoluteHumidity(c.rh, c.t), air.AbsoluteHumidity(c.sameAsRh, c.sameAsT)) << c.rh << " " << c.t;
    EXPECT_EQ(air.AbsoluteHumidity(0.0, 30.0), 0.0);

    // At 10000 m the saturation pressure at 80 C exceeds the total pressure.
    const TAir high(10000.0);
    EXPECT_GT(high.StaticPressure(80.0), high.GetTotalPressure());
    EXPECT_EQ(high.AbsoluteHumidity(100.0, 80.0), 0.0);
    EXPECT_GT(high.AbsoluteHumidity(50.0, 80.0), 0.0); // half of it still fits
}

TEST(AirHumidity, RelativeHumidity)
{
    for (double z : {0.0, 2500.0, 10000.0}) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        for (double t : {-20.0, 0.0, 15.0, 35.0})
            for (double w : {0.0, 0.001, 0.004, 0.02}) {
                const double rh = ref::RH(p, w, t);
                EXPECT_NEAR(air.RelativeHumidity(w, t), rh, 1e-9 * rh + 1e-12) << z << " " << t << " " << w;
            }
        // Round trip through the humidity ratio.
        for (double rh : {5.0, 50.0, 95.0})
            EXPECT_NEAR(air.RelativeHumidity(air.AbsoluteHumidity(rh, 22.0), 22.0), rh, 1e-9);
    }
    const TAir air(0.0);
    EXPECT_EQ(air.RelativeHumidity(-0.01, 20.0), 0.0);
    EXPECT_EQ(air.RelativeHumidity(kNaN, 20.0), 0.0);
    EXPECT_GT(air.RelativeHumidity(1.5 * air.AbsoluteHumidity(100.0, 20.0), 20.0), 100.0); // not limited
    EXPECT_EQ(air.RelativeHumidity(0.01, 95.0), air.RelativeHumidity(0.01, 80.0));
    EXPECT_TRUE(Finite(air.RelativeHumidity(kInf, 20.0)));
    EXPECT_TRUE(Finite(air.RelativeHumidity(DBL_MAX, -80.0)));
}

// ------------------------------------------------------ volume, density

TEST(AirDensityTest, VolumeAndDensities)
{
    for (double z : {0.0, 3000.0}) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        for (double t : {-10.0, 20.0, 40.0})
            for (double rh : {0.0, 60.0, 100.0}) {
                const double v = ref::Volume(p, rh, t);
                EXPECT_NEAR(air.SpecificVolume(rh, t), v, 1e-12 * v);
                EXPECT_NEAR(air.AirDensity(rh, t), (1.0 + ref::W(p, rh, t)) / v, 1e-12 / v);
            }
        EXPECT_NEAR(air.DryAirDensity(20.0), p / (293.15 * ref::R), 1e-12);
    }
    // Dry air at 20 C at sea level: 1.2041 kg/m3, the fallback density.
    EXPECT_NEAR(TAir(0.0).DryAirDensity(20.0), 1.2040965530889474, 1e-12);
    const TAir air(0.0);
    EXPECT_EQ(air.SpecificVolume(120.0, 95.0), air.SpecificVolume(100.0, 80.0));
    EXPECT_EQ(air.DryAirDensity(-90.0), air.DryAirDensity(-80.0));
}

TEST(AirDensityTest, ImpossibleStateFallsBack)
{
    const TAir high(10000.0);
    EXPECT_EQ(high.SpecificVolume(100.0, 80.0), 0.0);
    EXPECT_EQ(high.AirDensity(100.0, 80.0), 1.2040965530889474);
    EXPECT_GT(high.SpecificVolume(40.0, 80.0), 0.0);
}

// ------------------------------------------------------------- enthalpy

TEST(AirEnthalpy, FormulaAndInversions)
{
    const TAir air(1200.0); // the pressure plays no part here
    EXPECT_EQ(air.Enthalpy(0.0, 0.0), 0.0);
    // 1.006 * 25 + 0.01 * (2501 + 1.84 * 25) = 25.15 + 25.47 = 50.62
    EXPECT_NEAR(air.Enthalpy(0.01, 25.0), 50.62, 1e-12);
    for (double t : {-60.0, -5.0, 0.0, 21.0, 49.0, 120.0})
        for (double w : {0.0, 0.0007, 0.012, 0.08}) {
            const double h = air.Enthalpy(w, t);
            EXPECT_NEAR(h, ref::Enthalpy(w, t), 1e-12 * (1.0 + std::fabs(h)));
            EXPECT_NEAR(air.DryBulbTemp(h, w), t, 1e-12 * (1.0 + std::fabs(t)));
            EXPECT_NEAR(air.HumidityRatio(h, t), w, 1e-15);
        }
    // No clamps: a temperature beyond 80 C is used as given.
    EXPECT_NEAR(air.Enthalpy(0.0, 150.0), 150.9, 1e-12);
}

TEST(AirEnthalpy, PolesAndBadInputStayFinite)
{
    const TAir air(0.0);
    // W = -1.006 / 1.84 and t = -2501 / 1.84 are the poles of the inversions.
    EXPECT_TRUE(Finite(air.DryBulbTemp(10.0, -1.006 / 1.84)));
    EXPECT_TRUE(Finite(air.HumidityRatio(10.0, -2501.0 / 1.84)));
    EXPECT_EQ(air.Enthalpy(kNaN, 20.0), air.Enthalpy(0.0, 20.0));
    EXPECT_EQ(air.Enthalpy(DBL_MAX, DBL_MAX), DBL_MAX);
    EXPECT_EQ(air.Enthalpy(0.0, -kInf), -DBL_MAX); // saturated, not -inf
    EXPECT_EQ(air.DryBulbTemp(kNaN, kNaN), 0.0);
}

// ------------------------------------------------------------ dew point

TEST(AirDewPoint, OfSaturatedAirIsItsTemperature)
{
    for (double z : {0.0, 2000.0, 5000.0}) {
        const TAir air(z);
        for (double t : {-20.0, -5.0, 0.0, 5.0, 20.0, 35.0, 50.0})
            EXPECT_NEAR(air.DewPoint(air.AbsoluteHumidity(100.0, t)), t, 0.06) << z << " " << t;
        // The low-temperature correlation drifts further from the
        // saturation curve in the cold: about 0.6 K at -40 C.
        EXPECT_NEAR(air.DewPoint(air.AbsoluteHumidity(100.0, -40.0)), -40.0, 1.0) << z;
    }
    const TAir air(0.0);
    EXPECT_NEAR(air.DewPoint(air.AbsoluteHumidity(100.0, 0.0)), -0.03, 0.005);
    EXPECT_NEAR(air.DewPoint(air.AbsoluteHumidity(100.0, 20.0)), 20.01, 0.005);
}

TEST(AirDewPoint, CorrelationChosenOnHumidityRatio)
{
    for (double z : {0.0, 3000.0}) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        const double w0 = air.AbsoluteHumidity(100.0, 0.0);
        const double below = std::nextafter(w0, 0.0);
        EXPECT_NEAR(air.DewPoint(w0), ref::DewHigh(p, w0), 1e-9);
        EXPECT_NEAR(air.DewPoint(below), ref::DewLow(p, below), 1e-9);
        // The two correlations do not meet exactly at the switch.
        EXPECT_GT(std::fabs(ref::DewHigh(p, w0) - ref::DewLow(p, w0)), 1e-3);
        for (double f : {0.03, 0.3, 0.9}) // below the switch
            EXPECT_NEAR(air.DewPoint(f * w0), ref::DewLow(p, f * w0), 1e-9) << f;
        for (double f : {1.1, 3.0, 10.0}) // above it
            EXPECT_NEAR(air.DewPoint(f * w0), ref::DewHigh(p, f * w0), 1e-9) << f;
    }
}

TEST(AirDewPoint, DryAirAndTinyHumidityGiveTheFloor)
{
    const TAir air(0.0);
    for (double w : {0.0, -0.01, -kInf, kNaN, 1e-20, 1e-12})
        EXPECT_NEAR(air.DewPoint(w), ref::kDewFloor, 1e-9) << w;
    EXPECT_NEAR(ref::kDewFloor, -74.05, 0.01);
    // Never higher for drier air (below the switch of correlations).
    double last = -1e9;
    for (double w = 1e-15; w < 0.0035; w *= 1.5) {
        const double d = air.DewPoint(w);
        EXPECT_GE(d, last) << w;
        last = d;
    }
    EXPECT_TRUE(Finite(air.DewPoint(kInf)));
    EXPECT_TRUE(Finite(air.DewPoint(DBL_MAX)));
    EXPECT_LT(air.DewPoint(DBL_MAX), 110.0); // the vapour pressure cannot exceed P
}

// ------------------------------------------------------------- wet bulb

TEST(AirWetBulb, SaturatedAirGivesItsDryBulb)
{
    for (double z : {0.0, 1500.0, 6000.0}) {
        const TAir air(z);
        for (double t : {-30.0, -10.0, 0.0, 10.0, 25.0, 50.0}) {
            const double h = air.Enthalpy(air.AbsoluteHumidity(100.0, t), t);
            EXPECT_NEAR(air.WetBulbTemp(t, h), t, 0.001) << z << " " << t;
            EXPECT_NEAR(air.ConvertDBRH2WB(t, 100.0), t, 0.001) << z << " " << t;
            EXPECT_NEAR(air.ConvertDBWB2RH(t, t), 100.0, 1e-6) << z << " " << t;
        }
    }
}

TEST(AirWetBulb, StopsOnSaturationAlongTheEnthalpyLine)
{
    for (double z : {0.0, 1500.0, 8000.0}) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        for (double t : {-10.0, 5.0, 30.0, 45.0})
            for (double rh : {10.0, 40.0, 80.0}) {
                const double h = ref::Enthalpy(ref::W(p, rh, t), t);
                const double x = air.WetBulbTemp(t, h);
                EXPECT_LT(x, t);
                // The saturation test of the search, evaluated afresh.
                const double w = (h - 1.006 * x) / (1.84 * x + 2501.0);
                EXPECT_NEAR(p / ref::Pws(x) * w / (ref::k + w) * 100.0, 100.0, 0.0011) << z << " " << t << " " << rh;
            }
    }
    // 30 C, 40 % at sea level and at 1500 m; bisection on the same relations
    // in python gives 19.9615 C and 19.4151 C.
    EXPECT_NEAR(TAir(0.0).ConvertDBRH2WB(30.0, 40.0), 19.9615, 0.001);
    EXPECT_NEAR(TAir(1500.0).ConvertDBRH2WB(30.0, 40.0), 19.4151, 0.001);
}

TEST(AirWetBulb, FarOutsideTheRangeStaysFiniteAndAboveAbsoluteZero)
{
    const TAir air(0.0);
    // An enthalpy line that stays below saturation (humidity ratio between
    // -k and 0) all the way down: the search stops at absolute zero.
    EXPECT_NEAR(air.WetBulbTemp(20.0, -500.0), -273.15, 1e-3);
    EXPECT_NEAR(air.WetBulbTemp(-1e300, 0.0), -273.15, 1e-3);
    const double bad[] = {kNaN, kInf, -kInf, 1e300, -1e300, DBL_MAX, -DBL_MAX, 1e6, -1e6, -273.15, 0.0};
    for (double t : bad)
        for (double h : bad) {
            const double x = air.WetBulbTemp(t, h);
            EXPECT_TRUE(Finite(x)) << t << " " << h;
            EXPECT_GE(x, -273.15) << t << " " << h;
        }
    // A huge start temperature leads to the same wet bulb as a sane one.
    const double h = air.Enthalpy(0.01, 30.0);
    EXPECT_NEAR(air.WetBulbTemp(1e300, h), air.WetBulbTemp(30.0, h), 0.001);
}

TEST(AirWetBulb, ConvertDBWB2RH)
{
    for (double z : {0.0, 2000.0}) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        for (double t : {0.0, 20.0, 35.0})
            for (double twb : {t - 8.0, t - 3.0, t}) {
                const double h = ref::Enthalpy(ref::W(p, 100.0, twb), twb);
                const double w = (h - 1.006 * t) / (1.84 * t + 2501.0);
                const double rh = ref::RH(p, std::max(w, 0.0), t);
                EXPECT_NEAR(air.ConvertDBWB2RH(t, twb), rh, 1e-9 * rh + 1e-12) << z << " " << t << " " << twb;
            }
        // Round trip with the wet bulb of a known state.
        EXPECT_NEAR(air.ConvertDBWB2RH(25.0, air.ConvertDBRH2WB(25.0, 35.0)), 35.0, 0.01);
    }
    const TAir air(0.0);
    EXPECT_EQ(air.ConvertDBWB2RH(40.0, -40.0), 0.0); // negative humidity ratio taken as 0
    EXPECT_GT(air.ConvertDBWB2RH(20.0, 25.0), 100.0); // wet bulb above dry bulb
}

TEST(AirWetBulb, ConvertWBRH2DBInvertsConvertDBRH2WB)
{
    for (double z : {0.0, 1500.0}) {
        const TAir air(z);
        for (double t = -10.0; t <= 50.0; t += 5.0)
            for (double rh = 10.0; rh <= 100.0; rh += 15.0) {
                const double twb = air.ConvertDBRH2WB(t, rh);
                const double back = air.ConvertWBRH2DB(twb, rh);
                EXPECT_NEAR(back, t, 0.01) << z << " " << t << " " << rh;
                // Its own stop test: the RH of the state found is the one asked for.
                EXPECT_NEAR(air.RelativeHumidity(air.HumidityRatio(air.Enthalpy(air.AbsoluteHumidity(100.0, twb), twb),
                                                                   back),
                                                 back),
                            rh, 0.002)
                    << z << " " << t << " " << rh;
            }
    }
}

TEST(AirWetBulb, ConvertWBRH2DBBadInputEnds)
{
    const TAir air(0.0);
    EXPECT_NEAR(air.ConvertWBRH2DB(15.0, 100.0), 15.0, 0.01);
    // A negative RH is taken as 0 (the search would never end otherwise);
    // RH 0 walks down to dry air on the enthalpy line.
    EXPECT_EQ(air.ConvertWBRH2DB(15.0, -5.0), air.ConvertWBRH2DB(15.0, 0.0));
    EXPECT_GT(air.ConvertWBRH2DB(15.0, 0.0), 40.0);
    EXPECT_EQ(air.ConvertWBRH2DB(15.0, kNaN), air.ConvertWBRH2DB(15.0, 0.0));
    const double bad[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e6, -1e6, -300.0, 0.0, 150.0};
    for (double twb : bad)
        for (double rh : bad)
            EXPECT_TRUE(Finite(air.ConvertWBRH2DB(twb, rh))) << twb << " " << rh;

    // Just below the altitude where water boils at 80 C the saturated
    // humidity ratio is huge: the search gives up instead of running on.
    TAir edge(NearBoilingAltitude());
    EXPECT_GT(edge.AbsoluteHumidity(100.0, 80.0), 1e6);
    EXPECT_TRUE(Finite(edge.ConvertWBRH2DB(80.0, 50.0)));
    EXPECT_TRUE(Finite(edge.ConvertDBRH2WB(80.0, 99.0)));
}

// ---------------------------------------------------------------- mixing

TEST(AirMix, EqualStreamsKeepTheirState)
{
    for (double z : {0.0, 3000.0}) {
        const TAir air(z);
        double flow = 250.0, t = 24.0, rh = 45.0;
        air.AdiabaticMix(flow, t, rh, 250.0, 24.0, 45.0);
        EXPECT_DOUBLE_EQ(flow, 500.0);
        EXPECT_NEAR(t, 24.0, 1e-9);
        EXPECT_NEAR(rh, 45.0, 1e-9);
    }
}

TEST(AirMix, ZeroAddedFlowLeavesTheFirstStream)
{
    const TAir air(0.0);
    double flow = 120.0, t = -5.0, rh = 70.0;
    air.AdiabaticMix(flow, t, rh, 0.0, 35.0, 20.0);
    EXPECT_EQ(flow, 120.0);
    EXPECT_NEAR(t, -5.0, 1e-9);
    EXPECT_NEAR(rh, 70.0, 1e-9);
}

TEST(AirMix, MassWeightedMixture)
{
    for (double z : {0.0, 2000.0}) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        struct Case
        {
            double a1, t1, rh1, a2, t2, rh2;
        };
        const Case cases[] = {
            {100.0, 30.0, 60.0, 300.0, 5.0, 80.0},
            {50.0, -10.0, 90.0, 50.0, 40.0, 20.0},
            {1000.0, 22.0, 50.0, 10.0, 35.0, 100.0},
        };
        for (const auto &c : cases) {
            const double m1 = c.a1 / ref::Volume(p, c.rh1, c.t1), m2 = c.a2 / ref::Volume(p, c.rh2, c.t2);
            const double w1 = ref::W(p, c.rh1, c.t1), w2 = ref::W(p, c.rh2, c.t2);
            const double h1 = ref::Enthalpy(w1, c.t1), h2 = ref::Enthalpy(w2, c.t2);
            const double w = (m1 * w1 + m2 * w2) / (m1 + m2), h = (m1 * h1 + m2 * h2) / (m1 + m2);
            const double t = (h - 2501.0 * w) / (1.84 * w + 1.006);
            double flow = c.a1, tm = c.t1, rhm = c.rh1;
            air.AdiabaticMix(flow, tm, rhm, c.a2, c.t2, c.rh2);
            EXPECT_DOUBLE_EQ(flow, c.a1 + c.a2);
            EXPECT_NEAR(tm, t, 1e-9);
            EXPECT_NEAR(rhm, ref::RH(p, w, t), 1e-8);
            EXPECT_GT(tm, std::min(c.t1, c.t2));
            EXPECT_LT(tm, std::max(c.t1, c.t2));
            // The same streams given by their humidity ratios.
            double flowAH = c.a1, tAH = c.t1, wAH = w1;
            air.AdiabaticMixAH(flowAH, tAH, wAH, c.a2, c.t2, w2);
            EXPECT_DOUBLE_EQ(flowAH, c.a1 + c.a2);
            EXPECT_NEAR(tAH, t, 1e-9);
            EXPECT_NEAR(wAH, w, 1e-12);
        }
    }
}

// Cold outdoor air mixed with room air: the mixing line crosses the
// saturation curve and the mixture lies in the fog region. Checked against
// the relations of the ASHRAE Handbook of Fundamentals (2017, chapter 1:
// W = 0.621945 pw / (p - pw), h = 1.006 t + W (2501 + 1.86 t),
// v = 0.287042 (t + 273.15) (1 + 1.607858 W) / p), whose constants differ
// slightly from the class's, hence the tolerances.
TEST(AirMix, MixtureBeyondSaturationKeepsTheWaterAndEnergyOfItsStreams)
{
    const double p = 101.325; // kPa
    auto state = [&](double t, double rh, double &w, double &h, double &v) {
        const double pw = rh / 100.0 * ref::Pws(t) / 1000.0;
        w = 0.621945 * pw / (p - pw);
        h = 1.006 * t + w * (2501.0 + 1.86 * t);
        v = 0.287042 * (t + 273.15) * (1.0 + 1.607858 * w) / p;
    };
    double w1, h1, v1, w2, h2, v2;
    state(-15.0, 80.0, w1, h1, v1);
    state(22.0, 60.0, w2, h2, v2);
    const double m1 = 110.0 / v1, m2 = 110.0 / v2;
    const double w = (m1 * w1 + m2 * w2) / (m1 + m2), h = (m1 * h1 + m2 * h2) / (m1 + m2);
    const double t = (h - 2501.0 * w) / (1.006 + 1.86 * w);
    ASSERT_NEAR(w, 5.02e-3, 0.005e-3); // the figures the streams hold
    ASSERT_NEAR(h, 14.87, 0.005);

    const TAir air(0.0);
    double flow = 110.0, tm = 22.0, wm = air.AbsoluteHumidity(60.0, 22.0);
    air.AdiabaticMixAH(flow, tm, wm, 110.0, -15.0, air.AbsoluteHumidity(80.0, -15.0));
    EXPECT_EQ(flow, 220.0);
    EXPECT_NEAR(wm, w, 0.001e-3);
    EXPECT_NEAR(air.Enthalpy(wm, tm), h, 0.005);
    EXPECT_NEAR(tm, t, 0.005);
    // Beyond saturation, by the 0.57 g/kg a capped RH would lose.
    EXPECT_NEAR(wm - air.AbsoluteHumidity(100.0, tm), 0.565e-3, 0.005e-3);
    EXPECT_GT(air.RelativeHumidity(wm, tm), 112.0);
}

TEST(AirMix, UndefinedMixtureLeavesValuesUnchanged)
{
    const TAir air(0.0);
    double flow = 0.0, t = 20.0, rh = 50.0;
    air.AdiabaticMix(flow, t, rh, 0.0, 30.0, 40.0); // no dry air at all
    EXPECT_EQ(flow, 0.0);
    EXPECT_EQ(t, 20.0);
    EXPECT_EQ(rh, 50.0);

    const TAir high(10000.0); // saturated air at 80 C cannot exist there
    flow = 100.0, t = 20.0, rh = 50.0;
    high.AdiabaticMix(flow, t, rh, 100.0, 80.0, 100.0);
    EXPECT_EQ(flow, 100.0);
    EXPECT_EQ(t, 20.0);
    EXPECT_EQ(rh, 50.0);
    flow = 100.0, t = 80.0, rh = 100.0;
    high.AdiabaticMix(flow, t, rh, 100.0, 20.0, 50.0);
    EXPECT_EQ(flow, 100.0);
    EXPECT_EQ(t, 80.0);
    EXPECT_EQ(rh, 100.0);

    // Opposite flows of the same state cancel the dry-air mass.
    flow = 100.0, t = 20.0, rh = 50.0;
    air.AdiabaticMix(flow, t, rh, -100.0, 20.0, 50.0);
    EXPECT_EQ(t, 20.0);
    EXPECT_EQ(rh, 50.0);

    double w = 0.008;
    flow = 0.0, t = 20.0;
    air.AdiabaticMixAH(flow, t, w, 0.0, 30.0, 0.004);
    EXPECT_EQ(flow, 0.0);
    EXPECT_EQ(t, 20.0);
    EXPECT_EQ(w, 0.008);
    flow = 100.0;
    air.AdiabaticMixAH(flow, t, w, -100.0, 20.0, 0.008);
    EXPECT_EQ(t, 20.0);
    EXPECT_EQ(w, 0.008);
}

TEST(AirMix, BadInputGivesFiniteValues)
{
    const TAir air(0.0);
    const double bad[] = {kNaN, kInf, -kInf, 1e300, -1e300, 0.0, 50.0};
    for (double a : bad)
        for (double v : bad) {
            double flow = a, t = v, rh = v;
            air.AdiabaticMix(flow, t, rh, v, a, 50.0);
            EXPECT_TRUE(Finite(flow) && Finite(t) && Finite(rh)) << a << " " << v;
        }
    for (double a : bad)
        for (double v : bad) {
            double flow = a, t = v, w = v;
            air.AdiabaticMixAH(flow, t, w, v, a, 0.01);
            EXPECT_TRUE(Finite(flow) && Finite(t) && Finite(w)) << a << " " << v;
            EXPECT_GE(w, 0.0);
        }
    double flow = kNaN, t = kNaN, rh = kNaN;
    air.AdiabaticMix(flow, t, rh, 100.0, 20.0, 50.0); // NaN first stream counts as 0 flow at 0 C, 0 %
    EXPECT_EQ(flow, 100.0);
    EXPECT_NEAR(t, 20.0, 1e-9);
    EXPECT_NEAR(rh, 50.0, 1e-9);
}

// ------------------------------------------------------------------ fog

// Two mixtures whose mixing line crosses saturation, each of two equal
// airflows at sea level: fog, whose temperature, vapour and liquid water are
// given to the digits below.
TEST(AirFog, MixturesBeyondSaturationAreFogAtTheirTemperature)
{
    struct Case
    {
        double t1, rh1, t2, rh2, flow;
        double w, h;              // the mixture, g/kg and kJ/kg, to their digits
        double t, vapour, liquid; // the fog: C, g/kg (NaN: not given), g/kg
        double tolW, tolH, tolT, tolWater;
    };
    const Case cases[] = {
        {40.0, 90.0, -10.0, 90.0, 1000.0, 20.03, 63.59, 21.7, 16.3, 3.7, 0.005, 0.005, 0.05, 0.05},
        {22.0, 60.0, -15.0, 80.0, 110.0, 5.02, 14.87, 3.05, kNaN, 0.31, 0.005, 0.005, 0.005, 0.005},
    };
    const TAir air(0.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t1);
        double flow = c.flow * 3.6, t = c.t1, w = air.AbsoluteHumidity(c.rh1, c.t1);
        air.AdiabaticMixAH(flow, t, w, c.flow * 3.6, c.t2, air.AbsoluteHumidity(c.rh2, c.t2));
        const double h = air.Enthalpy(w, t);
        ASSERT_NEAR(w * 1000.0, c.w, c.tolW);
        ASSERT_NEAR(h, c.h, c.tolH);

        const double fog = air.FogTemp(h, w);
        EXPECT_NEAR(fog, c.t, c.tolT);
        const double vapour = air.AbsoluteHumidity(100.0, fog);
        if (!std::isnan(c.vapour)) {
            EXPECT_NEAR(vapour * 1000.0, c.vapour, c.tolWater);
        }
        EXPECT_NEAR((w - vapour) * 1000.0, c.liquid, c.tolWater);
        // Saturated air and the liquid water at that temperature hold h.
        EXPECT_NEAR(air.Enthalpy(vapour, fog) + (w - vapour) * 4.186 * fog, h, 1e-9);
    }
}

// Fog made of air saturated at t and some liquid water at t is found at t,
// over ice and over water; with no liquid it is saturated air, where the
// unsaturated side, the dry bulb, meets it.
TEST(AirFog, FogAndTheUnsaturatedSideMeetAtSaturation)
{
    for (double z : {-500.0, 0.0, 2000.0}) {
        const TAir air(z);
        for (double t : {-40.0, -5.0, -0.01, 0.0, 0.01, 12.0, 35.0, 60.0}) {
            const double ws = air.AbsoluteHumidity(100.0, t);
            for (double liquid : {0.0, 1e-9, 1e-4, 3e-3, 0.02}) {
                SCOPED_TRACE(::testing::Message() << z << " m, " << t << " C, " << liquid);
                const double h = air.Enthalpy(ws, t) + liquid * 4.186 * t;
                EXPECT_NEAR(air.FogTemp(h, ws + liquid), t, 1e-9);
            }
            // Either side of saturation, at its enthalpy.
            const double h = air.Enthalpy(ws, t);
            const double below = ws * (1.0 - 1e-9), above = ws * (1.0 + 1e-9);
            EXPECT_EQ(air.FogTemp(h, below), air.DryBulbTemp(h, below));
            EXPECT_NEAR(air.FogTemp(h, below), t, 1e-6);
            EXPECT_NEAR(air.FogTemp(h, above), t, 1e-6);
            EXPECT_GT(air.FogTemp(h, above), air.DryBulbTemp(h, above));
        }
    }
}

// ------------------------------------------------ condensate, latent heat

TEST(AirCondensate, GetCondensWater)
{
    for (double z : {0.0, 2000.0}) {
        const TAir air(z);
        const double p = ref::Pressure(z);
        double rest = -1.0, h2o = -1.0;
        air.GetCondensWater(0.005, 20.0, 3.0, rest, h2o); // below saturation
        EXPECT_EQ(rest, 0.005);
        EXPECT_EQ(h2o, 0.0);
        const double ws = air.AbsoluteHumidity(100.0, 10.0);
        air.GetCondensWater(ws, 10.0, 3.0, rest, h2o); // exactly saturated
        EXPECT_EQ(rest, ws);
        EXPECT_EQ(h2o, 0.0);
        air.GetCondensWater(0.02, 10.0, 3.0, rest, h2o); // cooled below its dew point
        const double wsRef = ref::W(p, 100.0, 10.0);
        EXPECT_NEAR(rest, wsRef, 1e-12);
        EXPECT_NEAR(h2o, p / (283.15 * ref::R) * (0.02 - wsRef) * 1000.0 * 3.0, 1e-9);
    }
    const TAir air(0.0);
    double rest = 0.0, h2o = 0.0;
    air.GetCondensWater(kNaN, kInf, kInf, rest, h2o);
    EXPECT_TRUE(Finite(rest) && Finite(h2o));
    air.GetCondensWater(kInf, 20.0, kInf, rest, h2o);
    EXPECT_TRUE(Finite(rest) && Finite(h2o));
}

TEST(AirCondensate, LatentHeatAndCondensateFlow)
{
    const TAir air(0.0);
    const double rho = 101325.0 / (298.15 * ref::R);
    EXPECT_NEAR(air.GetLatentHeat(0.002, 25.0, 3600.0), rho * 694.4444444444445 * 3600.0 * 0.002, 1e-9);
    EXPECT_EQ(air.GetLatentHeat(0.0, 25.0, 3600.0), 0.0);
    EXPECT_DOUBLE_EQ(air.GetCondensflow(1000.0), 1440.0);
    EXPECT_DOUBLE_EQ(air.CondensFlowToLatentHeat(1440.0), 1000.0);
    for (double x : {0.0, 1.0, 123.456, 1e6, -7.5})
        EXPECT_DOUBLE_EQ(air.GetCondensflow(air.CondensFlowToLatentHeat(x)), x);
    EXPECT_TRUE(Finite(air.GetCondensflow(DBL_MAX)));
    EXPECT_EQ(air.GetCondensflow(kNaN), 0.0);
    EXPECT_TRUE(Finite(air.GetLatentHeat(kInf, kNaN, kInf)));
}

// ------------------------------------------------- transport properties

TEST(AirTransport, SutherlandConductivityPrandtlExpansion)
{
    const TAir air(0.0);
    // At the reference temperature 291.15 K (18 C) the law gives its reference value.
    EXPECT_NEAR(air.DynamicViscosity(18.0), 1.814e-5, 1e-18);
    for (double t : {-40.0, 0.0, 25.0, 60.0}) {
        const double T = t + 273.15;
        EXPECT_NEAR(air.DynamicViscosity(t), 1.814e-5 * (411.15 / (T + 120.0)) * std::pow(T / 291.15, 1.5), 1e-17);
        const double c[] = {-6.89062810479397e-17, 1.26194642617383e-15, 7.31087629560373e-13, -1.00535065285328e-11,
                            -1.74538408040708e-09, -5.10667653787511e-08, 7.48984177194912e-05, 0.0242540718804684};
        double lambda = 0.0;
        for (int i = 0; i < 8; ++i)
            lambda += c[i] * std::pow(t, 7 - i);
        EXPECT_NEAR(air.Conductivity(t), lambda, 1e-15);
        EXPECT_NEAR(air.Prandtl(t), air.DynamicViscosity(t) * 1006.0 / lambda, 1e-12);
        EXPECT_NEAR(air.ThermalExpansion(t), 1.0 / T, 1e-15);
    }
    EXPECT_DOUBLE_EQ(air.Conductivity(0.0), 0.0242540718804684);
    EXPECT_NEAR(air.Prandtl(20.0), 0.71, 0.02); // the textbook figure for air
    for (auto f : {&TAir::DynamicViscosity, &TAir::Conductivity, &TAir::Prandtl, &TAir::ThermalExpansion}) {
        EXPECT_EQ((air.*f)(100.0), (air.*f)(80.0));
        EXPECT_EQ((air.*f)(-kInf), (air.*f)(-80.0));
        EXPECT_EQ((air.*f)(kNaN), (air.*f)(0.0));
    }
}

// -------------------------------------------- anything in, finite out

TEST(AirBadInput, EveryOperationGivesFiniteResults)
{
    const double bad[] = {kNaN, kInf, -kInf, DBL_MAX, -DBL_MAX, 1e300, -1e300, 1e6, -1e6, -273.15, -300.0, 0.0, 1e-300};
    using One = double (TAir::*)(double) const;
    using Two = double (TAir::*)(double, double) const;
    const One ones[] = {&TAir::StaticPressure,   &TAir::DryAirDensity, &TAir::DewPoint,
                        &TAir::DynamicViscosity, &TAir::Conductivity,  &TAir::Prandtl,
                        &TAir::ThermalExpansion, &TAir::GetCondensflow, &TAir::CondensFlowToLatentHeat};
    const Two twos[] = {&TAir::AbsoluteHumidity, &TAir::RelativeHumidity, &TAir::SpecificVolume, &TAir::AirDensity,
                        &TAir::Enthalpy,         &TAir::DryBulbTemp,      &TAir::HumidityRatio,  &TAir::WetBulbTemp,
                        &TAir::FogTemp,          &TAir::ConvertDBWB2RH,   &TAir::ConvertDBRH2WB, &TAir::ConvertWBRH2DB};
    for (double z : {kNaN, 0.0, 10000.0, NearBoilingAltitude()}) {
        const TAir air(z);
        ASSERT_TRUE(Finite(air.GetTotalPressure()));
        for (std::size_t i = 0; i < std::size(ones); ++i)
            for (double x : bad)
                EXPECT_TRUE(Finite((air.*ones[i])(x))) << "one-argument #" << i << " (" << x << ") at " << z;
        for (std::size_t i = 0; i < std::size(twos); ++i)
            for (double x : bad)
                for (double y : bad)
                    EXPECT_TRUE(Finite((air.*twos[i])(x, y)))
                        << "two-argument #" << i << " (" << x << ", " << y << ") at " << z;
        for (double x : bad)
            EXPECT_TRUE(Finite(air.GetLatentHeat(x, x, x))) << x;
    }
}
