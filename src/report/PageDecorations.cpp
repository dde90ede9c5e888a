/*
 * Builds the zones a header or footer is made of and the definition that holds them. Each Add
 * method checks that its list has fewer than MaxZones entries before it makes a zone, so a refused
 * call allocates nothing and changes nothing. An accepted zone is handed to the owning list that
 * DecorationListFor picks. Text zones copy their lines, page-number zones fill themselves with
 * empty lines, and preloaded picture zones free their picture only when they are told they own it.
 * The switch setters share one helper that stores the new value and returns the old one.
 */
#include "report/PageDecorations.h"

#include <algorithm>
#include <memory>

// A null pStrs gives a zone with no lines, which writes nothing into its cell.
CTTextDecoration::CTTextDecoration(double nTopOffset, const TStringList *pStrs, TAlignment nAlignment)
    : CTPageDecoration(nTopOffset), v_alignment(nAlignment)
{
    // Our own copy of the lines: the caller keeps and may change its list.
    if (pStrs) {
        for (int i = 0; i < pStrs->Count(); ++i)
            v_strs.Add(pStrs->Strings(i));
    }
}

// The line count is the clamped empty-line count plus one: 2 gives 3 lines, -5 gives 1 line, and
// 5000 is cut to 1000 and gives 1001 lines.
CTPageNrDecoration::CTPageNrDecoration(double nTopOffset, int nCapMsgNr, int nNbEmptyLines)
    : CTTextDecoration(nTopOffset, nullptr, taRightJustify), v_capMsgNr(nCapMsgNr)
{
    // At least the one line that carries the number; a page never holds
    // more than a few dozen lines, so an absurd count is capped rather than
    // allowed to exhaust memory.
    const int count = std::clamp(nNbEmptyLines, 0, MaxPageNrEmptyLines) + 1;
    for (int i = 0; i < count; ++i)
        v_strs.Add(QString());
}

// Only the name is stored here; the file is read each time a page decoration is written.
CTGraphicDecoration::CTGraphicDecoration(double nTopOffset, double nWidth, double nHeight,
                                         const QString &szFileName)
    : CTPageDecoration(nTopOffset), v_width(nWidth), v_height(nHeight), v_fileName(szFileName)
{
}

CTPreloadedGraphicDecoration::CTPreloadedGraphicDecoration(double nTopOffset, double nWidth, double nHeight,
                                                           platform::TGraphic *pGraphic, bool bOwnsGraphic)
    : CTGraphicDecoration(nTopOffset, nWidth, nHeight, QString()), v_graphic(pGraphic), v_ownsGraphic(bOwnsGraphic)
{
}

// A zone built with bOwnsGraphic false leaves the picture alone, so its creator must keep the
// picture alive as long as the zone exists.
CTPreloadedGraphicDecoration::~CTPreloadedGraphicDecoration()
{
    if (v_ownsGraphic)
        delete v_graphic;
}

CTDecorationDefinition::~CTDecorationDefinition() = default;

namespace {

// Stores b and returns the previous value: if field is true and b is false, field becomes false
// and the call returns true.
bool Replace(bool &field, bool b)
{
    const bool old = field;
    field = b;
    return old;
}

} // namespace

bool CTDecorationDefinition::SetHasTopSepLine(bool b) { return Replace(v_hasTopSepLine, b); }
bool CTDecorationDefinition::SetHasBotSepLine(bool b) { return Replace(v_hasBotSepLine, b); }
bool CTDecorationDefinition::SetHasDate(bool b) { return Replace(v_hasDate, b); }
bool CTDecorationDefinition::SetHasTime(bool b) { return Replace(v_hasTime, b); }
bool CTDecorationDefinition::SetHasFrame(bool b) { return Replace(v_hasFrame, b); }
bool CTDecorationDefinition::SetMustPrintDecorations(bool b) { return Replace(v_mustPrintDecorations, b); }
bool CTDecorationDefinition::SetMustPrintHeaderLine(bool b) { return Replace(v_mustPrintHeaderLine, b); }
bool CTDecorationDefinition::SetMustPrintFooterLine(bool b) { return Replace(v_mustPrintFooterLine, b); }

bool CTDecorationDefinition::AddTextZone(bool bTopOrBot, double nTopOffset, const TStringList *pStrs,
                                         TAlignment nAlignment)
{
    // The list is full at three zones; the call then returns false and makes no zone.
    if (!HasRoom(bTopOrBot))
        return false;
    DecorationListFor(bTopOrBot)->Add(std::make_unique<CTTextDecoration>(nTopOffset, pStrs, nAlignment));
    return true;
}

bool CTDecorationDefinition::AddBitmapZone(bool bTopOrBot, double nTopOffset, double nWidth, double nHeight,
                                           const QString &szFileName)
{
    if (!HasRoom(bTopOrBot))
        return false;
    DecorationListFor(bTopOrBot)->Add(std::make_unique<CTGraphicDecoration>(nTopOffset, nWidth, nHeight, szFileName));
    return true;
}

bool CTDecorationDefinition::AddPreloadedBitmapZone(bool bTopOrBot, double nTopOffset, double nWidth,
                                                    double nHeight, platform::TGraphic *pBmp, bool bFreeOnDestroy)
{
    if (!HasRoom(bTopOrBot))
        return false;
    // The zone takes the picture only once it is listed: should listing fail,
    // the picture is still the caller's.
    CTPreloadedGraphicDecoration *zone = DecorationListFor(bTopOrBot)->Add(
        std::make_unique<CTPreloadedGraphicDecoration>(nTopOffset, nWidth, nHeight, pBmp, false));
    // Ownership is set only after Add has returned the listed zone. With bFreeOnDestroy false, the
    // caller keeps the picture and must outlive the definition.
    zone->v_ownsGraphic = bFreeOnDestroy;
    return true;
}

bool CTDecorationDefinition::AddPageNrZone(bool bTopOrBot, double nTopOffset, int nCapMsgNr, int nNbEmptyLines)
{
    // An out-of-range empty-line count is clamped by the zone itself, not refused here.
    if (!HasRoom(bTopOrBot))
        return false;
    DecorationListFor(bTopOrBot)->Add(std::make_unique<CTPageNrDecoration>(nTopOffset, nCapMsgNr, nNbEmptyLines));
    return true;
}
