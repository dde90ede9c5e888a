#include "report/FmtPrint.h"

#include "dialogs/BaseMsgMan.h"
#include "platform/QtCanvas.h"
#include "report/PageDecorations.h"

#include <QCoreApplication>
#include <QImage>

#include <memory>

namespace {

std::unique_ptr<CTDecorationDefinition> ReportDecorations;

void FreeReportDecorations()
{
    ReportDecorations.reset();
}

// The logo picture; empty when the resource is missing or unreadable, so
// the report is still written.
std::unique_ptr<platform::TBitmap> LoadLogo()
{
    auto bitmap = std::make_unique<platform::TBitmap>();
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
        return ReportDecorations.get();

    auto def = std::make_unique<CTDecorationDefinition>();
    def->SetHasTopSepLine(true);
    def->SetHasBotSepLine(true);
    def->SetHasFrame(true);
    def->SetMustPrintFooterLine(true);
    def->SetFooterLine(TBaseMsg::GetUnicodeString(1, nullptr));
    std::unique_ptr<platform::TBitmap> logo = LoadLogo();
    if (def->AddPreloadedBitmapZone(true, 0.0, 50.0, 20.0, logo.get(), true))
        logo.release(); // the zone owns it now

    ReportDecorations = std::move(def);
    // The picture holds Qt objects: free it while the application still
    // exists rather than at static destruction.
    if (QCoreApplication::instance())
        qAddPostRoutine(&FreeReportDecorations);
    return ReportDecorations.get();
}
