// The report command of the main window and the report file's place.

#include "app/Report.h"

#include "air/Air.h"
#include "app/Diagram.h"
#include "app/Frame_UnitTextScroll.h"
#include "app/Log.h"
#include "app/ProgramEntry.h"
#include "chart/PaintBox.h"
#include "chart/RedizazGraph.h"
#include "dialogs/BaseMsgMan.h"
#include "platform/Metafile.h"
#include "platform/QtCanvas.h"
#include "platform/SafeFile.h"
#include "platform/ScopeExit.h"
#include "platform/Shell.h"
#include "platform/UserFolders.h"
#include "report/DocTable.h"
#include "report/FmtPrint.h"
#include "report/RTFOutput.h"

#include "ui_Diagram.h"

#include <exception>
#include <iterator>
#include <memory>

namespace {

CTReportFile::TOpener &CurrentOpener()
{
    static CTReportFile::TOpener opener;
    return opener;
}

} // namespace

QString CTReportFile::Folder(QString &szError)
{
    szError.clear();
    return platform::PrivateFolder(&szError);
}

QString CTReportFile::FileName(const QDate &Date)
{
    return QStringLiteral("Nimbrel_") + Date.toString(QStringLiteral("ddMMyyyy")) + QStringLiteral(".rtf");
}

CTReportFile::TOpener CTReportFile::SetOpener(TOpener pOpener)
{
    TOpener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(pOpener);
    return previous;
}

void CTReportFile::Open(const QString &szFileName, QObject *pContext, std::function<void()> pOnFailure)
{
    if (CurrentOpener())
        CurrentOpener()(szFileName);
    else
        platform::OpenWithDesktop(szFileName, pContext, std::move(pOnFailure));
}

// ---------------------------------------------------------------------------
// The command

namespace {

// The page: A4 landscape, with a wider margin on the left for binding.
constexpr double kPaperWidthCm = 29.7;
constexpr double kPaperHeightCm = 21.0;
constexpr double kMarginLeftCm = 2.0;
constexpr double kMarginRightCm = 1.5;
constexpr double kMarginTopCm = 1.5;
constexpr double kMarginBottomCm = 1.5;

// The chart picture in the metafile's pixels: as tall as the page allows
// when it stands alone, lower when the table of states goes below it.
constexpr int kPictureWidth = 1200;
constexpr int kPictureHeightAlone = 770;
constexpr int kPictureHeightWithTable = 520;
// What the header with the logo and the footer with the disclaimer take of
// the page's height in a word processor.
constexpr double kHeaderAndFooterCm = 3.0;
// The writer lays a picture out at 120 pixels per inch times its scale. At
// full scale the tall picture is 16.3 cm of the 18 cm between the margins,
// so the footer covered its axis captions, and below the low picture (11 cm)
// the table of ten rows (about 5 cm) pushed its last row onto a second page.
// Nine tenths make them 14.7 cm and 9.9 cm: each report fits one page.
constexpr double kPictureScale = 0.9;
constexpr double PictureCm(int nPixels) { return nPixels * kPictureScale / 120.0 * 2.54; }
static_assert(PictureCm(kPictureWidth) <= kPaperWidthCm - kMarginLeftCm - kMarginRightCm,
              "the picture fits between the side margins");
static_assert(PictureCm(kPictureHeightAlone) + kHeaderAndFooterCm <= kPaperHeightCm - kMarginTopCm - kMarginBottomCm,
              "the tall picture leaves room for the header and the footer");
// The chart's margin, as on screen. Without one, labels placed left of the
// plot's edge (the Mollier temperatures) start left of the picture, and
// word processors cut what lies outside it.
constexpr int kPictureBorder = 10;

// One state in the report's table: what the read-out shows of it, the
// pressure and its airflow.
struct TReportState
{
    const TStateReadOut &ReadOut;
    double Pressure, Airflow, DeltaEnthalpy;
};

// A row of a state's column pair: the caption of a window label, and the
// value as the window's read-out writes it.
struct TReportRow
{
    QLabel *Ui::TDlgDiagram::*Caption;
    QString (*Value)(const TReportState &State);
};

constexpr TReportRow kReportRows[] = {
    {&Ui::TDlgDiagram::Lbl_DryBulb,
     [](const TReportState &s) { return TDlgDiagram::FmtTemperature(s.ReadOut.v_DryBulb); }},
    {&Ui::TDlgDiagram::Lbl_WetBulb,
     [](const TReportState &s) { return TDlgDiagram::FmtTemperature(s.ReadOut.v_WetBulb); }},
    {&Ui::TDlgDiagram::Lbl_DewPoint,
     [](const TReportState &s) { return TDlgDiagram::FmtTemperature(s.ReadOut.v_DewPoint); }},
    {&Ui::TDlgDiagram::Lbl_Pressure, [](const TReportState &s) { return TDlgDiagram::FmtPressure(s.Pressure); }},
    // Unlike the read-out, a humidity of 0 still shows its number.
    {&Ui::TDlgDiagram::Lbl_RH,
     [](const TReportState &s) { return TBaseMsg::Number2FmtStr(s.ReadOut.v_RH, 1, 1) + QStringLiteral("%"); }},
    {&Ui::TDlgDiagram::Lbl_AH,
     [](const TReportState &s) { return TDlgDiagram::FmtAbsHumidity(s.ReadOut.v_AbsHumidity); }},
    {&Ui::TDlgDiagram::Lbl_e,
     [](const TReportState &s) { return TDlgDiagram::FmtEnthalpy(s.ReadOut.v_Enthalpy + s.DeltaEnthalpy); }},
    {&Ui::TDlgDiagram::Lbl_Rho, [](const TReportState &s) { return TDlgDiagram::FmtDensity(s.ReadOut.v_Density); }},
    {&Ui::TDlgDiagram::Lbl_Point1Airflow, [](const TReportState &s) { return TDlgDiagram::FmtAirflow(s.Airflow); }},
};

// Each state takes a caption and a value column; its name heads the pair
// in the table's one title row, above a row per entry of kReportRows.
constexpr int kColumnsPerState = 2;
constexpr int kTitleRows = 1;
constexpr int kTableRows = kTitleRows + int(std::size(kReportRows));

// The text of a hidden label of the form, translated with it.
QString LabelText(const QLabel *pLabel, const QStringList &Params)
{
    return TBaseMsg::FillInParams(pLabel->text(), Params);
}

} // namespace

void TDlgDiagram::ReportError(const QString &szText)
{
    const QStringList params{szText};
    TBaseMsg::DisplayError(this, -100, &params);
}

void TDlgDiagram::ACF_ReportExecute()
{
    if (!v_SetUp)
        return;

    QString error;
    const QString folder = CTReportFile::Folder(error);
    if (folder.isEmpty()) {
        ReportError(LabelText(ui->Lbl_ErrReportFolder, {error}));
        return;
    }
    const QString fileName = folder + QLatin1Char('/') + CTReportFile::FileName(QDate::currentDate());

    // The report replaces the day's earlier one only once it is complete:
    // a failed write leaves the earlier report as it was. A link planted at
    // its name is replaced, never written through.
    platform::TSafeSaveFile file(fileName, 0600, platform::TFolderCheck::Private);
    if (!file.Open()) {
        ReportError(LabelText(ui->Lbl_ErrReportCreate, {fileName, file.ErrorString()}));
        return;
    }
    try {
        CTRTFOutput doc(file.Device(), QString::fromLatin1(kApplicationTitle), TDlgPrintParams::GetPageDecorations(),
                        kPaperWidthCm, kPaperHeightCm, kMarginLeftCm, kMarginRightCm, kMarginTopCm, kMarginBottomCm);
        platform::TFont normal;
        platform::AssignQFont(normal, ui->Lbl_Point1DBT->font());
        doc.SetNormalFontCharacteristics(&normal);
        WriteReportContent(&doc);
    } catch (const std::exception &e) {
        qCDebug(lcApp).noquote() << "Report" << fileName << "not written:" << e.what();
        file.Cancel();
        ReportError(LabelText(ui->Lbl_ErrReportWrite, {fileName, QString::fromLocal8Bit(e.what())}));
        return;
    }
    if (!file.Commit()) {
        ReportError(LabelText(ui->Lbl_ErrReportWrite, {fileName, file.ErrorString()}));
        return;
    }
    // The report is there; only opening it failed: a warning, not an error.
    CTReportFile::Open(fileName, this, [this, fileName] {
        const QStringList params{LabelText(ui->Lbl_ErrReportOpen, {fileName})};
        TBaseMsg::DisplayWarning(this, -100, &params);
    });
}

void TDlgDiagram::MarkMetafileBounds(platform::TCanvas &Canvas, int Width, int Height)
{
    // Invisible strokes at two corners, so the picture always spans its
    // full size whatever the chart leaves blank.
    const platform::TPen saved = Canvas.Pen();
    const platform::ScopeExit restorePen([&] { Canvas.Pen() = saved; });
    Canvas.Pen().SetColor(platform::clWhite);
    Canvas.Pen().SetStyle(platform::psClear);
    Canvas.Pen().SetWidth(1);
    Canvas.MoveTo(0, 0);
    Canvas.LineTo(1, 1);
    Canvas.MoveTo(Width - 1, Height - 1);
    Canvas.LineTo(Width, Height);
}

void TDlgDiagram::WriteReportContent(CTDocOutput *pDoc)
{
    const bool point1 = PointIsSet(TMainPoint::P1);
    const bool point2 = PointIsSet(TMainPoint::P2);
    const int width = kPictureWidth;
    const int height = point1 || point2 ? kPictureHeightWithTable : kPictureHeightAlone;

    platform::TMetafile metafile(width, height);
    auto canvas = std::make_unique<platform::TMetafileCanvas>(&metafile, &ui->PB_Diagram->Canvas());
    platform::AssignQFont(canvas->Font(), font());
    MarkMetafileBounds(*canvas, width, height);

    // A chart of its own: no events, no legend, only the report's points.
    std::unique_ptr<TAirPropDiagram> chart;
    if (DiagramType)
        chart = std::make_unique<TRedizazDiagram>(canvas.get());
    else
        chart = std::make_unique<TMollierDiagram>(canvas.get());
    chart->SetBorder(kPictureBorder);
    chart->SetAltitude(ui->Frm_Altitude->GetVal());
    chart->SetDBTempTitle(ui->Lbl_Temperature->text());
    chart->SetAHTitle(ui->Lbl_AbsHumidity->text());
    chart->SetRHTitle(ui->Lbl_RelHumidity->text());
    chart->SetETitle(ui->Lbl_Enthalpy->text());
    chart->SetDimensions(width, height);

    std::unique_ptr<CTDocTable> table;
    if (point1 || point2) {
        table = std::make_unique<CTDocTable>(1, 1, 0, 0, true);
        platform::TFont tableFont;
        platform::AssignQFont(tableFont, ui->Lbl_Altitude->font());
        table->SetFontCharacteristics(tableFont);
        table->InitDimensions(kColumnsPerState, kTableRows, 0, kTitleRows, true);
    }

    double T, RH, W;
    if (point1) {
        GetAcceptedSpec(TMainPoint::P1, T, RH, W);
        AddMainPoint(*chart, TMainPoint::P1, T, W);
        FillReportColumn(table.get(), 0 * kColumnsPerState, MainPointName(TMainPoint::P1), T, W,
                         ui->Frm_Point1Airflow->GetVal());
    }
    if (point2) {
        GetAcceptedSpec(TMainPoint::P2, T, RH, W);
        AddMainPoint(*chart, TMainPoint::P2, T, W);
        FillReportColumn(table.get(), 1 * kColumnsPerState, MainPointName(TMainPoint::P2), T, W,
                         ui->Frm_Point2Airflow->GetVal());
    }
    if (MixComputed()) {
        ComputeMixPoint(T, W);
        AddMainPoint(*chart, TMainPoint::P3, T, W);
        FillReportColumn(table.get(), 2 * kColumnsPerState, MainPointName(TMainPoint::P3), T, W,
                         ui->Frm_Point1Airflow->GetVal() + ui->Frm_Point2Airflow->GetVal());
    }

    chart->DrawDiagram(false);
    // The chart draws through the canvas: it goes first.
    chart.reset();
    canvas.reset(); // completes the picture
    pDoc->PutGraphic(kPictureScale, &metafile, true);

    if (table) {
        table->CalculatePixelSizes(0);
        pDoc->PutDocTable(table.get());
    }
}

void TDlgDiagram::FillReportColumn(CTDocTable *pTable, int nColumn, const QString &Name, double T, double W,
                                   double Airflow)
{
    const TStateReadOut readOut = StateReadOut(*v_Air, T, W);
    const TReportState state{readOut, v_Air->GetTotalPressure(), Airflow, v_DeltaEnthalpy};
    int row = kTitleRows;
    for (const TReportRow &r : kReportRows) {
        pTable->SetText(nColumn, row, (ui.get()->*r.Caption)->text());
        pTable->SetText(nColumn + 1, row, r.Value(state));
        ++row;
    }
    pTable->SetHorAlignForColumn(nColumn + 1, taRightJustify);
    pTable->SetText(nColumn, 0, Name, platform::fsBold);
    pTable->SetColumnSpan(nColumn, 0, 2);
    pTable->SetHorAlign(nColumn, 0, taCenter);
}
