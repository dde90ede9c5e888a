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
#include "report/DocTable.h"
#include "report/FmtPrint.h"
#include "report/RTFOutput.h"

#include "ui_Diagram.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <exception>
#include <memory>

#include <unistd.h>

namespace {

CTReportFile::TOpener &CurrentOpener()
{
    static CTReportFile::TOpener opener;
    return opener;
}

QString TrimmedDir(QString szPath)
{
    while (szPath.size() > 1 && szPath.endsWith(QLatin1Char('/')))
        szPath.chop(1);
    return szPath;
}

} // namespace

QString CTReportFile::Folder(QString &szError)
{
    szError.clear();
    const QString runtime = TrimmedDir(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (runtime.startsWith(QLatin1Char('/')) && platform::CheckFolder(runtime, platform::TFolderCheck::Private)) {
        const QString dir = runtime + QStringLiteral("/nimbrel");
        return platform::MakePrivateFolder(dir, &szError) ? dir : QString();
    }
    QString base = TrimmedDir(qEnvironmentVariable("TMPDIR"));
    if (!base.startsWith(QLatin1Char('/')))
        base = QStringLiteral("/tmp");
    if (base == QLatin1String("/"))
        base.clear();
    const QString dir = base + QStringLiteral("/nimbrel-") + QString::number(::geteuid());
    return platform::MakePrivateFolder(dir, &szError) ? dir : QString();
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
    if (CurrentOpener()) {
        CurrentOpener()(szFileName);
        return;
    }
    // QDesktopServices only tells whether xdg-open started, not whether a
    // program took the file: run it here and look at how it ends.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCDebug(lcApp).noquote() << "Report" << szFileName << "not opened: no xdg-open on PATH";
        if (pOnFailure)
            pOnFailure();
        return;
    }
    // Owned by the application, not the window, so that closing the window
    // never reports on a window half destroyed.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({szFileName});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const QPointer<QObject> context(pContext);
    const auto failed = [process, context, pOnFailure, szFileName](const QString &szWhy) {
        process->disconnect();
        process->deleteLater();
        qCDebug(lcApp).noquote() << "Report" << szFileName << "not opened:" << szWhy;
        if (context && pOnFailure)
            pOnFailure();
    };
    QObject::connect(
        process, &QProcess::finished, process, [process, failed](int nExitCode, QProcess::ExitStatus nStatus) {
            if (nStatus == QProcess::NormalExit && nExitCode == 0) {
                process->disconnect();
                process->deleteLater();
            } else {
                failed(nStatus == QProcess::NormalExit ? QStringLiteral("xdg-open ended with status %1").arg(nExitCode)
                                                       : QStringLiteral("xdg-open crashed"));
            }
        });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError nError) {
        if (nError == QProcess::FailedToStart)
            failed(process->errorString());
    });
    // An opener still waiting for its word processor when the program ends
    // is let go of, not killed: nothing reports on it, and it goes on.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process, [process] {
        process->disconnect();
        process->setParent(nullptr);
    });
    process->start();
}

// ---------------------------------------------------------------------------
// The command

namespace {

constexpr int kPictureWidth = 1200;
constexpr int kPictureHeightWithTable = 520;
constexpr int kPictureHeightAlone = 770;
// At full scale the 770 pixel picture is as tall as the whole page body, so
// the footer covers its axis captions, and with the table below the 520
// pixel one pushes the last row onto a second page. Nine tenths leave room
// for the header and footer on one landscape page.
constexpr double kPictureScale = 0.9;
// The chart's margin, as on screen. Without one, labels placed left of the
// plot's edge (the Mollier temperatures) start left of the picture, and
// word processors cut what lies outside it.
constexpr int kPictureBorder = 10;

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
        ReportError(QStringLiteral("The report cannot be written: %1").arg(error));
        return;
    }
    const QString fileName = folder + QLatin1Char('/') + CTReportFile::FileName(QDate::currentDate());

    // The report replaces the day's earlier one only once it is complete:
    // a failed write leaves the earlier report as it was. A link planted at
    // its name is replaced, never written through.
    platform::TSafeSaveFile file(fileName, 0600, platform::TFolderCheck::Private);
    if (!file.Open()) {
        ReportError(QStringLiteral("The report \"%1\" cannot be created: %2").arg(fileName, file.ErrorString()));
        return;
    }
    try {
        CTRTFOutput doc(file.Device(), QString::fromLatin1(kApplicationTitle), TDlgPrintParams::GetPageDecorations(),
                        29.7, 21.0, 2.0, 1.5, 1.5, 1.5);
        platform::TFont normal;
        platform::AssignQFont(normal, ui->Lbl_Point1DBT->font());
        doc.SetNormalFontCharacteristics(&normal);
        WriteReportContent(&doc);
    } catch (const std::exception &e) {
        qCDebug(lcApp).noquote() << "Report" << fileName << "not written:" << e.what();
        file.Cancel();
        ReportError(QStringLiteral("The report \"%1\" cannot be written: %2")
                        .arg(fileName, QString::fromLocal8Bit(e.what())));
        return;
    }
    if (!file.Commit()) {
        ReportError(QStringLiteral("The report \"%1\" cannot be written: %2").arg(fileName, file.ErrorString()));
        return;
    }
    CTReportFile::Open(fileName, this, [this, fileName] {
        QString text = ui->Lbl_ErrReportOpen->text();
        text.replace(QStringLiteral("$1"), fileName);
        ReportError(text);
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
        table->InitDimensions(2, 10, 0, 1, true);
    }

    double T, RH, W;
    if (point1) {
        GetAcceptedSpec(TMainPoint::P1, T, RH, W);
        AddMainPoint(*chart, TMainPoint::P1, T, W);
        FillReportColumn(table.get(), 0, MainPointName(TMainPoint::P1), T, W, ui->Frm_Point1Airflow->GetVal());
    }
    if (point2) {
        GetAcceptedSpec(TMainPoint::P2, T, RH, W);
        AddMainPoint(*chart, TMainPoint::P2, T, W);
        FillReportColumn(table.get(), 2, MainPointName(TMainPoint::P2), T, W, ui->Frm_Point2Airflow->GetVal());
    }
    if (MixComputed()) {
        ComputeMixPoint(T, W);
        AddMainPoint(*chart, TMainPoint::P3, T, W);
        FillReportColumn(table.get(), 4, MainPointName(TMainPoint::P3), T, W,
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
    const double h = v_Air->Enthalpy(W, T);
    const double RH = v_Air->RelativeHumidity(W, T);
    // Unlike the read-out, a humidity of 0 still shows its number.
    const QString rows[9][2] = {
        {ui->Lbl_DryBulb->text(), FmtTemperature(T)},
        {ui->Lbl_WetBulb->text(), FmtTemperature(v_Air->WetBulbTemp(T, h))},
        {ui->Lbl_DewPoint->text(), FmtTemperature(v_Air->DewPoint(W))},
        {ui->Lbl_Pressure->text(), FmtPressure(v_Air->GetTotalPressure())},
        {ui->Lbl_RH->text(), TBaseMsg::Number2FmtStr(RH, 1, 1) + QStringLiteral("%")},
        {ui->Lbl_AH->text(), FmtAbsHumidity(W)},
        {ui->Lbl_e->text(), FmtEnthalpy(h + v_DeltaEnthalpy)},
        {ui->Lbl_Rho->text(), FmtDensity(v_Air->AirDensity(RH, T))},
        {ui->Lbl_Point1Airflow->text(), FmtAirflow(Airflow)},
    };
    for (int i = 0; i < 9; ++i) {
        pTable->SetText(nColumn, i + 1, rows[i][0]);
        pTable->SetText(nColumn + 1, i + 1, rows[i][1]);
    }
    pTable->SetHorAlignForColumn(nColumn + 1, taRightJustify);
    pTable->SetText(nColumn, 0, Name, platform::fsBold);
    pTable->SetColumnSpan(nColumn, 0, 2);
    pTable->SetHorAlign(nColumn, 0, taCenter);
}
