/*
 * Builds the disclaimer as one rich-text document from the hidden labels' texts and shows it
 * read-only with only an OK button. SetupWindow writes the document through the RTF writer into
 * v_document, then loads it into RE_License before the base setup and centring run.
 */
#include "service/FrmLicense.h"

#include "dialogs/FrameBottomPanelExt.h"
#include "platform/QtCanvas.h"
#include "platform/RichText.h"
#include "platform/WindowPlacement.h"
#include "report/RTFOutput.h"

#include "ui_FrmLicense.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>

TFrm_License::TFrm_License(QWidget *AOwner, bool IsFreeSoftware)
    : TBasicDialog(AOwner, false, this), v_FreeSoftware(IsFreeSoftware), ui(std::make_unique<Ui::TFrm_License>())
{
}

TFrm_License::~TFrm_License() = default;

void TFrm_License::LoadForm()
{
    ui->setupUi(this);
    SetupDialogForm(this, fbFixed);
    // The labels only carry the translatable texts; the document shows them, not the panel.
    ui->Pnl_Labels->hide();
}

void TFrm_License::SetupWindow()
{
    ui->Frm_Bottom->UseOKOnly(true);
    SetOnEnter(ui->RE_License, [this](QObject *Sender) { ui->Frm_Bottom->GlobalOnEnter(Sender); });

    const QString title = QCoreApplication::applicationName();
    QBuffer stream(&v_document);
    stream.open(QIODevice::WriteOnly);
    {
        CTRTFOutput out(&stream, title, nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
        platform::TFont normal;
        platform::AssignQFont(normal, ui->Lbl_FreeTitle->font());
        out.SetNormalFontCharacteristics(&normal);

        // The bold heading is the free-software title or, otherwise, the application name,
        // followed by an empty line.
        out.TextStyle(v_FreeSoftware ? ui->Lbl_FreeTitle->text() : title, platform::fsBold, platform::clWindowText,
                      0);
        out.TextWriteln();
        out.TextWriteln();
        QString first = v_FreeSoftware ? ui->Lbl_Free->text() : ui->Lbl_First->text();
        // Only the first paragraph names the program: "$1" in it becomes the application name.
        first.replace(QStringLiteral("$1"), title);
        for (const QString &para : {first, ui->Lbl_Second->text(), ui->Lbl_Third->text(), ui->Lbl_Fourth->text()}) {
            out.TextWrite(para);
            out.TextWriteln();
            out.TextWriteln();
        }
    } // the writer completes the document
    // v_document holds the whole document only once the writer's block has ended, so closing and
    // loading come after it.
    stream.close();
    platform::LoadRichText(ui->RE_License, v_document);

    TBasicDialog::SetupWindow();

    platform::CentreOnScreen(this);
}
