// Number text runs for every read-out the main window refreshes; the
// glossary is read once at start-up, in either of its layouts.
#include "dialogs/BaseMsgMan.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/UnicodeGlossary.h"

#include <QBuffer>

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

// A glossary of n entries as the program writes it, or (oneLine) with the
// line ends made blanks, which leaves it to the XML reader. Terms begin
// with the first `letters` of the alphabet, each term in one bucket; every
// addition is checked against what is there already.
QByteArray GlossaryBytes(int n, bool oneLine, int letters = 26)
{
    CTUnicodeGlossary g;
    g.SetTargetLanguage(1031);
    CTUnicodeGlosTerm *added = nullptr;
    // The terms differ, so the unchecked add gives the same entries quickly.
    for (int i = 0; i < n; ++i)
        g.DoAddTerm(QStringLiteral("%1 term %2 \u00b0C").arg(QChar(u'A' + i % letters)).arg(i),
                    QStringLiteral("Begriff %1 \u00e9").arg(i), false, added);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    CTExcelXMLGlossaryIO().SaveGlossary(&buf, &g);
    QByteArray bytes = buf.data();
    if (oneLine)
        bytes.replace("\r\n", " ");
    return bytes;
}

void LoadGlossary(benchmark::State &state, bool oneLine, int letters = 26)
{
    const QByteArray bytes = GlossaryBytes(int(state.range(0)), oneLine, letters);
    CTExcelXMLGlossaryIO io;
    for (auto _ : state) {
        CTUnicodeGlossary g;
        if (!io.LoadGlossaryFromBytes(bytes, &g))
            state.SkipWithError("the glossary did not load");
        benchmark::DoNotOptimize(g.TermCount());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_LoadGlossaryLines(benchmark::State &state)
{
    LoadGlossary(state, false);
}
BENCHMARK(BM_LoadGlossaryLines)->RangeMultiplier(8)->Range(64, 4096);

void BM_LoadGlossaryOneLineXML(benchmark::State &state)
{
    LoadGlossary(state, true);
}
BENCHMARK(BM_LoadGlossaryOneLineXML)->RangeMultiplier(8)->Range(64, 4096);

// A hostile file: every term in one bucket.
void BM_LoadGlossaryOneLetterLines(benchmark::State &state)
{
    LoadGlossary(state, false, 1);
}
BENCHMARK(BM_LoadGlossaryOneLetterLines)->RangeMultiplier(8)->Range(512, 32768)->Unit(benchmark::kMillisecond);

void BM_LoadGlossaryOneLetterXML(benchmark::State &state)
{
    LoadGlossary(state, true, 1);
}
BENCHMARK(BM_LoadGlossaryOneLetterXML)->RangeMultiplier(8)->Range(512, 32768)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
