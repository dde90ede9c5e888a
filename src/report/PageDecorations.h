#pragma once
// What a document writer repeats on every page: a header and a footer, each
// of up to three zones (lines of text, a picture file, a picture in memory
// or a page number) and one line of text, plus switches.

#include "dialogs/ObjList.h"
#include "platform/Canvas.h"
#include "report/DocTable.h"

#include <QString>

#include <cstdint>

// A zone of a header or footer. The pixel fields are for renderers that lay
// zones out themselves.
class CTPageDecoration : public TObject
{
public:
    explicit CTPageDecoration(double nTopOffset) : v_topOffset(nTopOffset) {}

    std::int32_t v_pixX = 0;
    std::int32_t v_pixY = 0;
    std::int32_t v_pixWidth = 0;
    std::int32_t v_pixHeight = 0;
    double v_topOffset;
    bool v_canRender = false;
};

// Lines of text; the zone keeps its own copy of the lines.
class CTTextDecoration : public CTPageDecoration
{
public:
    CTTextDecoration(double nTopOffset, const TStringList *pStrs, TAlignment nAlignment);

    TStringList v_strs;
    TAlignment v_alignment;
};

// The page number, after the caption of message v_capMsgNr; right-aligned,
// its lines are nNbEmptyLines + 1 empty lines.
class CTPageNrDecoration : public CTTextDecoration
{
public:
    // Larger counts of empty lines are taken as this.
    static constexpr int MaxPageNrEmptyLines = 1000;

    CTPageNrDecoration(double nTopOffset, int nCapMsgNr, int nNbEmptyLines);

    std::int32_t v_capMsgNr;
};

// A picture read from a file when the page is written.
class CTGraphicDecoration : public CTPageDecoration
{
public:
    CTGraphicDecoration(double nTopOffset, double nWidth, double nHeight, const QString &szFileName);

    double v_width;
    double v_height;
    QString v_fileName;
};

// A picture held in memory (the file name stays empty); the zone frees it
// when bOwnsGraphic.
class CTPreloadedGraphicDecoration : public CTGraphicDecoration
{
public:
    CTPreloadedGraphicDecoration(double nTopOffset, double nWidth, double nHeight, platform::TGraphic *pGraphic,
                                 bool bOwnsGraphic);
    // Frees the picture when v_ownsGraphic.
    ~CTPreloadedGraphicDecoration() override;
    CTPreloadedGraphicDecoration(const CTPreloadedGraphicDecoration &) = delete;
    CTPreloadedGraphicDecoration &operator=(const CTPreloadedGraphicDecoration &) = delete;

    platform::TGraphic *GetGraphic() const { return v_graphic; }

    platform::TGraphic *v_graphic;
    bool v_ownsGraphic; // the zone frees v_graphic
};

class CTDecorationDefinition : public TObject
{
public:
    // Each zone list holds at most this many zones.
    static constexpr int MaxZones = 3;

    CTDecorationDefinition() = default;
    // Frees the header's zones, then the footer's.
    ~CTDecorationDefinition() override;
    CTDecorationDefinition(const CTDecorationDefinition &) = delete;
    CTDecorationDefinition &operator=(const CTDecorationDefinition &) = delete;

    // Each setter returns the value it replaces.
    bool SetHasTopSepLine(bool b);
    bool SetHasBotSepLine(bool b);
    bool SetHasDate(bool b);
    bool SetHasTime(bool b);
    bool SetHasFrame(bool b);
    bool SetMustPrintDecorations(bool b);
    bool SetMustPrintHeaderLine(bool b);
    bool SetMustPrintFooterLine(bool b);
    bool GetHasTopSepLine() const { return v_hasTopSepLine; }
    bool GetHasBotSepLine() const { return v_hasBotSepLine; }
    bool GetHasDate() const { return v_hasDate; }
    bool GetHasTime() const { return v_hasTime; }
    bool GetHasFrame() const { return v_hasFrame; }
    bool GetMustPrintDecorations() const { return v_mustPrintDecorations; }
    bool GetMustPrintHeaderLine() const { return v_mustPrintHeaderLine; }
    bool GetMustPrintFooterLine() const { return v_mustPrintFooterLine; }

    void SetHeaderLine(const QString &szStr) { v_headerLine = szStr; }
    const QString &GetHeaderLine() const { return v_headerLine; }
    void SetFooterLine(const QString &szStr) { v_footerLine = szStr; }
    const QString &GetFooterLine() const { return v_footerLine; }

    // The header's zones for true, the footer's for false; still owned here.
    OwningObjectList *DecorationListFor(bool bTopOrBot) { return bTopOrBot ? &v_topZones : &v_botZones; }
    const ObjectList *DecorationListFor(bool bTopOrBot) const
    {
        return bTopOrBot ? &v_topZones.Items() : &v_botZones.Items();
    }

    // Each appends a zone to the header (true) or footer (false) list while
    // it holds fewer than three; the result says whether the zone was added.
    bool AddTextZone(bool bTopOrBot, double nTopOffset, const TStringList *pStrs, TAlignment nAlignment);
    bool AddBitmapZone(bool bTopOrBot, double nTopOffset, double nWidth, double nHeight,
                       const QString &szFileName);
    // A refused call leaves pBmp with the caller.
    bool AddPreloadedBitmapZone(bool bTopOrBot, double nTopOffset, double nWidth, double nHeight,
                                platform::TGraphic *pBmp, bool bFreeOnDestroy);
    bool AddPageNrZone(bool bTopOrBot, double nTopOffset, int nCapMsgNr, int nNbEmptyLines);

    bool v_hasTopSepLine = false;
    bool v_hasBotSepLine = false;
    bool v_hasDate = true;
    bool v_hasTime = false;
    bool v_hasFrame = false;
    bool v_mustPrintDecorations = true;
    bool v_mustPrintHeaderLine = true;
    bool v_mustPrintFooterLine = false;
    QString v_headerLine;
    QString v_footerLine;
    OwningObjectList v_topZones;
    OwningObjectList v_botZones;

private:
    bool HasRoom(bool bTopOrBot) const { return DecorationListFor(bTopOrBot)->Count() < MaxZones; }
};
