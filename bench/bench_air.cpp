// Speed of the moist-air calculator across the chart's range.
// Each iteration takes the next state from a table spread over
// -10..50 C and 10..100 % RH, so no single input is measured.
#include "air/Air.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

// The site of the calculator measured.
constexpr double kAltitude = 250.0;

struct State
{
    double t;   // dry bulb, C
    double rh;  // %
    double w;   // kg/kg
    double h;   // kJ/kg
    double twb; // wet bulb, C
    // Fog at the dry bulb and the site: saturated air with rh / 20 g/kg of
    // liquid water.
    double wFog; // kg/kg
    double hFog; // kJ/kg
};

const std::vector<State> &States()
{
    static const std::vector<State> states = [] {
        TAir air(0.0);
        const TAir site(kAltitude);
        std::vector<State> v;
        // 61 temperatures x 19 humidities, interleaved so that neighbours differ.
        for (int i = 0; i < 61; ++i) {
            for (int j = 0; j < 19; ++j) {
                const double t = -10.0 + ((i * 37) % 61);
                const double rh = 10.0 + 5.0 * ((j * 7) % 19);
                const double w = air.AbsoluteHumidity(rh, t);
                const double h = air.Enthalpy(w, t);
                const double ws = site.AbsoluteHumidity(100.0, t), liquid = rh / 20.0 / 1000.0;
                v.push_back(
                    {t, rh, w, h, air.WetBulbTemp(t, h), ws + liquid, site.Enthalpy(ws, t) + liquid * 4.186 * t});
            }
        }
        return v;
    }();
    return states;
}

template <typename F> void Run(benchmark::State &st, F f)
{
    const TAir air(kAltitude);
    const auto &s = States();
    std::size_t i = 0;
    for (auto _ : st) {
        const State &x = s[i];
        benchmark::DoNotOptimize(f(air, x));
        if (++i == s.size())
            i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_AbsoluteHumidity(benchmark::State &st)
{
    Run(st, [](const TAir &a, const State &x) { return a.AbsoluteHumidity(x.rh, x.t); });
}
void BM_RelativeHumidity(benchmark::State &st)
{
    Run(st, [](const TAir &a, const State &x) { return a.RelativeHumidity(x.w, x.t); });
}
void BM_DewPoint(benchmark::State &st)
{
    Run(st, [](const TAir &a, const State &x) { return a.DewPoint(x.w); });
}
void BM_WetBulbTemp(benchmark::State &st)
{
    Run(st, [](const TAir &a, const State &x) { return a.WetBulbTemp(x.t, x.h); });
}
void BM_FogTemp(benchmark::State &st)
{
    Run(st, [](const TAir &a, const State &x) { return a.FogTemp(x.hFog, x.wFog); });
}
void BM_ConvertDBWB2RH(benchmark::State &st)
{
    Run(st, [](const TAir &a, const State &x) { return a.ConvertDBWB2RH(x.t, x.twb); });
}
void BM_ConvertWBRH2DB(benchmark::State &st)
{
    // Back from the wet bulb and RH of each state to its dry bulb.
    Run(st, [](const TAir &a, const State &x) { return a.ConvertWBRH2DB(x.twb, x.rh); });
}
void BM_AdiabaticMix(benchmark::State &st)
{
    // The added stream runs half the table ahead of the first.
    const auto &s = States();
    std::size_t k = s.size() / 2;
    Run(st, [&](const TAir &a, const State &x) {
        const State &y = s[k];
        if (++k == s.size())
            k = 0;
        double flow = 100.0 + x.t, t = x.t, rh = x.rh;
        a.AdiabaticMix(flow, t, rh, 50.0 + y.rh, y.t, y.rh);
        return flow + t + rh;
    });
}

} // namespace

BENCHMARK(BM_AbsoluteHumidity);
BENCHMARK(BM_RelativeHumidity);
BENCHMARK(BM_DewPoint);
BENCHMARK(BM_WetBulbTemp);
BENCHMARK(BM_FogTemp);
BENCHMARK(BM_ConvertDBWB2RH);
BENCHMARK(BM_ConvertWBRH2DB);
BENCHMARK(BM_AdiabaticMix);

BENCHMARK_MAIN();
