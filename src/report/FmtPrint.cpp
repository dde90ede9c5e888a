#include "report/FmtPrint.h"

#include "dialogs/BaseMsgMan.h"
#include "platform/QtCanvas.h"
#include "report/PageDecorations.h"

#include <QCoreApplication>
#include <QImage>

#include <memory>

namespace {

CTDecorationDefinition *ReportDecorations = nullptr;

void FreeReportDecorations()
{
    delete ReportDecorations;
    ReportDecorations = nullptr;
}

// The logo picture; empty when the resource is missing or unreadable, so
// the report is still written.
platform::TBitmap *LoadLogo()
{
    auto *bitmap = new platform::TBitmap;
    const QImage image(QStringLiteral(":/QELTLogo"));
    if (!image.isNull()) {
        bitmap->SetSize(image.width(), image.height());
        bitmap->Canvas().StretchDraw(0, 0, image.width(), image.height(), image, platform::SRCCOPY);
    }
    return bitmap;
}

} // namespace

CTDecorationDefinition *TDlgPrintParams::GetPageDecorations()
{
    if (ReportDecorations)
        return ReportDecorations;

    auto def = std::make_unique<CTDecorationDefinition>();
    def->SetHasTopSepLine(true);
    def->SetHasBotSepLine(true);
    def->SetHasFrame(true);
    def->SetMustPrintFooterLine(true);
    def->SetFooterLine(TBaseMsg::GetUnicodeString(1, nullptr));
    def->AddPreloadedBitmapZone(true, 0.0, 50.0, 20.0, LoadLogo(), true);

    ReportDecorations = def.release();
    // The picture holds Qt objects: free it while the application still
    // exists rather than at static destruction.
    if (QCoreApplication::instance())
        qAddPostRoutine(&FreeReportDecorations);
    return ReportDecorations;
}
