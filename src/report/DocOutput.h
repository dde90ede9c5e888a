#pragma once
// The abstract document writer: eight document fonts, the face names a
// document uses, and the operations a caller writes a document with, front
// to back. Concrete writers (RTFOutput.h) produce the bytes.

#include "platform/Canvas.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class QTableWidget;
class QTextEdit;
class CTDocTable;
class CTDecorationDefinition;

class CTDocOutput
{
public:
    virtual ~CTDocOutput();
    CTDocOutput(const CTDocOutput &) = delete;
    CTDocOutput &operator=(const CTDocOutput &) = delete;

    // Font positions in v_fonts; a position is also the paragraph style
    // number a writer gives that font.
    enum FontIndex {
        fiNormal = 0,
        fiHeading0,
        fiHeading1,
        fiHeading2,
        fiHeading3,
        fiHeading4,
        fiTitle,
        fiSubTitle,
        fiCount
    };

    // Each setter copies pFont into the document font and records its face.
    virtual void SetNormalFontCharacteristics(const platform::TFont *pFont);
    virtual void SetTitleFontCharacteristics(const platform::TFont *pFont);
    virtual void SetSubTitleFontCharacteristics(const platform::TFont *pFont);
    virtual void SetHeading0FontCharacteristics(const platform::TFont *pFont);
    virtual void SetHeading1FontCharacteristics(const platform::TFont *pFont);
    virtual void SetHeading2FontCharacteristics(const platform::TFont *pFont);
    virtual void SetHeading3FontCharacteristics(const platform::TFont *pFont);
    virtual void SetHeading4FontCharacteristics(const platform::TFont *pFont);

    virtual void TextWrite(const QString &szStr);
    // Text in the Normal font with extra styles and a colour after nTabIndex
    // tab stops; the paragraph stays open.
    virtual void TextStyle(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor,
                           int nTabIndex) = 0;
    virtual void TextWriteln() = 0;
    virtual void TextCenter(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor) = 0;
    virtual void TextLeft(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor) = 0;
    virtual void TextRight(const QString &szStr, platform::TFontStyles pStyle, platform::TColor nColor) = 0;
    virtual void NewPage() = 0;
    virtual void PutDocTable(CTDocTable *pTable) = 0;
    virtual void PutStringGrid(QTableWidget *pGrid);
    virtual void PutRichText(QTextEdit *pRichText);
    virtual void PutGraphic(double nScale, const platform::TGraphic *pGraphic, bool bAddNewLine) = 0;
    // nImageType 1: EMF file, 2: JPEG file. Writes nothing here.
    virtual void PutGraphicFromFile(double nScale, const QString &szFileName, int nImageType, int nImageW,
                                    int nImageH);
    // One paragraph in one of the eight document fonts, as an outline item
    // when bNumbered.
    virtual void TextWithFont(const platform::TFont *pFont, const QString &szStr, bool bNumbered) = 0;

    void AddFontName(const QString &szName);
    // Position of a face in v_fontNames, letter case ignored; -1 when absent.
    int FontNumber(const QString &szName) const;
    // Position of a document font in v_fonts; -1 for a font not of this writer.
    int FontIndexOf(const platform::TFont *pFont) const;
    const QStringList &FontNames() const { return v_fontNames; }

    void GetNormalFontCharacteristics(platform::TFont *pFont) const;
    void GetTitleFontCharacteristics(platform::TFont *pFont) const;
    void GetSubTitleFontCharacteristics(platform::TFont *pFont) const;
    void GetHeading0FontCharacteristics(platform::TFont *pFont) const;
    void GetHeading1FontCharacteristics(platform::TFont *pFont) const;
    void GetHeading2FontCharacteristics(platform::TFont *pFont) const;
    void GetHeading3FontCharacteristics(platform::TFont *pFont) const;
    void GetHeading4FontCharacteristics(platform::TFont *pFont) const;

    // Face, size, styles and colour; nothing when either font is null.
    static void CopyFont(const platform::TFont *pFrom, platform::TFont *pTo);
    // Bit 20 bold, else bit 21 italic, else bit 22 underline: only the first
    // bit set counts.
    static platform::TFontStyles GetFontStyle(int Attrs);

    void TextLeft(const QString &szStr, bool bDummy);
    void TextHeading0(const QString &szStr, bool bIndexEntry);
    void TextHeading1(const QString &szStr, bool bIndexEntry);
    void TextHeading2(const QString &szStr, bool bIndexEntry);
    void TextHeading3(const QString &szStr, bool bIndexEntry);
    void TextHeading4(const QString &szStr, bool bIndexEntry);
    void TextTitle(const QString &szStr, bool bDummy);
    void TextSubTitle(const QString &szStr, bool bDummy);

    // Sets the grid's row heights and column widths to those the table model
    // measures for its content.
    static void CalcStringGridDimensions(QTableWidget *pGrid, int nApplExtraWidth);
    // Breaks each line of szStr (lines end in CR LF) before the word that
    // would make it wider than nMaxPixelWidth in pFont.
    static QString SplitStringInLines(const QString &szStr, const platform::TFont *pFont, int nMaxPixelWidth);

    const QString &ApplName() const { return v_applName; }
    CTDecorationDefinition *DecorationDef() const { return v_decorationDef; }
    const platform::TFont &Font(FontIndex nIndex) const { return *v_fonts[nIndex]; }

protected:
    CTDocOutput(const QString &szApplName, CTDecorationDefinition *pDecorationDef);

    QString v_applName;
    // The eight fonts below, in FontIndex order.
    std::array<platform::TFont *, fiCount> v_fonts{};
    QStringList v_fontNames;
    std::unique_ptr<platform::TFont> v_normalFont;
    std::unique_ptr<platform::TFont> v_titleFont;
    std::unique_ptr<platform::TFont> v_subTitleFont;
    std::unique_ptr<platform::TFont> v_heading0Font;
    std::unique_ptr<platform::TFont> v_heading1Font;
    std::unique_ptr<platform::TFont> v_heading2Font;
    std::unique_ptr<platform::TFont> v_heading3Font;
    std::unique_ptr<platform::TFont> v_heading4Font;
    CTDecorationDefinition *v_decorationDef = nullptr; // not owned

private:
    void SetFontCharacteristics(platform::TFont *pTo, const platform::TFont *pFrom);
    static QString WrapLineToWidth(QString szLine, platform::TCanvas &canvas, int nMaxPixelWidth);
};
