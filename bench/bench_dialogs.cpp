// Number text runs for every read-out the main window refreshes.
#include "dialogs/BaseMsgMan.h"

#include <benchmark/benchmark.h>

namespace {

const double kValues[] = {23.456789, -0.00012345, 101325.0, 0.0086420, 1.5e-7, 99.95, 0.125};

void BM_Number2Str(benchmark::State &state)
{
    TBaseMsg::SetDecimalSeparatorOverride(QChar::fromLatin1('.'));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TBaseMsg::Number2Str(kValues[i++ % std::size(kValues)], 4));
    }
}
BENCHMARK(BM_Number2Str);

void BM_Number2FmtStr(benchmark::State &state)
{
    TBaseMsg::SetDecimalSeparatorOverride(QChar::fromLatin1('.'));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TBaseMsg::Number2FmtStr(kValues[i++ % std::size(kValues)], 0, 2));
    }
}
BENCHMARK(BM_Number2FmtStr);

void BM_Str2Number(benchmark::State &state)
{
    TBaseMsg::SetDecimalSeparatorOverride(QChar::fromLatin1('.'));
    const QString texts[] = {QStringLiteral("23.456"), QStringLiteral("-1,5e3"),
                             QStringLiteral(" 101325 "), QStringLiteral("abc")};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TBaseMsg::Str2Number(texts[i++ % std::size(texts)]));
    }
}
BENCHMARK(BM_Str2Number);

void BM_CheckNumber(benchmark::State &state)
{
    TBaseMsg::SetDecimalSeparatorOverride(QChar::fromLatin1('.'));
    const QString text = QStringLiteral("-12.3.4e5e6 abc");
    for (auto _ : state) {
        benchmark::DoNotOptimize(TBaseMsg::CheckNumber(text));
    }
}
BENCHMARK(BM_CheckNumber);

} // namespace

BENCHMARK_MAIN();
