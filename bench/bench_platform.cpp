// The rich-text reader on 1 MB of text with a format change at every word,
// read into the document of a text box as the privacy notice and the
// disclaimer are.
//
//   build-<name>/bench/bench_platform

#include "platform/RichText.h"

#include "OffscreenMain.h"

#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

// Words of five to eight letters, each in a format of its own (bold, italic,
// size or colour in turn), with a paragraph break every 200 words so that
// some paragraphs are long.
QByteArray WordFormattedRtf(qsizetype nBytes, int nWordsPerParagraph)
{
    static const char *const kFormats[] = {"\\b ", "\\b0\\i ", "\\i0\\fs28 ", "\\fs24\\cf1 ", "\\cf0\\ul ",
                                           "\\ulnone "};
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue255;}\\f0\\fs24 ";
    rtf.reserve(nBytes + 64);
    int word = 0;
    while (rtf.size() < nBytes) {
        rtf += kFormats[word % 6];
        rtf += QByteArray("wordtext", 5 + word % 4);
        rtf += ' ';
        if (++word % nWordsPerParagraph == 0)
            rtf += "\\par ";
    }
    rtf += '}';
    return rtf;
}

void BM_ReadRichTextFormatPerWord(benchmark::State &state)
{
    const QByteArray rtf = WordFormattedRtf(state.range(0), int(state.range(1)));
    QTextEdit edit;
    edit.resize(600, 400);
    for (auto _ : state) {
        platform::LoadRichText(&edit, rtf);
        benchmark::DoNotOptimize(edit.document()->characterCount());
    }
    state.SetBytesProcessed(state.iterations() * rtf.size());
}
// 1 MB in paragraphs of 200 words, and 180 KB in one single paragraph.
BENCHMARK(BM_ReadRichTextFormatPerWord)->Args({1 << 20, 200})->Args({180 << 10, 1 << 30})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
