// Number text. Whatever text is read, the number it gives is written back
// and read again exactly (17 significant digits), shorter texts are stable
// under a second round, and the same holds for any double's bit pattern.
// The other minus signs read as the hyphen-minus does. Both decimal
// separators are tried.

#include "FuzzSupport.h"
#include "dialogs/BaseMsgMan.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void CheckNumber(double x)
{
    if (!std::isfinite(x))
        return;
    const QString exact = TBaseMsg::Number2Str(x, 17);
    fuzz::Require(TBaseMsg::Str2Number(exact) == x, "17 significant digits read back exactly");
    for (int p : {1, 2, 6, 10, 15}) {
        const QString text = TBaseMsg::Number2Str(x, p);
        fuzz::Require(text.size() <= p + 8, "a number text is about as long as its precision");
        const double y = TBaseMsg::Str2Number(text);
        // Rounding to few digits may step past the largest double (2E308),
        // and text beyond the double range reads as 0 like any other text
        // that is no number.
        if (y == 0.0 && x != 0.0) {
            fuzz::Require(std::fabs(x) > 1e308, "a written number reads as itself, rounded");
            continue;
        }
        // Below the normal range a double has fewer digits than asked for.
        if (std::isnormal(y))
            fuzz::Require(TBaseMsg::Number2Str(y, p) == text, "a written number is stable under a second round");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    TBaseMsg::SetDecimalSeparatorOverride(data[0] & 1 ? QLatin1Char(',') : QLatin1Char('.'));
    const QByteArray rest = fuzz::Bytes(data + 1, size - 1);

    const QString text = QString::fromUtf8(rest);
    const double x = TBaseMsg::Str2Number(text);
    fuzz::Require(TBaseMsg::Str2Number(text) == x || x != x, "reading is repeatable");
    QString hyphens = text;
    for (const char16_t minus : {u'\u2212', u'\uFE63', u'\uFF0D'})
        hyphens.replace(QChar(minus), QLatin1Char('-'));
    fuzz::Require(TBaseMsg::Str2Number(hyphens) == x || x != x, "every minus sign reads as the hyphen-minus");
    CheckNumber(x);

    if (rest.size() >= qsizetype(sizeof(double))) {
        double bits = 0.0;
        std::memcpy(&bits, rest.constData(), sizeof bits);
        CheckNumber(bits);
    }
    TBaseMsg::SetDecimalSeparatorOverride(std::nullopt);
    return 0;
}
