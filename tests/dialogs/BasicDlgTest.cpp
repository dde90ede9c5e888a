/*
 * Tests TBasicDialog's life cycle through dialogs built in code rather than from forms. Create
 * loads a dialog by running LoadForm, the loaded hook, SetupWindow and RefreshWindow in that
 * order, and each override records its name in g_trace so the order can be checked. Execute runs
 * the dialog modally, returns the code it closed with, and releases the dialog so that it is
 * deleted later by the event loop. The handle that Create returns frees dialogs that were never
 * released, and it can be moved and handed over. The fixture clears the trace before each test;
 * after each test it drops the hook and runs deferred deletes, so no dialog outlives its test.
 */
#include "dialogs/BasicDlg.h"

#include "DialogTestUtil.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The names of the overrides and hook calls, in the order they ran.
std::vector<std::string> g_trace;

// A dialog built in code the way a form would build it.
class TTestDlg : public TBasicDialog
{
public:
    // Every dialog here passes itself as the base's third argument. v_data is stored in the
    // constructor, before Create loads the dialog, so SetupWindow can already read it.
    explicit TTestDlg(bool readOnly = false, QString data = QString())
        : TBasicDialog(nullptr, readOnly, this), v_data(std::move(data))
    {
    }

    // What ValidateWindow answers; false makes OK leave the dialog open.
    bool v_accept = true;
    // Lets a test tell which ways of closing asked for validation and which did not.
    int v_validateCalls = 0;
    // These three values are captured inside SetupWindow, to prove the constructor's values are
    // already in place when setup runs.
    QString v_dataSeenInSetup;
    bool v_readOnlySeenInSetup = false;
    int v_retCodeSeenInSetup = 0;
    // Both buttons are set in LoadForm; tests find them by object name through dlgtest::Button.
    QPushButton *Btn_OK = nullptr;
    QPushButton *Btn_Cancel = nullptr;

protected:
    void LoadForm() override
    {
        g_trace.push_back("LoadForm");
        setWindowTitle(QStringLiteral("Test dialog"));
        resize(300, 120);
        Btn_OK = new QPushButton(QStringLiteral("&OK"), this);
        Btn_OK->setObjectName(QStringLiteral("Btn_OK"));
        Btn_OK->setGeometry(100, 80, 88, 25);
        Btn_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
        Btn_Cancel->setObjectName(QStringLiteral("Btn_Cancel"));
        Btn_Cancel->setGeometry(200, 80, 88, 25);
        // The buttons are wired to the base's own handlers, so closing by OK or Cancel runs
        // TBasicDialog's code: OK gives 1 after validation, Cancel gives 2.
        connect(Btn_OK, &QPushButton::clicked, this, &TBasicDialog::Btn_OKClick);
        connect(Btn_Cancel, &QPushButton::clicked, this, &TBasicDialog::Btn_CancelClick);
    }
    void SetupWindow() override
    {
        g_trace.push_back("SetupWindow");
        // The values are copied before the base call, so they show the state before the base's
        // setup runs.
        v_dataSeenInSetup = v_data;
        v_readOnlySeenInSetup = v_readOnly;
        v_retCodeSeenInSetup = v_retCode;
        // The base's setup still runs, after this class's own steps.
        TBasicDialog::SetupWindow();
    }
    bool ValidateWindow() override
    {
        ++v_validateCalls;
        return v_accept;
    }
    // It is recorded so the trace shows the refresh coming after setup.
    void RefreshWindow() override { g_trace.push_back("RefreshWindow"); }

private:
    QString v_data;
};

// A frame of ours embedded in a dialog: what lies inside belongs to it.
class TTestFrame : public QWidget
{
    Q_OBJECT
public:
    explicit TTestFrame(QWidget *parent) : QWidget(parent)
    {
        // The lower-case name marks this Cancel as the frame's rather than the dialog's; it must
        // stay visible in a read-only dialog.
        auto *b = new QPushButton(QStringLiteral("&Cancel"), this);
        b->setObjectName(QStringLiteral("btn_cancel"));
    }
};

class TFramedDlg : public TBasicDialog
{
public:
    // Read-only, so the caption gains " (Read-only)".
    TFramedDlg() : TBasicDialog(nullptr, true, this) {}
    TTestFrame *Frm_Bottom = nullptr;

protected:
    void LoadForm() override
    {
        setWindowTitle(QStringLiteral("Framed"));
        Frm_Bottom = new TTestFrame(this);
    }
};

// A dialog with a Qt owner, which frees it when it goes.
class TOwnedDlg : public TBasicDialog
{
public:
    // The owner o frees the dialog when it is deleted; a test deletes it during the modal loop.
    explicit TOwnedDlg(QWidget *o) : TBasicDialog(o, false, this) {}
};

class BasicDlgTest : public ::testing::Test
{
protected:
    void SetUp() override { g_trace.clear(); }
    void TearDown() override
    {
        // Drops any hook a test installed, so later tests load without it.
        TBasicDialog::SetLoadedHook(nullptr);
        dlgtest::FlushDeferredDeletes();
    }
};

TEST_F(BasicDlgTest, CreateRunsEveryOverrideInOrderWithFieldsAlreadyStored)
{
    // The hook gets the loaded widget right after LoadForm, so it already sees the title that
    // LoadForm set.
    TBasicDialog::SetLoadedHook([](QWidget *w) {
        g_trace.push_back("hook:" + w->windowTitle().toStdString());
    });
    auto dlg = TBasicDialog::Create<TTestDlg>(false, QStringLiteral("payload"));
    EXPECT_EQ(g_trace, (std::vector<std::string>{"LoadForm", "hook:Test dialog", "SetupWindow",
                                                 "RefreshWindow"}));
    EXPECT_EQ(dlg->v_dataSeenInSetup, QStringLiteral("payload"));
    // 2 is the cancel code, so before it is run a dialog already reads as cancelled.
    EXPECT_EQ(dlg->v_retCodeSeenInSetup, 2);
    EXPECT_EQ(dlg->RetCode(), 2);
    EXPECT_TRUE(dlg->IsLoaded());
    // IsLoaded is already true, so Load adds nothing to the trace.
    dlg->Load(); // a second load does nothing
    EXPECT_EQ(g_trace.size(), 4u);
    dlg.reset();
}

TEST_F(BasicDlgTest, WithoutHookSetupStillRuns)
{
    auto dlg = TBasicDialog::Create<TTestDlg>();
    EXPECT_EQ(g_trace, (std::vector<std::string>{"LoadForm", "SetupWindow", "RefreshWindow"}));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Test dialog"));
    dlg.reset();
}

// One way of closing. accept is what ValidateWindow answers, expected is Execute's result, and
// validateCalls is how many validations the close made.
struct CloseCase {
    const char *name;
    std::function<void(QWidget *)> action;
    bool accept;
    int expected;
    int validateCalls;
};

TEST_F(BasicDlgTest, ExecuteReturnsTheCodeOfHowTheDialogWasClosed)
{
    // Only OK validates. Cancel, Escape and the close box give 2 without validating, and explicit
    // codes such as 5 via DoCloseWindow or 4 via done() pass through even when validation would
    // refuse.
    const std::vector<CloseCase> cases = {
        {"ok accepted", [](QWidget *w) { dlgtest::Button(w, "Btn_OK")->click(); }, true, 1, 1},
        {"cancel", [](QWidget *w) { dlgtest::Button(w, "Btn_Cancel")->click(); }, true, 2, 0},
        {"escape", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); }, true, 2, 0},
        {"close box", [](QWidget *w) { w->close(); }, true, 2, 0},
        {"code 5 skips validation",
         [](QWidget *w) { static_cast<TBasicDialog *>(w)->DoCloseWindow(5); }, false, 5, 0},
        {"code 7", [](QWidget *w) { static_cast<TBasicDialog *>(w)->DoCloseWindow(7); }, true, 7, 0},
        {"qt done", [](QWidget *w) { static_cast<QDialog *>(w)->done(4); }, false, 4, 0},
    };
    for (const CloseCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = TBasicDialog::Create<TTestDlg>();
        dlg->v_accept = c.accept;
        // The count is read inside the modal callback because Execute releases the dialog; calls
        // is captured by value for that read.
        int *calls = &dlg->v_validateCalls;
        int seenCalls = -1;
        QPointer<TTestDlg> guard(dlg.get());
        dlgtest::WhenModal([&, calls](QWidget *w) {
            c.action(w);
            seenCalls = *calls;
        });
        EXPECT_EQ(dlg->Execute(), c.expected);
        EXPECT_EQ(seenCalls, c.validateCalls);
        // Execute released the dialog: it goes when the loop next runs.
        dlgtest::FlushDeferredDeletes();
        // The guard going null shows the release really deleted the dialog.
        EXPECT_TRUE(guard.isNull());
    }
}

TEST_F(BasicDlgTest, RefusedOkKeepsTheDialogOpen)
{
    auto dlg = TBasicDialog::Create<TTestDlg>();
    dlg->v_accept = false;
    bool stillOpen = false;
    int callsAfterOk = 0;
    dlgtest::WhenModal([&](QWidget *w) {
        auto *d = static_cast<TTestDlg *>(w);
        dlgtest::Button(w, "Btn_OK")->click();
        // After a refused OK the dialog is still shown and still the modal widget, and its code
        // stays 2.
        stillOpen = w->isVisible() && QApplication::activeModalWidget() == w;
        callsAfterOk = d->v_validateCalls;
        EXPECT_EQ(d->RetCode(), 2);
        // Now validation accepts, so the second OK ends the loop with 1.
        d->v_accept = true;
        dlgtest::Button(w, "Btn_OK")->click();
    });
    EXPECT_EQ(dlg->Execute(), 1);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(callsAfterOk, 1);
}

TEST_F(BasicDlgTest, AcceptFromQtRoutesThroughValidation)
{
    auto dlg = TBasicDialog::Create<TTestDlg>();
    dlg->v_accept = false;
    dlgtest::WhenModal([](QWidget *w) {
        // QDialog::accept from Qt goes through ValidateWindow too, so a refusal here keeps the
        // dialog open.
        static_cast<QDialog *>(w)->accept(); // refused: stays open
        EXPECT_TRUE(w->isVisible());
        dlgtest::Button(w, "Btn_Cancel")->click();
    });
    EXPECT_EQ(dlg->Execute(), 2);
}

TEST_F(BasicDlgTest, ReadOnlyDialogMarksCaptionAndHidesItsOwnCancel)
{
    auto dlg = TBasicDialog::Create<TTestDlg>(true);
    EXPECT_TRUE(dlg->v_readOnlySeenInSetup);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Test dialog (Read-only)"));
    EXPECT_TRUE(dlg->Btn_Cancel->isHidden());
    EXPECT_FALSE(dlg->Btn_OK->isHidden());
    dlg.reset();

    auto rw = TBasicDialog::Create<TTestDlg>(false);
    EXPECT_EQ(rw->windowTitle(), QStringLiteral("Test dialog"));
    EXPECT_FALSE(rw->Btn_Cancel->isHidden());
    rw.reset();
}

TEST_F(BasicDlgTest, CancelInsideAFrameIsNotTheDialogsOwn)
{
    auto dlg = TBasicDialog::Create<TFramedDlg>();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Framed (Read-only)"));
    // In a read-only dialog only the dialog's own Cancel is hidden; a Cancel inside a frame stays
    // visible.
    auto *frameCancel = dlg->Frm_Bottom->findChild<QPushButton *>(QStringLiteral("btn_cancel"));
    ASSERT_NE(frameCancel, nullptr);
    EXPECT_FALSE(frameCancel->isHidden());
    dlg.reset();
}

TEST_F(BasicDlgTest, FormComesUpAtALargerStoredMinimumAndKeepsIt)
{
    class TMinDlg : public TBasicDialog
    {
    public:
        TMinDlg() : TBasicDialog(nullptr, false, this) {}

    protected:
        void LoadForm() override
        {
            // The minimum set here is larger than this size, so Qt grows the widget to 400 by 150
            // at once.
            resize(300, 100);
            setMinimumSize(400, 150);
        }
    };
    // Qt grows a widget to a larger minimum as soon as it is set, so the form
    // comes up at its minimum; loading must keep that minimum as it is.
    auto dlg = TBasicDialog::Create<TMinDlg>();
    EXPECT_EQ(dlg->size(), QSize(400, 150));
    EXPECT_EQ(dlg->minimumSize(), QSize(400, 150));
    dlg.reset();
}

TEST_F(BasicDlgTest, ExecuteLoadsADialogThatWasOnlyConstructed)
{
    // Made with new rather than Create, so it is unloaded until Execute loads it.
    auto *dlg = new TTestDlg();
    EXPECT_FALSE(dlg->IsLoaded());
    dlgtest::ClickWhenModal("Btn_OK");
    EXPECT_EQ(dlg->Execute(), 1);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), "SetupWindow"), g_trace.end());
}

TEST_F(BasicDlgTest, OwnerDestroyedWhileModalCountsAsCancel)
{
    auto *owner = new QWidget;
    auto dlg = TBasicDialog::Create<TOwnedDlg>(owner);
    QPointer<TOwnedDlg> guard(dlg.get());
    // The owner is deleted while the modal loop runs, taking the dialog with it; Execute then
    // returns the cancel code.
    dlgtest::WhenModal([owner](QWidget *) { delete owner; });
    EXPECT_EQ(dlg->Execute(), 2);
    EXPECT_TRUE(guard.isNull());
}

// ---------------------------------------------------------------------------
// the handle Create gives

TEST_F(BasicDlgTest, HandleFreesWhatWasNotRunAndLeavesReleasedDialogsToTheDeferredRelease)
{
    struct Case
    {
        const char *name;
        std::function<void(TTestDlg *)> use;
        // True if the dialog has been released, so the handle leaves it for the deferred delete
        // instead of freeing it.
        bool aliveAfterHandle; // until the deferred release runs
    };
    const Case cases[] = {
        {"never run", [](TTestDlg *) {}, false},
        {"run",
         [](TTestDlg *d) {
             dlgtest::ClickWhenModal("Btn_OK");
             EXPECT_EQ(d->Execute(), 1);
         },
         true},
        {"released", [](TTestDlg *d) { d->Release(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TTestDlg> guard;
        {
            auto dlg = TBasicDialog::Create<TTestDlg>();
            guard = dlg.get();
            c.use(dlg.get());
            // Running a dialog releases it just as Release does.
            EXPECT_EQ(dlg->IsReleased(), c.aliveAfterHandle);
        }
        // A dialog that was never released is gone as soon as the handle goes; a released one
        // lives until the deferred deletes run.
        EXPECT_EQ(!guard.isNull(), c.aliveAfterHandle);
        dlgtest::FlushDeferredDeletes();
        EXPECT_TRUE(guard.isNull());
    }
}

TEST_F(BasicDlgTest, HandleLetsADialogItsOwnerFreedAlone)
{
    auto *owner = new QWidget;
    auto dlg = TBasicDialog::Create<TOwnedDlg>(owner);
    ASSERT_TRUE(dlg);
    // The handle follows the dialog's destruction, so it reads as empty afterwards.
    delete owner; // takes the dialog with it
    EXPECT_FALSE(dlg);
    EXPECT_EQ(dlg.get(), nullptr);
    dlg.reset(); // nothing left to free
}

TEST_F(BasicDlgTest, HandleMovesAndHandsOver)
{
    auto dlg = TBasicDialog::Create<TTestDlg>();
    QPointer<TTestDlg> guard(dlg.get());
    // A handle of a derived dialog can move into one of the base type; the source becomes empty.
    TOwnedDialog<TBasicDialog> base(std::move(dlg));
    EXPECT_FALSE(dlg);
    EXPECT_EQ(base.get(), guard.data());

    TOwnedDialog<TBasicDialog> other;
    other = std::move(base);
    EXPECT_FALSE(base);
    EXPECT_EQ(other.get(), guard.data());

    // release gives up ownership without freeing, so resetting the emptied handle leaves the
    // dialog alive under taken.
    std::unique_ptr<TBasicDialog> taken(other.release());
    EXPECT_FALSE(other);
    other.reset(); // released nothing: the dialog is taken's now
    EXPECT_FALSE(guard.isNull());
    taken.reset();
    EXPECT_TRUE(guard.isNull());

    // Assigning over a handle frees the dialog it held.
    auto first = TBasicDialog::Create<TTestDlg>();
    QPointer<TTestDlg> firstGuard(first.get());
    // The old dialog, never run, is freed by the assignment.
    first = TBasicDialog::Create<TTestDlg>();
    EXPECT_TRUE(firstGuard.isNull());
    EXPECT_TRUE(first);
}

TEST_F(BasicDlgTest, DialogWhoseLoadingThrowsIsFreed)
{
    // Static because a local class cannot capture; the destructor sets it.
    static bool freed = false;
    class TFailingDlg : public TBasicDialog
    {
    public:
        TFailingDlg() : TBasicDialog(nullptr, false, this) {}
        ~TFailingDlg() override { freed = true; }

    protected:
        void LoadForm() override { throw std::runtime_error("no form"); }
    };
    freed = false;
    // When LoadForm throws, Create frees the half-built dialog and passes the exception on.
    EXPECT_THROW(TBasicDialog::Create<TFailingDlg>(), std::runtime_error);
    EXPECT_TRUE(freed);
}

} // namespace

#include "BasicDlgTest.moc"
