#pragma once

// Moist-air properties at one total pressure, derived from the site's
// altitude: an ideal-gas mixture of dry air and water vapour with the
// saturation pressure over ice and water after Hyland and Wexler and the
// dew-point and altitude relations of the ASHRAE Handbook of Fundamentals.
//
// Units: temperatures in degrees C, relative humidity in percent (0..100),
// humidity ratio in kg water per kg dry air, enthalpy in kJ per kg dry air,
// pressures in Pa, specific volume in m3/kg dry air, densities in kg/m3.
//
// Arithmetic is done in long double. The saturation-pressure fit and the
// dew-point correlations, accurate to 1e-4 at best, are evaluated in double:
// they run at every step of the searches and long double exp/log would cost
// several times as much for nothing.
//
// Nothing throws. Arguments are clamped where noted (temperature to
// -80..80 C, RH to 0..100, a negative humidity ratio to 0, altitude to
// -500..10000 m). Beyond that, every operation gives a finite result for
// any argument:
//  - NaN counts as 0 (0 C, 0 %, 0 kg/kg, 0 m, ...), +-infinity as the
//    largest double of that sign; results beyond the double range are
//    saturated at +-DBL_MAX.
//  - DewPoint of dry air (humidity ratio 0 or below) gives the lowest value
//    the low-temperature correlation reaches, about -74.05 C. The same
//    correlation turns back upwards for vapour pressures below about
//    0.003 Pa, so such humidity ratios also give that floor: a drier state
//    never gets a higher dew point.
//  - AdiabaticMix leaves its three values unchanged when the mixture is
//    undefined (total dry-air mass 0, or either stream in a state whose
//    specific volume is 0 or below); so does AdiabaticMixAH when the total
//    dry-air mass is 0, and it takes a humidity ratio below 0 as 0.
//  - WetBulbTemp never searches below absolute zero: a trial at or below
//    -273.15 C counts as an overshoot, so an enthalpy line that meets no
//    saturated state gives about -273.15 C. The search starts from the
//    dry bulb limited to -273.15..200 C; the saturated state always lies
//    below the boiling point at the site's pressure, so a hotter start
//    gives the same wet bulb within the search tolerance.
//  - FogTemp takes a humidity ratio below 0 as 0. It bisects to the last
//    bit between the dry bulb DryBulbTemp(h, W), where the fog holds less
//    than h, and a bound found above it by doubling steps. A dry bulb above
//    about 1066 C, where liquid water would hold more energy than vapour,
//    is given as it is.
//  - ConvertWBRH2DB takes a negative RH as 0 (the search would otherwise
//    never end) and gives up after 50000 steps with the last dry-bulb
//    temperature tried. Only saturated humidity ratios above about
//    50 kg/kg get there: wet-bulb temperatures near the boiling point at
//    the site's pressure.

// "No value" for a temperature or a humidity ratio, shared by the chart, the
// entry frames and the main window; anything at or below it counts as none.
inline constexpr double NoAirState = -2147483647.0;

// 0 degrees Fahrenheit in degrees C: where the imperial enthalpy scale
// starts from zero.
inline constexpr double ZeroFahrenheit = -160.0 / 9.0;

class TAir
{
public:
    explicit TAir(double TheAltitude);

    void SetAltitude(double TheAltitude);
    double GetTotalPressure() const { return v_TotalPressure; }

    double StaticPressure(double DryBulbTemp) const;
    double AbsoluteHumidity(double RelHumidity, double DryBulbTemp) const;
    double RelativeHumidity(double AbsHumidity, double DryBulbTemp) const;
    double SpecificVolume(double RelHumidity, double DryBulbTemp) const;
    double DryAirDensity(double DryBulbTemp) const;
    double AirDensity(double RelHumidity, double DryBulbTemp) const;

    double Enthalpy(double AbsHumidity, double DryBulbTemp) const;
    double DryBulbTemp(double Enthalpy, double AbsHumidity) const;
    double HumidityRatio(double Enthalpy, double DryBulbTemp) const;

    double DewPoint(double AbsHumidity) const;
    double WetBulbTemp(double DryBulbTemp, double Enthalpy) const;
    // The temperature of a state of enthalpy h and humidity ratio W, which
    // may lie beyond saturation (fog, as a mixture may): the temperature t
    // at which air saturated at t, with the water above saturation as
    // liquid at t (4.186 kJ/(kg K)), holds h:
    //   h = Enthalpy(Ws, t) + (W - Ws) * 4.186 * t, Ws = AbsoluteHumidity(100, t).
    // Up to saturation it is DryBulbTemp(h, W), which the fog's temperature
    // meets there.
    double FogTemp(double Enthalpy, double AbsHumidity) const;

    void GetCondensWater(double TotalAbsHumidity, double DryBulbTemp, double Volume, double &RestAbsHumidity,
                         double &H2O) const;
    double GetLatentHeat(double DiffAbsHumidity, double DryBulbTemp, double Volume) const;
    double GetCondensflow(double LatentHeat) const;
    double CondensFlowToLatentHeat(double CondensFlow) const;

    void AdiabaticMix(double &ResultAirflow, double &ResultDbTemp, double &ResultRH, double AddedAirflow,
                      double AddedDbTemp, double AddedRH) const;
    // The same mixture of two states given by their humidity ratio, which it
    // gives in place of the RH: the dry-air-mass-weighted humidity ratio and
    // the dry bulb of the weighted enthalpy. Where the mixing line crosses
    // saturation the mixture lies beyond it (fog, RH above 100; FogTemp
    // gives its temperature), where AbsoluteHumidity of the mixture's RH
    // would lose the water above saturation.
    void AdiabaticMixAH(double &ResultAirflow, double &ResultDbTemp, double &ResultAbsHumidity, double AddedAirflow,
                        double AddedDbTemp, double AddedAbsHumidity) const;

    double DynamicViscosity(double DryBulbTemp) const;
    double Conductivity(double DryBulbTemp) const;
    double Prandtl(double DryBulbTemp) const;
    double ThermalExpansion(double DryBulbTemp) const;

    double ConvertDBWB2RH(double DryBulbTemp, double WetBulbTemp) const;
    double ConvertDBRH2WB(double DryBulbTemp, double RelHumidity) const;
    double ConvertWBRH2DB(double WetBulbTemp, double RelHumidity) const;

private:
    double v_TotalPressure; // Pa
};
