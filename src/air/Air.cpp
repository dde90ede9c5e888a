#include "air/Air.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using LD = long double;

constexpr LD kRatio = 0.6219779385109357L; // M_water / M_dry air
constexpr LD kRAir = 287.0551882476825L;   // J/(kg K), dry air
constexpr LD kT0 = 273.15L;
constexpr LD kCpa = 1.006L;  // kJ/(kg K)
constexpr LD kCpv = 1.84L;   // kJ/(kg K)
constexpr LD kHfg = 2501.0L; // kJ/kg at 0 C
constexpr LD kCpw = 4.186L;  // kJ/(kg K), liquid water
constexpr double kRhoFallback = 1.2040965530889474;

constexpr LD kDblMax = DBL_MAX;

// Low-temperature dew-point correlation 6.09 + 12.608 a + 0.4959 a^2 has
// its minimum at a = -12.608 / (2 * 0.4959); below it the curve rises again.
constexpr double kDewA1 = 12.608;
constexpr double kDewA2 = 0.4959;
constexpr double kDewAlphaMin = -kDewA1 / (2.0 * kDewA2);

// Safety nets of the two searches; see the header.
constexpr LD kWetBulbStartMax = 200.0L;
constexpr int kWetBulbMaxSteps = 1000;
constexpr int kWbRhMaxSteps = 50000;
// Enough doublings and halvings to span the whole double range.
constexpr int kFogMaxSteps = 2200;

// The kernels below have internal linkage so that they inline even in
// position-independent builds; they run at every step of the searches.

// NaN counts as 0, infinities as the largest finite double.
inline LD Limit(LD x, LD lo, LD hi)
{
    if (x != x)
        return 0.0L;
    return x < lo ? lo : (x > hi ? hi : x);
}

inline LD Finite(LD x) { return Limit(x, -kDblMax, kDblMax); }
inline LD ClampT(LD t) { return Limit(t, -80.0L, 80.0L); }
inline LD ClampRH(LD rh) { return Limit(rh, 0.0L, 100.0L); }
inline LD NonNegW(LD w) { return Limit(w, 0.0L, kDblMax); }

// The same on the double side, which keeps the x87 stack short.
inline double LimitD(double x, double lo, double hi)
{
    if (x != x)
        return 0.0;
    return x < lo ? lo : (x > hi ? hi : x);
}

// Results leave as finite doubles.
inline double Out(LD x)
{
    const double d = static_cast<double>(x); // beyond the double range: +-inf
    if (d != d)
        return 0.0;
    if (std::isinf(d))
        return d > 0.0 ? DBL_MAX : -DBL_MAX;
    return d;
}

// Saturation pressure over ice (t < 0) or water, Pa; no clamp. The fit is
// good to about 1e-4, so it is evaluated in double: long double exp and
// log cost several times as much for digits the fit does not have.
inline double Pws(double t)
{
    if (t != t)
        t = 0.0;
    const double T = t + 273.15;
    if (!(T > 0.0))
        return 0.0; // no vapour pressure at or below absolute zero
    if (std::isinf(T))
        return 0.0; // the water formula tends to 0 far above its range
    double lnp;
    if (t < 0.0) {
        lnp = -5674.5359 / T
              + (6.3925247 + T * (-9.677843e-3 + T * (6.2215701e-7 + T * (2.0747825e-9 + T * -9.484024e-13))))
              + 4.1635019 * std::log(T);
    } else {
        lnp = -5800.2206 / T + (1.3914993 + T * (-4.8640239e-2 + T * (4.1764768e-5 + T * -1.4452093e-8)))
              + 6.5459673 * std::log(T);
    }
    return std::exp(lnp); // underflows to 0 near absolute zero, never overflows
}

inline LD EnthalpyL(LD w, LD t) { return kCpa * t + w * (kHfg + kCpv * t); }
inline LD DryBulbL(LD h, LD w) { return (h - kHfg * w) / (kCpv * w + kCpa); }
inline LD HumRatioL(LD h, LD t) { return (h - kCpa * t) / (kCpv * t + kHfg); }

// Humidity ratio at phi (0..1) and saturation pressure pws > 0:
// k phi / (P/pws - phi), written with one division.
inline LD AbsHumP(LD p, LD phi, LD pws)
{
    const LD d = p - phi * pws;
    return d > 0.0L ? kRatio * phi * pws / d : 0.0L;
}

inline LD AbsHumL(LD p, LD rh, LD t)
{
    const LD tc = ClampT(t);
    return AbsHumP(p, ClampRH(rh) / 100.0L, Pws(static_cast<double>(tc)));
}

inline LD RelHumL(LD p, LD w, LD t)
{
    const LD wc = NonNegW(w);
    const LD tc = ClampT(t);
    return wc * p * 100.0L / (Pws(static_cast<double>(tc)) * (kRatio + wc));
}

inline LD SpecVolL(LD p, LD rh, LD t)
{
    const LD tc = ClampT(t);
    const LD d = p - ClampRH(rh) / 100.0L * Pws(static_cast<double>(tc)); // partial pressure of dry air
    return d > 0.0L ? (tc + kT0) * kRAir / d : 0.0L;
}

inline LD DryDensL(LD p, LD t) { return p / ((ClampT(t) + kT0) * kRAir); }

LD WetBulbL(LD p, LD t, LD h)
{
    LD x = Limit(t, -kT0, kWetBulbStartMax);
    h = Finite(h);
    LD step = 10.0L;
    LD rh = 0.0L;
    for (int n = 0; n < kWetBulbMaxSteps; ++n) {
        if (rh > 100.0L) { // the last trial overshot: take it back, refine
            x += step;
            step /= 5.0L;
        }
        x -= step;
        if (x + kT0 <= 0.0L) {
            rh = std::numeric_limits<LD>::infinity(); // counts as an overshoot
        } else {
            const LD w = HumRatioL(h, x);
            rh = p / Pws(static_cast<double>(x)) * w / (kRatio + w) * 100.0L;
        }
        if (std::fabs(rh - 100.0L) < 0.001L || step < 1e-12L)
            break;
    }
    return x < -kT0 ? -kT0 : x;
}

// Enthalpy of fog at t: air saturated at t, and the rest of the humidity
// ratio w as liquid water at t.
inline LD FogEnthalpyL(LD p, LD w, double t)
{
    const LD ws = AbsHumL(p, 100.0L, t);
    return EnthalpyL(ws, t) + (w - ws) * kCpw * t;
}

// The temperature of the state (h, w): its dry bulb unless it lies beyond
// saturation there, else the fog's by bisection. The fog's enthalpy falls
// short of h at the dry bulb, as long as vapour holds more energy than
// liquid water; from there the bracket grows upwards by doubling steps.
double FogTempD(LD p, LD h, LD w)
{
    const double t = Out(DryBulbL(h, w));
    if (!(w > AbsHumL(p, 100.0L, t)) || !(FogEnthalpyL(p, w, t) < h))
        return t;
    double lo = t, hi = t, step = 1.0;
    for (int n = 0; n < kFogMaxSteps && hi < DBL_MAX; ++n, step *= 2.0) {
        hi = std::fmin(lo + step, DBL_MAX);
        if (FogEnthalpyL(p, w, hi) >= h)
            break;
        lo = hi;
    }
    for (int n = 0; n < kFogMaxSteps; ++n) {
        const double mid = 0.5 * lo + 0.5 * hi;
        if (!(mid > lo && mid < hi))
            break;
        (FogEnthalpyL(p, w, mid) < h ? lo : hi) = mid;
    }
    return hi;
}

// One stream of a mixture: dry-air mass flow m, and m W and m h. With
// v = R (t + T0) / d and W = k phi pws / d (d the partial pressure of dry
// air), m = flow / v and m W need no division by d. False when the state
// cannot exist at P (specific volume 0).
inline bool MixStream(LD p, double flow, double t, double rh, LD &m, LD &mw, LD &mh)
{
    const double tc = LimitD(t, -80.0, 80.0);
    const LD phi = static_cast<LD>(LimitD(rh, 0.0, 100.0)) / 100.0L;
    const LD pws = Pws(tc);
    const LD d = p - phi * pws;
    if (!(d > 0.0L))
        return false;
    const LD q = static_cast<LD>(flow) / ((tc + kT0) * kRAir);
    m = q * d;
    mw = q * kRatio * phi * pws;
    mh = kCpa * t * m + mw * (kHfg + kCpv * t); // h at the given, unclamped t
    return true;
}

// The same for a stream given by its humidity ratio: the partial pressure of
// dry air is d = k P / (k + W) whatever the saturation pressure, so a state
// beyond saturation (fog) mixes with all its water.
inline void MixStreamAH(LD p, double flow, double t, double w, LD &m, LD &mw, LD &mh)
{
    const double tc = LimitD(t, -80.0, 80.0);
    const LD wc = NonNegW(w);
    m = static_cast<LD>(flow) / ((tc + kT0) * kRAir) * (kRatio * p / (kRatio + wc));
    mw = m * wc;
    mh = m * EnthalpyL(wc, t); // h at the given, unclamped t
}

// The arguments of a mixing operation made finite: airflow, dry bulb and
// humidity (RH or humidity ratio) of both streams. The first stream's
// in-out values are made finite in place: an undefined mixture leaves them
// so.
struct TMixArgs
{
    double a1, t1, x1, a2, t2, x2;
};

inline TMixArgs FiniteMixArgs(double &a1, double &t1, double &x1, double a2, double t2, double x2)
{
    a1 = LimitD(a1, -DBL_MAX, DBL_MAX);
    t1 = LimitD(t1, -DBL_MAX, DBL_MAX);
    x1 = LimitD(x1, -DBL_MAX, DBL_MAX);
    return {a1, t1, x1, LimitD(a2, -DBL_MAX, DBL_MAX), LimitD(t2, -DBL_MAX, DBL_MAX), LimitD(x2, -DBL_MAX, DBL_MAX)};
}

// The mixture of two streams: its humidity ratio w and dry bulb t, that of
// the dry-air-mass-weighted enthalpy. False when there is no dry air (m 0).
inline bool MixOf(LD m1, LD mw1, LD mh1, LD m2, LD mw2, LD mh2, LD &w, LD &t)
{
    const LD m = m1 + m2;
    if (m == 0.0L || !std::isfinite(m))
        return false;
    // t = DryBulbTemp(h, W) with h = (mh1 + mh2) / m and W = (mw1 + mw2) / m,
    // multiplied through by m so that t does not wait for W.
    const LD mw = mw1 + mw2, mh = mh1 + mh2;
    w = NonNegW(mw / m);
    t = (mh - kHfg * mw) / (kCpv * mw + kCpa * m);
    return true;
}

} // namespace

TAir::TAir(double TheAltitude) : v_TotalPressure(101325.0) { SetAltitude(TheAltitude); }

void TAir::SetAltitude(double TheAltitude)
{
    const LD z = LimitD(TheAltitude, -500.0, 10000.0);
    v_TotalPressure = static_cast<double>(101325.0L * std::exp(5.2559L * std::log(1.0L - 2.25577e-5L * z)));
}

double TAir::StaticPressure(double DryBulbTemp) const { return Pws(DryBulbTemp); }

double TAir::AbsoluteHumidity(double RelHumidity, double DryBulbTemp) const
{
    return Out(AbsHumL(v_TotalPressure, RelHumidity, DryBulbTemp));
}

double TAir::RelativeHumidity(double AbsHumidity, double DryBulbTemp) const
{
    return Out(RelHumL(v_TotalPressure, AbsHumidity, DryBulbTemp));
}

double TAir::SpecificVolume(double RelHumidity, double DryBulbTemp) const
{
    return Out(SpecVolL(v_TotalPressure, RelHumidity, DryBulbTemp));
}

double TAir::DryAirDensity(double DryBulbTemp) const { return Out(DryDensL(v_TotalPressure, DryBulbTemp)); }

double TAir::AirDensity(double RelHumidity, double DryBulbTemp) const
{
    const LD v = SpecVolL(v_TotalPressure, RelHumidity, DryBulbTemp);
    if (!(v > 0.0L))
        return kRhoFallback;
    return Out((1.0L + AbsHumL(v_TotalPressure, RelHumidity, DryBulbTemp)) / v);
}

double TAir::Enthalpy(double AbsHumidity, double DryBulbTemp) const
{
    return Out(EnthalpyL(Finite(AbsHumidity), Finite(DryBulbTemp)));
}

double TAir::DryBulbTemp(double h, double AbsHumidity) const
{
    return Out(DryBulbL(Finite(h), Finite(AbsHumidity)));
}

double TAir::HumidityRatio(double h, double t) const { return Out(HumRatioL(Finite(h), Finite(t))); }

double TAir::DewPoint(double AbsHumidity) const
{
    const LD p = v_TotalPressure;
    const LD w = NonNegW(AbsHumidity);
    // The switch is AbsoluteHumidity(100, 0), compared as the double a
    // caller gets; the saturation pressure at 0 C is a constant.
    // Evaluated at run time as in AbsoluteHumidity: a compile-time fold of
    // exp and log may differ from the library's in the last digits.
    static const double pws0 = [] {
        volatile double t0 = 0.0;
        return Pws(t0);
    }();
    const LD wSat0 = Out(AbsHumP(p, 1.0L, pws0));
    // Like the saturation fit, the correlations are far coarser than double.
    if (w > 0.0L && w >= wSat0) {
        const double a = std::log(static_cast<double>(w * p / (kRatio + w)) / 1000.0); // ln of p_w in kPa
        return Out(6.54 + a * (14.526 + a * (0.7389 + a * 0.09486)) + 0.4569 * std::exp(0.1984 * a));
    }
    double a = kDewAlphaMin; // dry air: the lowest value of the correlation
    if (w > 0.0L) {
        const double pw = static_cast<double>(w * p / (kRatio + w));
        a = std::fmax(std::log(pw / 1000.0), kDewAlphaMin);
    }
    return Out(6.09 + a * (kDewA1 + a * kDewA2));
}

double TAir::WetBulbTemp(double t, double h) const { return Out(WetBulbL(v_TotalPressure, t, h)); }

double TAir::FogTemp(double h, double AbsHumidity) const
{
    return FogTempD(v_TotalPressure, Finite(h), NonNegW(AbsHumidity));
}

void TAir::GetCondensWater(double TotalAbsHumidity, double t, double Volume, double &RestAbsHumidity,
                           double &H2O) const
{
    const LD wTotal = Finite(TotalAbsHumidity);
    const LD wSat = AbsoluteHumidity(100.0, t); // as a caller would compare it
    if (wTotal > wSat) {
        RestAbsHumidity = Out(wSat);
        H2O = Out(DryDensL(v_TotalPressure, t) * (wTotal - wSat) * 1000.0L * Finite(Volume));
    } else {
        RestAbsHumidity = Out(wTotal);
        H2O = 0.0;
    }
}

double TAir::GetLatentHeat(double DiffAbsHumidity, double t, double Volume) const
{
    return Out(DryDensL(v_TotalPressure, t) * 694.4444444444445L * Finite(Volume) * Finite(DiffAbsHumidity));
}

double TAir::GetCondensflow(double LatentHeat) const { return Out(1.44L * Finite(LatentHeat)); }

double TAir::CondensFlowToLatentHeat(double CondensFlow) const
{
    return Out(0.6944444444444444L * Finite(CondensFlow));
}

void TAir::AdiabaticMix(double &ResultAirflow, double &ResultDbTemp, double &ResultRH, double AddedAirflow,
                        double AddedDbTemp, double AddedRH) const
{
    const TMixArgs s = FiniteMixArgs(ResultAirflow, ResultDbTemp, ResultRH, AddedAirflow, AddedDbTemp, AddedRH);
    const double a1 = s.a1, t1 = s.t1, rh1 = s.x1, a2 = s.a2, t2 = s.t2, rh2 = s.x2;

    const LD p = v_TotalPressure;
    LD m1, mw1, mh1, m2, mw2, mh2;
    if (!MixStream(p, a1, t1, rh1, m1, mw1, mh1) || !MixStream(p, a2, t2, rh2, m2, mw2, mh2))
        return;
    LD w, tm;
    if (!MixOf(m1, mw1, mh1, m2, mw2, mh2, w, tm))
        return;

    ResultAirflow = Out(static_cast<LD>(a1) + a2);
    const double t = Out(tm);
    ResultDbTemp = t;
    // RelativeHumidity(W, t), its clamp done on the double t.
    ResultRH = Out(w * p * 100.0L / (Pws(LimitD(t, -80.0, 80.0)) * (kRatio + w)));
}

void TAir::AdiabaticMixAH(double &ResultAirflow, double &ResultDbTemp, double &ResultAbsHumidity, double AddedAirflow,
                          double AddedDbTemp, double AddedAbsHumidity) const
{
    const TMixArgs s =
        FiniteMixArgs(ResultAirflow, ResultDbTemp, ResultAbsHumidity, AddedAirflow, AddedDbTemp, AddedAbsHumidity);

    const LD p = v_TotalPressure;
    LD m1, mw1, mh1, m2, mw2, mh2;
    MixStreamAH(p, s.a1, s.t1, s.x1, m1, mw1, mh1);
    MixStreamAH(p, s.a2, s.t2, s.x2, m2, mw2, mh2);
    LD w, t;
    if (!MixOf(m1, mw1, mh1, m2, mw2, mh2, w, t))
        return;
    ResultAirflow = Out(static_cast<LD>(s.a1) + s.a2);
    ResultDbTemp = Out(t);
    ResultAbsHumidity = Out(w);
}

double TAir::DynamicViscosity(double t) const
{
    const LD T = ClampT(t) + kT0;
    return Out(1.814e-5L * (411.15L / (T + 120.0L)) * std::exp(1.5L * std::log(T / 291.15L)));
}

double TAir::Conductivity(double t) const
{
    const LD x = ClampT(t);
    LD c = -6.89062810479397e-17L;
    c = c * x + 1.26194642617383e-15L;
    c = c * x + 7.31087629560373e-13L;
    c = c * x - 1.00535065285328e-11L;
    c = c * x - 1.74538408040708e-09L;
    c = c * x - 5.10667653787511e-08L;
    c = c * x + 7.48984177194912e-05L;
    c = c * x + 0.0242540718804684L;
    return Out(c);
}

double TAir::Prandtl(double t) const
{
    return Out(static_cast<LD>(DynamicViscosity(t)) * 1006.0L / static_cast<LD>(Conductivity(t)));
}

double TAir::ThermalExpansion(double t) const { return Out(1.0L / (ClampT(t) + kT0)); }

double TAir::ConvertDBWB2RH(double t, double twb) const
{
    const LD p = v_TotalPressure;
    const LD tw = Finite(twb);
    const LD h = EnthalpyL(AbsHumL(p, 100.0L, tw), tw);
    const LD tl = Finite(t);
    return Out(RelHumL(p, HumRatioL(h, tl), tl));
}

double TAir::ConvertDBRH2WB(double t, double rh) const
{
    const LD p = v_TotalPressure;
    const LD tl = Finite(t);
    const LD h = EnthalpyL(AbsHumL(p, rh, tl), tl);
    return Out(WetBulbL(p, tl, h));
}

double TAir::ConvertWBRH2DB(double twb, double rh) const
{
    const LD p = v_TotalPressure;
    const LD tw = Finite(twb);
    const LD target = Limit(rh, 0.0L, kDblMax);
    const LD wSat = AbsHumL(p, 100.0L, tw);
    const LD h = EnthalpyL(wSat, tw);
    LD step = 0.001L;
    LD w = wSat - step;
    LD x = tw;
    for (int n = 0; n < kWbRhMaxSteps; ++n) {
        x = DryBulbL(h, w);
        const LD r = RelHumL(p, w, x);
        if (r >= target) {
            w -= step;
        } else {
            w += step;
            step /= 5.0L;
        }
        if (std::fabs(target - r) < 0.001L || step < 1e-12L)
            break;
    }
    return Out(x);
}
