/*
 * Drives TFraBottomPanelExt, a bottom frame with OK and Cancel buttons above a status bar, inside
 * a host dialog built on TBasicDialog. THostDlg builds three hinted edits and the frame in
 * LoadForm and routes each edit's enter handler to the frame's GlobalOnEnter, so focus or pointer
 * movement writes the control's long hint into the hint panel of the bar. ValidateWindow counts
 * its calls and answers with v_accept, so tests can see whether OK consults it. The tests cover
 * the stored layout, how the buttons end Execute, the read-only single button, hint routing from
 * controls, containers, actions and forms, panel indices, DPI scaling and class-wide bar settings
 * that apply only to frames built after they are set.
 */
#include "dialogs/FrameBottomPanelExt.h"

#include "DialogTestUtil.h"

#include <QAction>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A dialog carrying the bottom frame, with three edits whose focus and mouse
// enter are routed to the frame as the dialogs of the program do it.
class THostDlg : public TBasicDialog
{
public:
    // The readOnly flag goes on to TBasicDialog; with true the frame is expected to show a single
    // close button.
    explicit THostDlg(bool readOnly = false) : TBasicDialog(nullptr, readOnly, this) {}

    // What ValidateWindow returns; false makes OK leave the dialog open.
    bool v_accept = true;
    // Counts ValidateWindow calls so a test can tell that OK asked it.
    int v_validateCalls = 0;
    TFraBottomPanelExt *Frm_Bottom = nullptr;
    QLineEdit *Txt_A = nullptr;
    QLineEdit *Txt_B = nullptr;
    QLineEdit *Txt_C = nullptr;

protected:
    void LoadForm() override
    {
        setWindowTitle(QStringLiteral("Host"));
        resize(451, 165);
        // The edits sit at y 10, 40 and 70, above the frame at y 100; Txt_B has a hint without a
        // bar and Txt_C none at all.
        Txt_A = AddEdit("Txt_A", 10, QStringLiteral("Name|The name of the thing"));
        Txt_B = AddEdit("Txt_B", 40, QStringLiteral("Whole hint"));
        Txt_C = AddEdit("Txt_C", 70, QString());
        Frm_Bottom = new TFraBottomPanelExt(this);
        Frm_Bottom->setObjectName(QStringLiteral("Frm_Bottom"));
        // The frame is 65 pixels tall at the bottom of the 165-pixel dialog, the frame's stored
        // height.
        Frm_Bottom->setGeometry(0, 100, 451, 65);
    }
    bool ValidateWindow() override
    {
        ++v_validateCalls;
        return v_accept;
    }

private:
    QLineEdit *AddEdit(const char *name, int top, const QString &hint)
    {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(10, top, 200, 22);
        SetHint(e, hint);
        // The lambda captures this, not the frame pointer, so it reaches the frame LoadForm builds
        // after the edits.
        SetOnEnter(e, [this](QObject *Sender) { Frm_Bottom->GlobalOnEnter(Sender); });
        return e;
    }
};

// Gives w the focus so that it really enters (a control that already has
// the focus would get no focus-in event).
void Enter(QWidget *w, QWidget *elsewhere)
{
    if (w->hasFocus())
        elsewhere->setFocus(Qt::TabFocusReason);
    w->setFocus(Qt::TabFocusReason);
}

QString PanelText(const TFraBottomPanelExt *frame)
{
    // An empty panel list yields a marker text, so a missing panel cannot pass for an empty hint.
    const QList<QLabel *> panels = StatusBarPanels(frame->Ctl_StatusBar());
    return panels.isEmpty() ? QStringLiteral("<no panel>") : panels.first()->text();
}

class BottomPanelTest : public ::testing::Test
{
protected:
    void TearDown() override { dlgtest::FlushDeferredDeletes(); }

    // A loaded host dialog shown and active, so that focus moves for real.
    TOwnedDialog<THostDlg> ShownHost()
    {
        auto dlg = TBasicDialog::Create<THostDlg>();
        dlg->show();
        dlg->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        // Park the pointer on an empty spot, away from every control.
        QTest::mouseMove(dlg.get(), QPoint(400, 20));
        // Processing events delivers the pointer move now, so no late enter event overwrites the
        // text a test checks.
        QCoreApplication::processEvents();
        return dlg;
    }
};

} // namespace

TEST_F(BottomPanelTest, StoredLayoutAndTexts)
{
    auto dlg = ShownHost();
    TFraBottomPanelExt *f = dlg->Frm_Bottom;

    EXPECT_EQ(f->HintPanelIndex(), 0);
    EXPECT_EQ(f->height(), 65);
    EXPECT_EQ(f->Pnl_Bottom()->geometry(), QRect(0, 0, 451, 65));
    // Buttons panel aligned right above the status bar.
    EXPECT_EQ(f->Pnl_Buttons()->geometry(), QRect(451 - 312, 0, 312, 41));
    // The bar takes the 24 pixels below the 41-pixel button panel, filling the 65-pixel frame, and
    // the button panel starts at 451 - 312 = 139.
    EXPECT_EQ(f->Ctl_StatusBar()->geometry(), QRect(0, 41, 451, 24));
    EXPECT_EQ(f->Btn_OK()->geometry(), QRect(112, 8, 88, 25));
    EXPECT_EQ(f->Btn_Cancel()->geometry(), QRect(216, 8, 88, 25));
    EXPECT_EQ(f->Btn_OK()->text(), QStringLiteral("&OK"));
    EXPECT_EQ(f->Btn_Cancel()->text(), QStringLiteral("&Cancel"));
    EXPECT_TRUE(f->Btn_OK()->isDefault());
    EXPECT_EQ(TBasicDialog::LongHint(f->Btn_OK()), QStringLiteral("Commit changes and close window"));
    EXPECT_EQ(TBasicDialog::LongHint(f->Btn_Cancel()), QStringLiteral("Reject changes and close window"));
    // Lbl_RO is hidden; it only holds the caption used in the read-only case.
    EXPECT_TRUE(f->Lbl_RO()->isHidden());
    EXPECT_EQ(f->Lbl_RO()->text(), QStringLiteral("&Close"));
    EXPECT_EQ(f->Lbl_RO()->pos(), QPoint(16, 8));

    // One panel spanning the bar, centred text; the bar uses the frame's font.
    const QList<QLabel *> panels = StatusBarPanels(f->Ctl_StatusBar());
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels.first()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_GT(panels.first()->width(), 400);
    EXPECT_EQ(f->font().pixelSize(), 13);
    EXPECT_EQ(f->font().family(), QStringLiteral("Arial"));
    // By default the bar uses the frame's Arial 13-pixel font.
    EXPECT_EQ(f->Ctl_StatusBar()->font(), f->font());
}

TEST_F(BottomPanelTest, OkAndCancelCloseTheOwnerThroughItsValidation)
{
    {
        auto dlg = TBasicDialog::Create<THostDlg>();
        // First round: validation refuses, so OK leaves the dialog open after one ValidateWindow
        // call, and Cancel then ends Execute with 2.
        dlg->v_accept = false;
        int callsAfterRefusal = -1;
        bool openAfterRefusal = false;
        dlgtest::WhenModal([&](QWidget *) {
            QTest::mouseClick(dlg->Frm_Bottom->Btn_OK(), Qt::LeftButton);
            callsAfterRefusal = dlg->v_validateCalls;
            openAfterRefusal = dlg->isVisible();
            QTest::mouseClick(dlg->Frm_Bottom->Btn_Cancel(), Qt::LeftButton);
        });
        EXPECT_EQ(dlg->Execute(), 2);
        EXPECT_EQ(callsAfterRefusal, 1);
        EXPECT_TRUE(openAfterRefusal);
    }
    {
        // Second round: validation accepts, so OK ends Execute with 1.
        auto dlg = TBasicDialog::Create<THostDlg>();
        dlgtest::WhenModal([&](QWidget *) { QTest::mouseClick(dlg->Frm_Bottom->Btn_OK(), Qt::LeftButton); });
        EXPECT_EQ(dlg->Execute(), 1);
    }
}

TEST_F(BottomPanelTest, ReadOnlyDialogGetsOneCloseButtonAtCancelsPlace)
{
    auto dlg = TBasicDialog::Create<THostDlg>(true);
    TFraBottomPanelExt *f = dlg->Frm_Bottom;
    // Read-only: Cancel is hidden and OK moves to Cancel's x of 216, taking the Lbl_RO caption and
    // one close hint for both hint parts.
    EXPECT_TRUE(f->Btn_Cancel()->isHidden());
    EXPECT_FALSE(f->Btn_OK()->isHidden());
    EXPECT_EQ(f->Btn_OK()->pos(), QPoint(216, 8));
    EXPECT_EQ(f->Btn_OK()->text(), QStringLiteral("&Close"));
    EXPECT_EQ(TBasicDialog::LongHint(f->Btn_OK()), QStringLiteral("Close the window"));
    EXPECT_EQ(TBasicDialog::ShortHint(f->Btn_OK()), QStringLiteral("Close the window"));

    // The close button still asks the dialog's validation.
    dlg->v_accept = true;
    dlgtest::WhenModal([&](QWidget *w) {
        // A picture for a person to look at, when asked for.
        const QString dir = qEnvironmentVariable("NIMBREL_LOOK_DIR");
        if (!dir.isEmpty())
            w->grab().save(dir + QStringLiteral("/bottom-panel-read-only.png"));
        QTest::mouseClick(dlg->Frm_Bottom->Btn_OK(), Qt::LeftButton);
    });
    EXPECT_EQ(dlg->Execute(), 1);
}

TEST_F(BottomPanelTest, CloseCaptionFollowsTheTranslatedLabel)
{
    // Translation reaches Lbl_RO after the frame was built; the button shows
    // the translated caption once the dialog is shown.
    auto dlg = TBasicDialog::Create<THostDlg>(true);
    // The caption changes after Create but before show, and the button still takes it, so it is
    // read when the dialog is shown.
    dlg->Frm_Bottom->Lbl_RO()->setText(QStringLiteral("&Schliessen"));
    dlg->show();
    EXPECT_EQ(dlg->Frm_Bottom->Btn_OK()->text(), QStringLiteral("&Schliessen"));
}

TEST_F(BottomPanelTest, UseOKOnlyKeepsTheCaptionWhenAsked)
{
    auto dlg = TBasicDialog::Create<THostDlg>();
    TFraBottomPanelExt *f = dlg->Frm_Bottom;
    // With false the button keeps its OK caption, but Cancel is still hidden and OK still moves to
    // its place.
    f->UseOKOnly(false);
    dlg->show();
    EXPECT_TRUE(f->Btn_Cancel()->isHidden());
    EXPECT_EQ(f->Btn_OK()->pos(), QPoint(216, 8));
    EXPECT_EQ(f->Btn_OK()->text(), QStringLiteral("&OK"));
}

TEST_F(BottomPanelTest, FocusShowsTheLongHintOfTheControlEntered)
{
    auto dlg = ShownHost();
    TFraBottomPanelExt *f = dlg->Frm_Bottom;
    struct Case
    {
        QLineEdit *ctl;
        QString shown;
    };
    // Txt_C has no hint and empties the panel; Txt_B is entered again after it to check a re-entry
    // brings the hint back.
    const Case cases[] = {
        {dlg->Txt_A, QStringLiteral("The name of the thing")},
        {dlg->Txt_B, QStringLiteral("Whole hint")},
        {dlg->Txt_C, QString()},
        {dlg->Txt_B, QStringLiteral("Whole hint")},
    };
    for (const Case &c : cases) {
        // Btn_Cancel is where the focus goes first when the control already has it.
        Enter(c.ctl, f->Btn_Cancel());
        EXPECT_EQ(PanelText(f), c.shown) << c.ctl->objectName().toStdString();
    }
    // The frame's own buttons route their hints too.
    Enter(f->Btn_Cancel(), dlg->Txt_C);
    EXPECT_EQ(PanelText(f), QStringLiteral("Reject changes and close window"));
}

TEST_F(BottomPanelTest, PointingShowsTheHintToo)
{
    auto dlg = ShownHost();
    TFraBottomPanelExt *f = dlg->Frm_Bottom;
    // Focus on the hintless Txt_C leaves the panel empty, so only the pointer can bring up Txt_A's
    // hint.
    dlg->Txt_C->setFocus();
    // Moving to an empty spot first makes the move onto Txt_A a fresh enter.
    QTest::mouseMove(dlg.get(), QPoint(300, 20));
    QTest::mouseMove(dlg->Txt_A, QPoint(5, 5));
    EXPECT_EQ(PanelText(f), QStringLiteral("The name of the thing"));
    QTest::mouseMove(f->Btn_OK(), QPoint(5, 5));
    EXPECT_EQ(PanelText(f), QStringLiteral("Commit changes and close window"));
}

TEST_F(BottomPanelTest, EnteringAContainerWithoutHintKeepsTheText)
{
    auto dlg = ShownHost();
    TFraBottomPanelExt *f = dlg->Frm_Bottom;
    dlg->Txt_B->setFocus(Qt::TabFocusReason);
    dlg->Txt_A->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(PanelText(f), QStringLiteral("The name of the thing"));

    // The form has no hint yet, so entering it keeps the earlier text; the frame behaves the same.
    f->GlobalOnEnter(dlg.get()); // the form
    EXPECT_EQ(PanelText(f), QStringLiteral("The name of the thing"));
    f->GlobalOnEnter(f); // a frame
    EXPECT_EQ(PanelText(f), QStringLiteral("The name of the thing"));

    // A container with a hint shows it; a plain control without one clears.
    TBasicDialog::SetHint(dlg.get(), QStringLiteral("Form|The whole form"));
    f->GlobalOnEnter(dlg.get());
    EXPECT_EQ(PanelText(f), QStringLiteral("The whole form"));
    // Txt_C is a plain control without a hint, so it clears the panel.
    f->GlobalOnEnter(dlg->Txt_C);
    EXPECT_EQ(PanelText(f), QString());
}

TEST_F(BottomPanelTest, ActionsShowTheirHintOtherSendersNothing)
{
    auto dlg = TBasicDialog::Create<THostDlg>();
    TFraBottomPanelExt *f = dlg->Frm_Bottom;
    QAction act;
    TBasicDialog::SetHint(&act, QStringLiteral("Run|Runs the thing"));
    f->GlobalOnEnter(&act);
    EXPECT_EQ(PanelText(f), QStringLiteral("Runs the thing"));

    QObject other;
    // A plain QObject is not a control even with a statusTip property, so it clears the panel
    // instead of showing that text.
    other.setProperty("statusTip", QStringLiteral("not a control"));
    f->GlobalOnEnter(&other);
    EXPECT_EQ(PanelText(f), QString());
    f->GlobalOnEnter(nullptr);
    EXPECT_EQ(PanelText(f), QString());
}

TEST_F(BottomPanelTest, HintPanelIndexOutsideThePanelsShowsNothing)
{
    auto dlg = ShownHost();
    TFraBottomPanelExt *f = dlg->Frm_Bottom;
    Enter(dlg->Txt_B, dlg->Txt_C);
    // The bar has one panel, so indices 1, 7 and -1 are out of range: entering Txt_A writes
    // nothing and Txt_B's hint stays.
    for (int ix : {1, 7, -1}) {
        f->SetHintPanelIndex(ix);
        dlg->Txt_A->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(PanelText(f), QStringLiteral("Whole hint")) << ix;
        // Focus goes back to Txt_B so the next focus on Txt_A is a real enter.
        dlg->Txt_B->setFocus(Qt::TabFocusReason);
    }
    // Back at index 0, Txt_A's hint shows again.
    f->SetHintPanelIndex(0);
    dlg->Txt_A->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(PanelText(f), QStringLiteral("The name of the thing"));
}

TEST_F(BottomPanelTest, SetHintTextOnABarWithoutPanelsUsesItsMessage)
{
    QStatusBar bar;
    // A bar without panels shows the hint as its message and ignores the index.
    TFraBottomPanelExt::SetHintText(QStringLiteral("simple"), &bar, 3);
    EXPECT_EQ(bar.currentMessage(), QStringLiteral("simple"));
    TFraBottomPanelExt::SetHintText(QString(), &bar, 0);
    EXPECT_EQ(bar.currentMessage(), QString());
    TFraBottomPanelExt::SetHintText(QStringLiteral("nowhere"), nullptr, 0); // no bar: nothing

    auto *p0 = new QLabel;
    auto *p1 = new QLabel;
    bar.addWidget(p0);
    bar.addWidget(p1, 1);
    // Once the bar has panels the index picks the label written; 2 is past the last, so nothing
    // changes and the message stays empty.
    TFraBottomPanelExt::SetHintText(QStringLiteral("second"), &bar, 1);
    EXPECT_EQ(p1->text(), QStringLiteral("second"));
    EXPECT_EQ(p0->text(), QString());
    TFraBottomPanelExt::SetHintText(QStringLiteral("beyond"), &bar, 2);
    EXPECT_EQ(p1->text(), QStringLiteral("second"));
    EXPECT_EQ(bar.currentMessage(), QString());
}

TEST_F(BottomPanelTest, GlobalOnEnterForFormFindsTheFrameOfThatForm)
{
    auto dlg = TBasicDialog::Create<THostDlg>();
    // The form's own frame is found and shows Txt_A's hint.
    TFraBottomPanelExt::GlobalOnEnterForForm(dlg.get(), dlg->Txt_A);
    EXPECT_EQ(PanelText(dlg->Frm_Bottom), QStringLiteral("The name of the thing"));

    QWidget noFrame;
    // A form without a frame, or no form, forwards nothing, so the panel keeps its earlier text.
    TFraBottomPanelExt::GlobalOnEnterForForm(&noFrame, dlg->Txt_B); // nothing to forward to
    TFraBottomPanelExt::GlobalOnEnterForForm(nullptr, dlg->Txt_B);
    EXPECT_EQ(PanelText(dlg->Frm_Bottom), QStringLiteral("The name of the thing"));
}

TEST_F(BottomPanelTest, GlobalOnEnterForFormSkipsFramesOfOtherWindows)
{
    // A form without a frame of its own, running a dialog it owns: the
    // dialog's frame is not the form's.
    auto form = TBasicDialog::Create<THostDlg>();
    delete form->Frm_Bottom;
    form->Frm_Bottom = nullptr;
    // release hands the dialog to the form, its new parent, which deletes it; passing its own
    // window flags keeps it a separate window.
    THostDlg *owned = TBasicDialog::Create<THostDlg>().release(); // the form owns it
    owned->setParent(form.get(), owned->windowFlags());
    ASSERT_TRUE(owned->isWindow());
    // owned is a window of its own, so its frame does not count as the form's and stays empty.
    TFraBottomPanelExt::GlobalOnEnterForForm(form.get(), owned->Txt_A);
    EXPECT_EQ(PanelText(owned->Frm_Bottom), QString());
    TFraBottomPanelExt::GlobalOnEnterForForm(owned, owned->Txt_A);
    EXPECT_EQ(PanelText(owned->Frm_Bottom), QStringLiteral("The name of the thing"));

    // A frame on a plain panel of the form is the form's.
    auto *panel = new QFrame(form.get());
    auto *frame = new TFraBottomPanelExt(panel);
    // A frame under a plain QFrame child of the form belongs to the form and gets the hint, while
    // the owned dialog's frame keeps its text.
    TFraBottomPanelExt::GlobalOnEnterForForm(form.get(), owned->Txt_B);
    EXPECT_EQ(PanelText(frame), QStringLiteral("Whole hint"));
    EXPECT_EQ(PanelText(owned->Frm_Bottom), QStringLiteral("The name of the thing"));
}

TEST_F(BottomPanelTest, FrameScalesOnlyOnAScalingForm)
{
    for (bool scaled : {false, true}) {
        QWidget form;
        form.setProperty("scaled", scaled);
        auto *f = new TFraBottomPanelExt(&form);
        const int dpi = f->logicalDpiY();
        // Scaling applies only when the form's scaled property is true and the DPI is not 120, by
        // dpi / 120: at 96 DPI the left of 112 becomes 90, the width of 88 becomes 70 and the
        // height of 65 becomes 52.
        const bool expectScaled = scaled && dpi != 120;
        const int left = expectScaled ? TBasicDialog::MulDiv(112, dpi, 120) : 112;
        const int width = expectScaled ? TBasicDialog::MulDiv(88, dpi, 120) : 88;
        EXPECT_EQ(f->Btn_OK()->x(), left) << "scaled " << scaled << " dpi " << dpi;
        EXPECT_EQ(f->Btn_OK()->width(), width) << "scaled " << scaled << " dpi " << dpi;
        EXPECT_EQ(f->maximumHeight(), expectScaled ? TBasicDialog::MulDiv(65, dpi, 120) : 65);
    }
}

TEST_F(BottomPanelTest, ClassSettingsActOnFramesBuiltAfterwards)
{
    auto before = TBasicDialog::Create<THostDlg>();
    ASSERT_FALSE(before->Frm_Bottom->Ctl_StatusBar()->isSizeGripEnabled());

    // These class-wide settings take effect when a frame is built, so after gets them and before
    // does not.
    TFraBottomPanelExt::SetCtlBarSizeGrip(true);
    TFraBottomPanelExt::SetCtlBarBevel(TStatusPanelBevel::pbRaised);
    TFraBottomPanelExt::SetCtlBarSysFont(true);
    auto after = TBasicDialog::Create<THostDlg>();
    // Put the defaults back before checking, so a failure leaves no trace.
    TFraBottomPanelExt::SetCtlBarSizeGrip(false);
    TFraBottomPanelExt::SetCtlBarBevel(TStatusPanelBevel::pbLowered);
    TFraBottomPanelExt::SetCtlBarSysFont(false);

    // With the system font the OK button's y is (65 - 24 - 25) / 2 = 8, the middle of the 41
    // pixels above the 24-pixel bar.
    TFraBottomPanelExt *f = after->Frm_Bottom;
    EXPECT_TRUE(f->Ctl_StatusBar()->isSizeGripEnabled());
    EXPECT_EQ(StatusBarPanels(f->Ctl_StatusBar()).first()->frameShadow(), QFrame::Raised);
    EXPECT_EQ(f->Ctl_StatusBar()->font().family(),
              QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    // With the system font the buttons are centred above the bar.
    EXPECT_EQ(f->Btn_OK()->y(), (65 - 24 - 25) / 2);

    // The frame built earlier is untouched, and so is one built with the
    // defaults again.
    EXPECT_FALSE(before->Frm_Bottom->Ctl_StatusBar()->isSizeGripEnabled());
    auto again = TBasicDialog::Create<THostDlg>();
    EXPECT_FALSE(again->Frm_Bottom->Ctl_StatusBar()->isSizeGripEnabled());
    // Sunken is the shadow of the default pbLowered bevel, and the bar is back on the frame's own
    // font.
    EXPECT_EQ(StatusBarPanels(again->Frm_Bottom->Ctl_StatusBar()).first()->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(again->Frm_Bottom->Ctl_StatusBar()->font(), again->Frm_Bottom->font());
}
