/*
 * Shows the data-processing notice as a read-only rich-text document and records whether it was
 * accepted. Both radio buttons refresh the OK button, and finished() sets the result through
 * FormClose. SetupWindow moves the radio buttons into the bottom panel and keeps them placed
 * through an event filter on it. Each non-spontaneous show rebuilds the document through
 * OutputContent.
 */
#include "service/FrmPrivacy.h"

#include "dialogs/FrameBottomPanelExt.h"
#include "platform/QtCanvas.h"
#include "platform/RichText.h"
#include "platform/WindowPlacement.h"
#include "report/RTFOutput.h"

#include "ui_FrmPrivacy.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>

#include <algorithm>

TFrm_Privacy::TFrm_Privacy(QWidget *AOwner, const QString &szProgName)
    : TBasicDialog(AOwner, false, this), ui(std::make_unique<Ui::TFrm_Privacy>()), v_progName(szProgName)
{
}

TFrm_Privacy::~TFrm_Privacy() = default;

void TFrm_Privacy::LoadForm()
{
    ui->setupUi(this);
    SetupDialogForm(this, fbSizeable, QSize(592, 560));
    setMinimumSize(300, 200);
    ui->Lbl_Continue->hide();

    connect(ui->Rbn_Accept, &QRadioButton::clicked, this, &TFrm_Privacy::Rbn_AcceptClick);
    connect(ui->Rbn_NotAccept, &QRadioButton::clicked, this, &TFrm_Privacy::Rbn_AcceptClick);
    // Every way of closing ends in finished(): the result follows the choice.
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
}

void TFrm_Privacy::SetupWindow()
{
    TFraBottomPanelExt *bottom = ui->Frm_Bottom;
    bottom->UseOKOnly(true);

    // Only Tab_0 keeps a visible tab; the pages holding the notice's labels stay hidden.
    for (int i = ui->Ctl_Pages->count() - 1; i >= 0; --i)
        if (ui->Ctl_Pages->widget(i) != ui->Tab_0)
            ui->Ctl_Pages->setTabVisible(i, false);
    ui->Ctl_Pages->setCurrentWidget(ui->Tab_0);

    SetOnEnter(ui->Txt_DisplayText, [this](QObject *Sender) { GlobalOnEnter(Sender); });
    SetOnEnter(ui->Rbn_Accept, [this](QObject *Sender) { GlobalOnEnter(Sender); });
    SetOnEnter(ui->Rbn_NotAccept, [this](QObject *Sender) { GlobalOnEnter(Sender); });

    TBasicDialog::SetupWindow();

    // The frame puts its close caption back on every showing: it must be
    // the dialog's caption too.
    bottom->Lbl_RO()->setText(ui->Lbl_Continue->text());
    bottom->Btn_OK()->setText(ui->Lbl_Continue->text());

    // Each radio button is sized to its text width and one line of its font.
    for (QRadioButton *r : {ui->Rbn_Accept, ui->Rbn_NotAccept})
        r->resize(r->sizeHint().width(), r->fontMetrics().height());

    // The radio buttons sit in the bottom panel, left of the button.
    const int radios = ui->Rbn_Accept->height() + ui->Rbn_NotAccept->height();
    // The bottom panel grows when both buttons plus 6 pixels are taller than the button panel:
    // 18-pixel buttons and a 30-pixel panel give need 12.
    const int need = radios + 6 - bottom->Pnl_Buttons()->height();
    if (need > 0)
        bottom->setFixedHeight(bottom->height() + need);
    for (QRadioButton *r : {ui->Rbn_Accept, ui->Rbn_NotAccept}) {
        // Reparenting hides a widget in Qt, so each one is shown again.
        r->setParent(bottom->Pnl_Bottom());
        r->show();
    }
    // Placement is done once now and again whenever the panel resizes or relayouts.
    bottom->Pnl_Bottom()->installEventFilter(this);
    PlaceRadioButtons();

    platform::CentreOnScreen(this);
}

void TFrm_Privacy::PlaceRadioButtons()
{
    TFraBottomPanelExt *bottom = ui->Frm_Bottom;
    const QWidget *buttons = bottom->Pnl_Buttons();
    const int gap = bottom->Lbl_RO()->x();
    // right is the OK button's left edge, the button panel's x plus the button's own, less the
    // read-only label's left offset used as the gap.
    const int right = buttons->x() + bottom->Btn_OK()->x() - gap;
    const int hA = ui->Rbn_Accept->height();
    const int hN = ui->Rbn_NotAccept->height();
    // The pair, 2 pixels apart, is centred in the height above the status bar: a 60-pixel panel, a
    // 20-pixel bar and two 18-pixel buttons give top = (60 - 20 - 36 - 2) / 2 = 1.
    const int top = (bottom->height() - bottom->Ctl_StatusBar()->height() - hA - hN - 2) / 2;
    // Both share one left edge; the wider text decides it, so that neither
    // runs under the button.
    const int left = right - std::max(ui->Rbn_Accept->width(), ui->Rbn_NotAccept->width());
    ui->Rbn_Accept->move(left, top);
    ui->Rbn_NotAccept->move(left, top + hA + 2);
}

bool TFrm_Privacy::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Frm_Bottom->Pnl_Bottom() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        PlaceRadioButtons();
    return TBasicDialog::eventFilter(watched, event);
}

void TFrm_Privacy::RefreshWindow()
{
    // OK stays disabled while neither radio button is checked.
    ui->Frm_Bottom->Btn_OK()->setEnabled(ui->Rbn_Accept->isChecked() || ui->Rbn_NotAccept->isChecked());
    TBasicDialog::RefreshWindow();
}

void TFrm_Privacy::Rbn_AcceptClick() { RefreshWindow(); }

void TFrm_Privacy::GlobalOnEnter(QObject *Sender) { ui->Frm_Bottom->GlobalOnEnter(Sender); }

void TFrm_Privacy::showEvent(QShowEvent *event)
{
    TBasicDialog::showEvent(event);
    // Shows from the window system, such as restoring a minimised window, do not rebuild the
    // document; shows from the program do.
    if (!event->spontaneous())
        FormShow();
}

void TFrm_Privacy::resizeEvent(QResizeEvent *event)
{
    TBasicDialog::resizeEvent(event);
    FormResize();
}

void TFrm_Privacy::FormShow()
{
    QByteArray document;
    QBuffer stream(&document);
    stream.open(QIODevice::WriteOnly);
    {
        CTRTFOutput out(&stream, QCoreApplication::applicationName(), nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
        platform::TFont normal;
        platform::AssignQFont(normal, ui->Txt_DisplayText->font());
        out.SetNormalFontCharacteristics(&normal);
        OutputContent(&out, true);
        out.TextWriteln();
    }
    stream.close();

    QTextEdit *box = ui->Txt_DisplayText;
    // Painting is held off while the text loads and "$1" is replaced, so the box shows no
    // intermediate state.
    box->setUpdatesEnabled(false);
    platform::LoadRichText(box, document);
    platform::ReplaceInDocument(box->document(), QStringLiteral("$1"), v_progName);
    box->setUpdatesEnabled(true);
}

// Runs on every close; only a checked accept button gives mrOK, whichever way the dialog was
// closed.
void TFrm_Privacy::FormClose() { v_retCode = ui->Rbn_Accept->isChecked() ? mrOK : mrCancel; }

// Repaints the text box's viewport after each resize of the dialog.
void TFrm_Privacy::FormResize() { ui->Txt_DisplayText->viewport()->update(); }

void TFrm_Privacy::OutputContent(CTDocOutput *pOut, bool bOnScreen)
{
    Q_UNUSED(bOnScreen);
    // A null writer gets nothing; bOnScreen does not change the output.
    if (!pOut)
        return;
    enum { Plain, Bold };
    const struct
    {
        QLabel *label;
        int style;
        // A lineEnds of 2 ends a paragraph with an empty line; 1 only breaks the line.
        int lineEnds;
    } items[] = {
        {ui->Lbl_1_1, Plain, 2},   {ui->Lbl_1_2, Bold, 2},   {ui->Lbl_1_3, Plain, 1},  {ui->Lbl_1_4, Plain, 2},
        {ui->Lbl_2_1, Plain, 2},   {ui->Lbl_2_2, Plain, 2},  {ui->Lbl_2_3, Plain, 1},  {ui->Lbl_2_4, Plain, 1},
        {ui->Lbl_2_5, Plain, 2},   {ui->Lbl_2_6, Plain, 1},  {ui->Lbl_2_7, Plain, 1},  {ui->Lbl_2_8, Plain, 1},
        {ui->Lbl_2_9, Plain, 1},   {ui->Lbl_2_10, Plain, 1}, {ui->Lbl_2_11, Plain, 2}, {ui->Lbl_2_12, Plain, 2},
        {ui->Lbl_2_13, Plain, 1},  {ui->Lbl_2_14, Plain, 2}, {ui->Lbl_2_15, Plain, 2}, {ui->Lbl_2_16, Plain, 2},
    };
    // Items are written in table order, and only Lbl_1_2 is bold.
    for (const auto &item : items) {
        if (item.style == Bold)
            pOut->TextStyle(item.label->text(), platform::fsBold, platform::clWindowText, 0);
        else
            pOut->TextWrite(item.label->text());
        for (int i = 0; i < item.lineEnds; ++i)
            pOut->TextWriteln();
    }
}
