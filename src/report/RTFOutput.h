#pragma once
// The rich-text (RTF) document writer. It writes front to back into a
// stream the caller gives; the document header (font, colour and style
// tables, page set-up, page header and footer) goes out with the first
// output, the closing brace when the writer is destroyed.
//
// Lengths are given in centimetres and written in twips; table sizes come
// in screen pixels and are turned into twips with the screen's pixels per
// inch. The colour table is process-wide: a colour added for one document
// is in the table of every later one.

#include "report/DocOutput.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class QIODevice;
class CTPageDecoration;

class CTRTFOutput : public CTDocOutput
{
public:
    // The stream stays the caller's and must outlive the writer.
    CTRTFOutput(QIODevice *pStream, const QString &szApplName, CTDecorationDefinition *pDecorationDef, double nPaperWCm,
                double nPaperHCm, double nMarginsCmL, double nMarginsCmR, double nMarginsCmT, double nMarginsCmB);
    // With bOwnsStream the writer frees the stream once the document is
    // complete; otherwise it stays the caller's, as above.
    CTRTFOutput(QIODevice *pStream, bool bOwnsStream, const QString &szApplName, CTDecorationDefinition *pDecorationDef,
                double nPaperWCm, double nPaperHCm, double nMarginsCmL, double nMarginsCmR, double nMarginsCmT,
                double nMarginsCmB);
    // Completes the document (header first when nothing was written), then
    // frees the stream when it owns it.
    ~CTRTFOutput() override;

    // Chooses the picture size form of PutGraphic for every writer: scale
    // factors (true, the start value) or a goal size in twips.
    static inline bool Word2000Compatible = true;
    static void SetWord2000Compatible(bool b);
    static bool GetWord2000Compatible();
    // Appends a colour to the process-wide colour table unless it is there.
    static void AddColor(platform::TColor nColor);
    // RTF colour number: position in the table + 1; 0 (automatic) when the
    // table does not hold the colour.
    static int ColorNumber(platform::TColor nColor);
    // The table, created with its seventeen default colours on first use.
    static const std::vector<platform::TColor> &ColorList();

    void TextStyle(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor,
                   int nTabIndex) override;
    void TextWriteln() override;
    void TextCenter(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor) override;
    void TextLeft(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor) override;
    using CTDocOutput::TextLeft;
    void TextRight(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor) override;
    void NewPage() override;
    void TextWithFont(const platform::TFont *pFont, const QString &szStr, bool bNumbered) override;
    void PutDocTable(CTDocTable *pTable) override;
    // A picture whose scale gives no size that fits a control word's 32-bit
    // parameter (NaN, an infinity, a huge value) is left out, with a line in
    // the report's log, like a picture file that cannot be read.
    void PutGraphic(double nScale, const platform::TGraphic *pGraphic, bool bAddNewLine) override;
    void PutGraphicFromFile(double nScale, const QString &szFileName, int nImageType, int nImageW,
                            int nImageH) override;

    // Page set-up in twips.
    std::int32_t PaperW() const { return v_paperW; }
    std::int32_t PaperH() const { return v_paperH; }
    std::int32_t MarginL() const { return v_marginL; }
    std::int32_t MarginR() const { return v_marginR; }
    std::int32_t MarginT() const { return v_marginT; }
    std::int32_t MarginB() const { return v_marginB; }
    bool HaveText() const { return v_haveText; }
    bool Initialized() const { return v_initialized; }
    // Screen pixels per inch that table and picture sizes are converted with.
    int PixelsPerInch() const { return v_ppi; }

    // cm to twips, to the nearest integer.
    static std::int32_t CmToTwips(double nCm);

protected:
    void EnsureHeader();
    // Low byte of each character; nothing else.
    void Write(const QString &szStr);
    void Write(const QByteArray &szBytes);
    void WriteLn(const QString &szStr);
    // Text with braces, backslashes and characters from 128 to 159 and above
    // 255 as \uN, line
    // feeds as paragraph ends, carriage returns dropped.
    void WriteEscaped(const QString &szStr);
    void WriteParagraphStyle(const platform::TFont *pFont, bool bNumbered);
    void WriteFontProps(const platform::TFont *pFont);

    QIODevice *v_stream = nullptr;
    bool v_ownsStream = false;
    bool v_haveText = false;
    std::int32_t v_paperW = 0;
    std::int32_t v_paperH = 0;
    std::int32_t v_marginL = 0;
    std::int32_t v_marginR = 0;
    std::int32_t v_marginT = 0;
    std::int32_t v_marginB = 0;
    bool v_initialized = false;
    int v_ppi = 96;

private:
    void WriteHeader();
    void WriteTrailer();
    void WriteFontTable();
    void WriteColorTable();
    void WriteHeaderFooter(bool bTop);
    void WriteZoneContent(const CTPageDecoration *pZone);
    void WriteCellLines(CTDocTable *pTable, int nColumn, int nRow);
    // A table row is its definition (height, cell borders, backgrounds and
    // right edges) followed by the cells' contents.
    void WriteRowDefinition(CTDocTable *pTable, int nRow);
    void WriteRowCells(CTDocTable *pTable, int nRow);
    void WriteBlipData(const QByteArray &data);
    // Twice the Normal font's size in points (the \fs value).
    int NormalHalfPoints() const;
};
