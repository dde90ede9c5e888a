// After a modal box or dialog closes, the window it belonged to is active
// again and its focused control has the focus. Without a window manager X
// lets the input focus fall to the root window when the box goes away; the
// boxes here play that part by leaving no window active as they hide.

#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"

#include "DialogTestUtil.h"
#include "common/WindowActivation.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace {

using wintest::DropActivationWhenHidden;

// The platform reports an activation asynchronously.
bool WaitUntilActive(QWidget *window)
{
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 5000);
}

// A dialog with two edits, built in code.
class TTwoEditDlg : public TBasicDialog
{
public:
    explicit TTwoEditDlg(QWidget *AOwner) : TBasicDialog(AOwner, false, this) {}

    QLineEdit *First = nullptr;
    QLineEdit *Second = nullptr;

protected:
    void LoadForm() override
    {
        setWindowTitle(QStringLiteral("Two edits"));
        auto *lay = new QVBoxLayout(this);
        First = new QLineEdit(this);
        Second = new QLineEdit(this);
        auto *ok = new QPushButton(QStringLiteral("&OK"), this);
        ok->setObjectName(QStringLiteral("Btn_OK"));
        lay->addWidget(First);
        lay->addWidget(Second);
        lay->addWidget(ok);
        connect(ok, &QPushButton::clicked, this, &TBasicDialog::Btn_OKClick);
    }
};

class ModalFocusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_owner = std::make_unique<QWidget>();
        m_owner->setWindowTitle(QStringLiteral("Owner"));
        auto *lay = new QVBoxLayout(m_owner.get());
        m_first = new QLineEdit(m_owner.get());
        m_second = new QLineEdit(m_owner.get());
        lay->addWidget(m_first);
        lay->addWidget(m_second);
        m_owner->show();
        QApplication::setActiveWindow(m_owner.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_owner.get()));
        // Not the first control: the one a user tabbed to.
        m_second->setFocus();
        ASSERT_TRUE(m_second->hasFocus());
    }
    void TearDown() override
    {
        m_owner.reset();
        dlgtest::FlushDeferredDeletes();
    }

    // The owner is the active window again and its focused edit has the
    // focus, so typed keys land there.
    void ExpectOwnerActiveWithFocus()
    {
        ASSERT_TRUE(WaitUntilActive(m_owner.get()));
        ASSERT_EQ(QApplication::focusWidget(), m_second);
        EXPECT_TRUE(m_second->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        EXPECT_EQ(m_second->text(), QStringLiteral("typed"));
        EXPECT_TRUE(m_first->text().isEmpty());
    }

    std::unique_ptr<QWidget> m_owner;
    QLineEdit *m_first = nullptr;
    QLineEdit *m_second = nullptr;
};

// Every kind of box the message layer shows, owned through a control of the
// window, and a dialog run through Execute.
struct ModalCase
{
    const char *name;
    const char *button; // what closes it
    std::function<void(QWidget *control)> open;
};

void PrintTo(const ModalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ModalFocusCaseTest : public ModalFocusTest, public ::testing::WithParamInterface<ModalCase>
{};

TEST_P(ModalFocusCaseTest, OwnerIsActiveWithItsFocusAfterTheModalCloses)
{
    const ModalCase &c = GetParam();
    bool closed = false;
    const char *button = c.button;
    dlgtest::WhenModal([&closed, button](QWidget *modal) {
        DropActivationWhenHidden(modal);
        if (QPushButton *b = dlgtest::Button(modal, button)) {
            b->click();
            closed = true;
        }
    });
    c.open(m_first);
    ASSERT_TRUE(closed);
    ExpectOwnerActiveWithFocus();
}

const QStringList kText{QStringLiteral("Something to read")};

INSTANTIATE_TEST_SUITE_P(
    Boxes, ModalFocusCaseTest,
    ::testing::Values(ModalCase{"Error", "Btn_OK", [](QWidget *c) { TBaseMsg::DisplayError(c, -100, &kText); }},
                      ModalCase{"Warning", "Btn_OK", [](QWidget *c) { TBaseMsg::DisplayWarning(c, -100, &kText); }},
                      ModalCase{"Hint", "Btn_OK", [](QWidget *c) { TBaseMsg::DisplayHint(c, -100, &kText); }},
                      ModalCase{"QuestionAnsweredNo", "Btn_No",
                                [](QWidget *c) { TBaseMsg::DisplayQuestionEx(c, -100, &kText, mbYes | mbNo); }},
                      ModalCase{"PromptCancelled", "Btn_Cancel",
                                [](QWidget *c) {
                                    QString value;
                                    TBaseMsg::DisplayEditString(c, -100, -100, QStringLiteral("x"), value, true, false,
                                                                false, false, false);
                                }},
                      ModalCase{"DialogExecuted", "Btn_OK",
                                [](QWidget *c) { TBasicDialog::Create<TTwoEditDlg>(c->window())->Execute(); }}),
    [](const ::testing::TestParamInfo<ModalCase> &info) { return std::string(info.param.name); });

// A box over a dialog gives the dialog back its activation and focus; when
// the dialog closes in turn, the main window has them again.
TEST_F(ModalFocusTest, BoxOverADialogReturnsToTheDialogThenToItsOwner)
{
    bool boxSeen = false;
    bool dialogActiveAfterBox = false;
    QPointer<QWidget> dialogFocusAfterBox;
    QPointer<QLineEdit> dialogSecond;
    auto dlg = TBasicDialog::Create<TTwoEditDlg>(m_owner.get());
    dlgtest::WhenModal([&](QWidget *modal) {
        auto *d = static_cast<TTwoEditDlg *>(modal);
        DropActivationWhenHidden(d);
        dialogSecond = d->Second;
        d->Second->setFocus();
        dlgtest::WhenModal([&](QWidget *box) {
            DropActivationWhenHidden(box);
            boxSeen = true;
            dlgtest::Button(box, "Btn_OK")->click();
        });
        TBaseMsg::DisplayError(d->First, -100, &kText);
        // Back in the dialog, before it closes (closed either way, so that a
        // failure cannot leave the test waiting).
        dialogActiveAfterBox = WaitUntilActive(d);
        dialogFocusAfterBox = QApplication::focusWidget();
        dlgtest::Button(d, "Btn_OK")->click();
    });
    EXPECT_EQ(dlg->Execute(), TBasicDialog::mrOK);
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(dialogActiveAfterBox);
    EXPECT_EQ(dialogFocusAfterBox, dialogSecond);
    ExpectOwnerActiveWithFocus();
}

// A box without an owner goes back to the window that was active before it.
TEST_F(ModalFocusTest, BoxWithoutOwnerReturnsToTheWindowActiveBefore)
{
    bool closed = false;
    dlgtest::WhenModal([&closed](QWidget *modal) {
        DropActivationWhenHidden(modal);
        dlgtest::Button(modal, "Btn_OK")->click();
        closed = true;
    });
    TBaseMsg::DisplayHint(nullptr, -100, &kText);
    ASSERT_TRUE(closed);
    ExpectOwnerActiveWithFocus();
}

// A control that went away while the box was up is not given the focus.
TEST_F(ModalFocusTest, HiddenControlIsNotGivenTheFocusBack)
{
    dlgtest::WhenModal([this](QWidget *modal) {
        DropActivationWhenHidden(modal);
        m_second->hide();
        dlgtest::Button(modal, "Btn_OK")->click();
    });
    TBaseMsg::DisplayHint(m_first, -100, &kText);
    EXPECT_TRUE(WaitUntilActive(m_owner.get()));
    EXPECT_NE(QApplication::focusWidget(), m_second);
    EXPECT_FALSE(m_second->hasFocus());
}

} // namespace
