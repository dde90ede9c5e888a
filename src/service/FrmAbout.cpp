/*
 * Shows the about box: product name, version, language, data version, distributor lines and
 * clickable web and mail links, with optional license and upgrade buttons. LoadForm builds the
 * form, draws the link pictures and installs the dialog as event filter on every link label and
 * picture; eventFilter turns a left-button release inside one of them into the matching click
 * handler, which builds a URL and passes it to OpenLink. Opening links and opening the upgrade
 * dialog go through file-level openers set by SetUrlOpener and SetUpgradeOpener; while one is
 * empty, the desktop's handler or TFrmUpgrade::Upgrade is used instead.
 */
#include "service/FrmAbout.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/LangSupport.h"
#include "platform/QtCanvas.h"
#include "platform/Shell.h"
#include "platform/WindowPlacement.h"
#include "service/ApplicationUtils.h"
#include "service/AutoUpgradeForm.h"
#include "service/VersionUtils.h"

#include "ui_FrmAbout.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Shared by every about box; empty until set.
TFrm_AboutBox::TUrlOpener g_urlOpener;
TFrm_AboutBox::TUpgradeOpener g_upgradeOpener;

// The small pictures beside the link labels: a globe for a web address, an
// envelope for a mail address.
QPixmap LinkPicture(bool bMail)
{
    // Filled transparent so that only the strokes show over the label's background.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0, 0, 160);
    p.setPen(QPen(ink, 1.0));
    if (bMail) {
        p.setBrush(QColor(255, 255, 224));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        // The flap runs from both top corners down to the middle point (8, 9).
        p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
    } else {
        p.setBrush(QColor(200, 225, 255));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        // A narrower ellipse of the same height forms a meridian; the two lines are the equator
        // and the axis.
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
    }
    return pm;
}

} // namespace

TFrm_AboutBox::TFrm_AboutBox(QWidget *AOwner, int nTitleID, const QString &szDataVersion, TNotifyEvent pCbLicense)
    : TBasicDialog(AOwner, false, this), v_titleID(nTitleID), v_dataVersion(szDataVersion),
      v_licenseCallback(std::move(pCbLicense)), ui(std::make_unique<Ui::TFrm_AboutBox>())
{
}

TFrm_AboutBox::~TFrm_AboutBox() = default;

void TFrm_AboutBox::SetUrlOpener(TUrlOpener pOpener) { g_urlOpener = std::move(pOpener); }

void TFrm_AboutBox::SetUpgradeOpener(TUpgradeOpener pOpener) { g_upgradeOpener = std::move(pOpener); }

void TFrm_AboutBox::LoadForm()
{
    ui->setupUi(this);
    SetupDialogForm(this, fbFixed);
    ui->Btn_OK->setDefault(true);

    ui->Img_WWWDistrib->setPixmap(LinkPicture(false));
    ui->Img_MailDistrib->setPixmap(LinkPicture(true));
    ui->Img_WWWCorvane->setPixmap(LinkPicture(false));
    ui->Img_WWWHalbrit->setPixmap(LinkPicture(false));
    // Label and picture of each link get the same filter, so a click on either opens the link.
    for (QLabel *l : {ui->Lbl_WWWDistrib, ui->Img_WWWDistrib, ui->Lbl_MailDistrib, ui->Img_MailDistrib,
                      ui->Lbl_WWWCorvane, ui->Img_WWWCorvane, ui->Lbl_WWWHalbrit, ui->Img_WWWHalbrit})
        l->installEventFilter(this);
}

void TFrm_AboutBox::SetupWindow()
{
    // Product name; a name on two lines starts at the icon's top.
    ui->Lbl_ProductName->setPlainText(TBaseMsg::GetUnicodeString(v_titleID, nullptr));
    if (MemoLineCount(ui->Lbl_ProductName) > 1)
        ui->Pnl_ProductName->move(ui->Pnl_ProductName->x(), ui->Img_ProgramIcon->y());

    ui->Lbl_Version->setText(ui->Lbl_Version->text() + QLatin1Char(' ') +
                             CTVersionUtils::GetVersionStringEx(QStringLiteral(" - "), QString()));
    ui->Lbl_Language->setText(CTLangSupport::ID2String(LanguageID, true, false));

    // "Database" stands beside a data version that says something; the text
    // itself is always shown.
    ui->Lbl_VersionAndConfig->setText(v_dataVersion);
    // Text of whitespace only counts as empty: the caption is then blanked and hidden, and the
    // text moves to the caption's x.
    const bool hasData = !v_dataVersion.trimmed().isEmpty();
    if (!hasData)
        ui->Lbl_DataVersion->setText(QString());
    ui->Lbl_DataVersion->setVisible(hasData);
    if (!hasData)
        ui->Lbl_VersionAndConfig->move(ui->Lbl_DataVersion->x(), ui->Lbl_VersionAndConfig->y());

    if (!v_licenseCallback) {
        ui->Btn_License->hide();
        // Without the license button, OK is centred in its panel: a 300-pixel panel and a 75-pixel
        // button give x = 112.
        ui->Btn_OK->move((ui->Pnl_Program->width() - ui->Btn_OK->width()) / 2, ui->Btn_OK->y());
    }

    // The program sets its own icon as the application's at start; a box
    // shown without that start still shows the program's icon.
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = CTApplicationUtils::ProgramIcon();
    ui->Img_ProgramIcon->setPixmap(appIcon.pixmap(32, 32));
    ui->Img_ProgramIcon->resize(32, 32);

    // Distributor lines without a picture are only hidden when empty or holding the placeholder.
    for (QLabel *l : {ui->Lbl_Distrib1, ui->Lbl_Distrib2, ui->Lbl_Distrib3, ui->Lbl_DistribTel})
        LayoutPanelLine(l, nullptr, 0, 0);
    LayoutPanelLine(ui->Lbl_WWWDistrib, ui->Img_WWWDistrib, 16, 16);
    LayoutPanelLine(ui->Lbl_MailDistrib, ui->Img_MailDistrib, 16, 16);
    LayoutPanelLine(ui->Lbl_WWWCorvane, ui->Img_WWWCorvane, 16, 16);
    LayoutPanelLine(ui->Lbl_WWWHalbrit, ui->Img_WWWHalbrit, 16, 16);

    TBasicDialog::SetupWindow();

    platform::CentreOnScreen(this);
}

void TFrm_AboutBox::LayoutPanelLine(QLabel *pLabel, QLabel *pIcon, int nIconW, int nIconH)
{
    const QString text = pLabel->text();
    // Empty text or the "<r-t>" placeholder hides the row together with its picture.
    if (text.isEmpty() || text == QLatin1String("<r-t>")) {
        if (pIcon)
            pIcon->hide();
        pLabel->setText(QString());
        pLabel->hide();
        return;
    }
    // Rows without a picture keep their designed position.
    if (!pIcon)
        return;
    // The label's designed x serves as the gap. With a gap of 6, a 16-pixel picture and 120 pixels
    // of text, the row is 142 wide; in a 300-pixel panel the picture goes to 79 and the label to
    // 101.
    const int gap = pLabel->x();
    pLabel->adjustSize();
    const int rowW = nIconW + pLabel->width() + gap;
    const QWidget *panel = pLabel->parentWidget();
    const int iconLeft = (panel->width() - rowW) / 2;
    int iconTop = pIcon->y();
    // At any density other than 120 pixels per inch the picture is raised 2 pixels.
    if (platform::ScreenPixelsPerInch() != 120)
        iconTop -= 2;
    pIcon->setGeometry(iconLeft, iconTop, nIconW, nIconH);
    pLabel->move(iconLeft + nIconW + gap, pLabel->y());
}

bool TFrm_AboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *me = static_cast<QMouseEvent *>(event);
        const auto *w = qobject_cast<QWidget *>(watched);
        // The release must fall inside the widget, so a press dragged off it opens nothing.
        if (me->button() == Qt::LeftButton && w && w->rect().contains(me->position().toPoint())) {
            if (watched == ui->Lbl_WWWDistrib || watched == ui->Img_WWWDistrib)
                Lbl_WWWDistribClick();
            else if (watched == ui->Lbl_MailDistrib || watched == ui->Img_MailDistrib)
                Lbl_MailDistribClick();
            else if (watched == ui->Lbl_WWWCorvane || watched == ui->Img_WWWCorvane)
                Lbl_WWWCorvaneClick();
            else if (watched == ui->Lbl_WWWHalbrit || watched == ui->Img_WWWHalbrit)
                Lbl_WWWHalbritClick();
            // A handled click ends here; the base class never sees it.
            return true;
        }
    }
    // Every other event goes to the base class.
    return TBasicDialog::eventFilter(watched, event);
}

void TFrm_AboutBox::OpenLink(const QString &szUrl, const QString &szAddress)
{
    // A set opener gets the URL and the top-level window and alone decides; no fallback follows.
    if (g_urlOpener) {
        g_urlOpener(QUrl(szUrl), window());
        return;
    }
    // When nothing opens the link, the address is shown to be copied.
    platform::OpenWithDesktop(szUrl, this, [this, szAddress] {
        const QStringList params{TBaseMsg::FillInParams(ui->Lbl_ErrLinkOpen->text(), {szAddress})};
        TBaseMsg::DisplayWarning(this, -100, &params);
    });
}

void TFrm_AboutBox::Btn_LicenseClick()
{
    if (v_licenseCallback)
        v_licenseCallback(this);
}

void TFrm_AboutBox::Btn_UpdateClick()
{
    // The opener's result is not used; either way the about box stays open.
    if (g_upgradeOpener)
        g_upgradeOpener(this);
    else
        TFrmUpgrade::Upgrade(this, false, false);
}

void TFrm_AboutBox::Lbl_WWWDistribClick()
{
    const QString url = QStringLiteral("http://") + ui->Lbl_WWWDistrib->text();
    OpenLink(url, url);
}

void TFrm_AboutBox::Lbl_MailDistribClick()
{
    // The warning shows the bare mail address, without "mailto:".
    OpenLink(QStringLiteral("mailto:") + ui->Lbl_MailDistrib->text(), ui->Lbl_MailDistrib->text());
}

void TFrm_AboutBox::Lbl_WWWCorvaneClick()
{
    // The address comes from a constant, not from the label's text.
    const QString url = QStringLiteral("http://") + QLatin1String(kCorvaneWWW);
    OpenLink(url, url);
}

void TFrm_AboutBox::Lbl_WWWHalbritClick()
{
    const QString url = QStringLiteral("http://") + QLatin1String(kHalbritWWW);
    OpenLink(url, url);
}
