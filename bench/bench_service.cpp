// Parsing a version-list reply as large as the online-service client accepts
// (16 MiB) whose one element lists a language per few bytes: every token
// becomes an entry.
//
//   build-<name>/bench/bench_service

#include "service/AutoUpgrade.h"

#include "OffscreenMain.h"

#include <benchmark/benchmark.h>

namespace {

class ParseFrame : public TFrmAutoUpgrade
{
public:
    using TFrmAutoUpgrade::ClearVersions;
    using TFrmAutoUpgrade::ParseVersionReply;
};

QString HugeLanguagesReply(qsizetype nBytes)
{
    const QString head = QStringLiteral(
        "<?xml version=\"1.0\"?><versions><version key=\"nimbrel.exe\" nr=\"2.3.0\" countries=\"\" config=\"\" "
        "isdft=\"1\" centraldb=\"\" companydb=\"\" path=\"Nimbrel\\230\\nimbrel.bin\" size=\"1234567\" "
        "descr=\"Nimbrel 2.3&#10;All languages\" languages=\"");
    const QString tail = QStringLiteral("1031\" /></versions>");
    QString reply = head;
    reply.reserve(nBytes);
    static const char *const kIds[] = {"1031 ", "1036 ", "3082 ", "1040 ", "2070 "};
    for (int i = 0; reply.size() + tail.size() + 5 < nBytes; ++i)
        reply += QLatin1String(kIds[i % 5]);
    return reply + tail;
}

void BM_ParseVersionListHugeLanguages(benchmark::State &state)
{
    const QString reply = HugeLanguagesReply(state.range(0));
    ParseFrame frame;
    for (auto _ : state) {
        const bool ok = frame.ParseVersionReply(reply);
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        if (!ok || frame.v_versions->Count() < reply.size() / 6)
            state.SkipWithError("the reply did not parse whole");
        frame.ClearVersions();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_ParseVersionListHugeLanguages)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
