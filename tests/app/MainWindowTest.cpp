// The main window driven offscreen as a user would: key and mouse events on
// the real controls, the registry store in a temporary folder.

#include "air/Air.h"
#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/Frame_UnitTextScroll.h"
#include "app/StartupTestUtil.h"
#include "app/WindowTestFixture.h"
#include "chart/RedizazGraph.h"
#include "common/DesktopOpenerStandIn.h"
#include "common/ModalWatcher.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "platform/RadioGroup.h"
#include "platform/Registry.h"

#include "common/UserInput.h"
#include "common/WindowActivation.h"

#include "ui_Diagram.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QKeySequence>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/resource.h>

namespace {

using uitest::ClickEnabledButton;
using uitest::EnterValue;

class MainWindowTest : public windowtest::Fixture<>
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (HasFatalFailure())
            return;
        NewProcess();
    }

    void TearDown() override
    {
        m_boxes.reset();
        Fixture::TearDown();
    }

    // After message 9: the point's second field (point 1's unless another
    // is given) has the focus, with the whole refused text selected.
    QLineEdit *ExpectRefusedTextSelected(const QString &text, TFrm_UnitTextScroll *frame = nullptr)
    {
        QLineEdit *edit = (frame ? frame : F().Frm_Point1Select2)->Txt_Value();
        EXPECT_EQ(m_window->focusWidget(), edit);
        EXPECT_EQ(edit->text(), text);
        EXPECT_EQ(edit->selectedText(), edit->text());
        return edit;
    }

    // Types text and Enter as the platform delivers keys: to the window's
    // focused control.
    void TypeIntoWindow(const char *text)
    {
        QWindow *win = m_window->windowHandle();
        for (const char *c = text; *c; ++c)
            QTest::keyClick(win, *c);
        QTest::keyClick(win, Qt::Key_Return);
        QApplication::processEvents();
    }

    // Ends one case of a table of refusals: message 9 was the only box, and
    // the next case starts a window of its own.
    void EndRefusalCase()
    {
        EXPECT_EQ(m_boxTexts.size(), 1);
        m_boxes.reset();
        m_boxTexts.clear();
        m_window.reset();
    }

    // What a fresh start of the program finds: a new unit table and chart
    // settings at their defaults, not loaded yet.
    static void NewProcess()
    {
        TU_Form::CleanupUnits();
        TU_Form::InitializeUnits();
        TAirPropDiagram::RestoreRegistryDefaults();
    }

    // A later start of the installed program: no first-start dialogs.
    TDlgDiagram &Start()
    {
        ShowLaterStart();
        QApplication::setActiveWindow(m_window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        QApplication::processEvents();
        return *m_window;
    }

    // Closes the window as the user does, with "Exit" (runs the store on closing).
    void CloseWindow()
    {
        QWidget *exit = F().Ctl_Toolbar->widgetForAction(F().ACF_Exit);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->objectName(), QStringLiteral("TB_Exit"));
        QTest::mouseClick(exit, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_FALSE(m_window->isVisible());
        m_window.reset();
    }

    Ui::TDlgDiagram &F() { return *m_window->Form(); }
    TAirPropDiagram &Chart() { return *m_window->Diagram(); }

    // Pixel of a state on the redizazmetric chart (x = T + 40, y = 0.0451 - W).
    QPoint RedizazPixel(double T, double W) { return {Chart().MapX(T + 40.0), Chart().MapY(0.0451 - W)}; }
    // Pixel of a state on the Mollier diagram (x = W, y = 60 - T).
    QPoint MollierPixel(double T, double W) { return {Chart().MapX(W), Chart().MapY(60.0 - T)}; }

    void ClickChart(QPoint p)
    {
        // Make sure the layout (and so the mapping) is that of the last drawing.
        QApplication::processEvents();
        QTest::mouseClick(F().PB_Diagram, Qt::LeftButton, Qt::NoModifier, p);
        QApplication::processEvents();
    }

    // The name of the point the chart reports at a state's pixel (clicking
    // there), or "" when it reports no point.
    QString PointAt(double T, double W)
    {
        ClickChart(RedizazPixel(T, W));
        return m_window->RedizazPoint();
    }

    QString Title() { return F().Box_PointData->title(); }

    // Chooses units and the chart type in the preferences dialog and
    // confirms it; units by caption, one per dimension group.
    void ChoosePreferences(const QMap<QString, QString> &unitsByGroup, bool mollier)
    {
        bool done = false;
        ModalWatcher watcher(ModalWatch::WhileOpen, [&](QWidget *modal) {
            if (done || modal->objectName() != QStringLiteral("TFrm_Preferences"))
                return;
            done = true;
            for (auto it = unitsByGroup.begin(); it != unitsByGroup.end(); ++it) {
                auto *group = modal->findChild<QGroupBox *>(it.key());
                ASSERT_NE(group, nullptr) << it.key().toStdString();
                bool found = false;
                for (QRadioButton *rb : platform::RadioGroupItems(group)) {
                    if (rb->text() == it.value()) {
                        QTest::mouseClick(rb, Qt::LeftButton, Qt::NoModifier, QPoint(5, rb->height() / 2));
                        found = true;
                    }
                }
                EXPECT_TRUE(found) << it.value().toStdString();
            }
            auto *pages = modal->findChild<QTabWidget *>(QStringLiteral("Pg_Preferences"));
            ASSERT_NE(pages, nullptr);
            pages->setCurrentWidget(modal->findChild<QWidget *>(QStringLiteral("Tab_Diagrams")));
            auto *rb = modal->findChild<QRadioButton *>(mollier ? QStringLiteral("RB_Mollier")
                                                                : QStringLiteral("RB_Redizaz"));
            ASSERT_NE(rb, nullptr);
            QTest::mouseClick(rb, Qt::LeftButton, Qt::NoModifier, QPoint(5, rb->height() / 2));
            EXPECT_TRUE(rb->isChecked());
            auto *ok = modal->findChild<QPushButton *>(QStringLiteral("Btn_OK"));
            ASSERT_NE(ok, nullptr);
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QWidget *button = F().Ctl_Toolbar->widgetForAction(F().ACF_Preferences);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName(), QStringLiteral("TB_Preferences"));
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(done);
    }

    // The entry column stands at the bottom right, each box on top of the next.
    void ExpectMollierLayout()
    {
        const QWidget *client = F().Pnl_Client;
        const QRect data = F().Box_PointData->geometry();
        // Two text lines of a 10 point font plus 10 pixels below the read-out.
        EXPECT_EQ(data.right() + 1, client->width() - 2);
        EXPECT_EQ(data.bottom() + 1, client->height() - 2 * 10 - 10);
        QWidget *column[] = {F().Box_Altitude, F().Box_SpecPoint1, F().Box_SpecPoint2, F().Pnl_Commands,
                             F().Box_PointData};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(column[i]->x(), data.x());
            EXPECT_EQ(column[i]->geometry().bottom() + 1, column[i + 1]->y());
        }
        EXPECT_EQ(F().Img_Logo->geometry().right() + 1, data.x());
        EXPECT_EQ(F().Img_Logo->geometry().bottom(), data.bottom());
    }

    // Picks a point's second value with the keyboard, as the user does.
    void PickSecondValue(QComboBox *selector, int index)
    {
        selector->setFocus();
        QTest::keyClick(selector, index == 1 ? Qt::Key_Down : Qt::Key_Up);
        QApplication::processEvents();
        ASSERT_EQ(selector->currentIndex(), index);
    }

    // From now on message boxes are answered with OK and their texts kept;
    // without a window manager, no window is active once a box has gone.
    void AnswerMessageBoxes(bool windowManager = true)
    {
        m_boxes = std::make_unique<ModalWatcher>([this, windowManager](QWidget *modal) {
            if (auto *box = qobject_cast<TBaseMsg *>(modal)) {
                if (!windowManager)
                    wintest::DropActivationWhenHidden(box);
                m_boxTexts << TBaseMsg::GetUnicodeString(box->MsgNr(), nullptr);
                box->findChild<QPushButton *>(QStringLiteral("Btn_OK"))->click();
            }
        });
    }

    // A point's entry in SI units: dry bulb, and relative humidity (mode 0)
    // or wet bulb (mode 1).
    struct Entry
    {
        double T;
        int mode;
        double X;
    };
    static void StateOf(const TAir &air, const Entry &e, double &T, double &W)
    {
        T = e.T;
        W = air.AbsoluteHumidity(e.mode == 1 ? air.ConvertDBWB2RH(e.T, e.X) : e.X, e.T);
    }
    // The adiabatic mixture of two states and their airflows (l/s).
    static void MixOf(const TAir &air, double T1, double W1, double flow1, double T2, double W2, double flow2,
                      double &T, double &W)
    {
        double m = flow2 * 3.6;
        T = T2;
        W = W2;
        air.AdiabaticMixAH(m, T, W, flow1 * 3.6, T1, W1);
    }

    // What the chart holds for a point, read as the user reads it: a click on
    // the state's pixel hits the point, and the read-out then shows the state
    // the chart keeps for it.
    void ExpectPointHolds(const char *name, double T, double W)
    {
        SCOPED_TRACE(name);
        const QString n = QString::fromLatin1(name);
        EXPECT_EQ(PointAt(T, W), n);
        EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (") + n + QLatin1Char(')'));
        EXPECT_EQ(F().Txt_DryBulb->text(), TDlgDiagram::FmtTemperature(T));
        EXPECT_EQ(F().Txt_AH->text(), TDlgDiagram::FmtAbsHumidity(W));
        EXPECT_EQ(F().Txt_RH->text(),
                  TBaseMsg::Number2FmtStr(m_window->Air()->RelativeHumidity(W, T), 1, 1) + QStringLiteral("%"));
    }

    // What gives the window its activation back once a message box has
    // closed.
    enum class AfterTheBox {
        WindowManager, // a window manager
        Program,       // none: the program's own request (no window manager)
        Nothing,       // none: no window manager, and the request is refused
    };

    // In the started window: both points set (25 C / 50 % and 15 C / 50 %)
    // and mixed, point 1 switched to the wet bulb, then text typed into one
    // of its fields (by default a wet bulb of 5 C) that message 9 refuses.
    // Gives the entry point 1 was last accepted with: 50 %, which the switch
    // shows as a wet bulb. The window is then active again, or left inactive.
    Entry MixThenRefusePoint1(TFrm_UnitTextScroll *frame = nullptr, const QString &text = QStringLiteral("5"),
                              AfterTheBox after = AfterTheBox::WindowManager)
    {
        ClickEnabledButton(F().Btn_Point1Set);
        ClickEnabledButton(F().Btn_Point2Set);
        ClickEnabledButton(F().Btn_MixAir);
        PickSecondValue(F().Txt_Point1Select2, 1);
        const Entry accepted{25.0, 0, 50.0};
        EXPECT_NEAR(F().Frm_Point1Select2->GetVal(), 17.8, 0.05);
        EXPECT_NEAR(F().Frm_Point1DBT->GetVal(), 25.0, 1e-9);
        AnswerMessageBoxes(after == AfterTheBox::WindowManager);
        std::optional<wintest::RefusedActivation> refused;
        if (after == AfterTheBox::Nothing)
            refused.emplace(m_window.get());
        EnterValue(frame ? frame : F().Frm_Point1Select2, text);
        EXPECT_EQ(m_boxTexts, QStringList{QStringLiteral("Value is out of range. No valid solution possible")});
        ActivateAfterTheBox(after);
        if (refused) {
            EXPECT_EQ(refused->Refused(), 1); // the program did ask
        }
        return accepted;
    }

    // Once a message box has closed, the window is active again, or left
    // inactive: settle which before the next keys.
    void ActivateAfterTheBox(AfterTheBox after)
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }));
        if (after == AfterTheBox::WindowManager)
            QApplication::setActiveWindow(m_window.get());
        if (after != AfterTheBox::Nothing) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        }
        QApplication::processEvents();
    }

    // The states of the three points when point 1 holds Entry p1, point 2 its
    // start values, at an altitude and the airflows given.
    struct States
    {
        double T[3], W[3];
    };
    static States StatesOf(const Entry &p1, double altitude, double flow1 = 110.0, double flow2 = 110.0)
    {
        const TAir air(altitude);
        States s;
        StateOf(air, p1, s.T[0], s.W[0]);
        StateOf(air, {15.0, 0, 50.0}, s.T[1], s.W[1]);
        MixOf(air, s.T[0], s.W[0], flow1, s.T[1], s.W[1], flow2, s.T[2], s.W[2]);
        return s;
    }
    void ExpectChartHolds(const States &s)
    {
        ExpectPointHolds("P1", s.T[0], s.W[0]);
        ExpectPointHolds("P2", s.T[1], s.W[1]);
        ExpectPointHolds("P3", s.T[2], s.W[2]);
    }

    std::unique_ptr<ModalWatcher> m_boxes;
    QStringList m_boxTexts;
};

// Each point keeps the id the chart knows it by, the name the read-out and
// the report show, and its link: the mixing line from P2 to P1.
TEST(MainPointTest, ChartIdsNamesAndLinks)
{
    const struct
    {
        TMainPoint point;
        std::int32_t id;
        const char *name;
        std::int32_t link;
    } cases[] = {{TMainPoint::P1, 1, "P1", kNoPoint},
                 {TMainPoint::P2, 2, "P2", 1},
                 {TMainPoint::P3, 3, "P3", kNoPoint},
                 {TMainPoint::UP, 4, "UP", kNoPoint}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChartId(c.point), c.id);
        EXPECT_EQ(MainPointName(c.point), QString::fromLatin1(c.name));
        EXPECT_EQ(MainPointDef(c.point).v_LinkId, c.link);
        EXPECT_NE(ChartId(c.point), kNoPoint);
    }
}

// Only the two entered points have a state of their own to ask for: the
// mixture and the user point are refused, not answered for point 2.
TEST_F(MainWindowTest, OnlyEnteredPointsCanBeAskedWhetherTheyAreSet)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point2Set);
    EXPECT_FALSE(w.PointIsSet(TMainPoint::P1));
    EXPECT_TRUE(w.PointIsSet(TMainPoint::P2));
    double T, RH, W;
    for (TMainPoint other : {TMainPoint::P3, TMainPoint::UP}) {
        SCOPED_TRACE(MainPointName(other).toStdString());
        EXPECT_THROW(w.PointIsSet(other), std::invalid_argument);
        EXPECT_THROW(w.GetPointSpec(other, T, RH, W), std::invalid_argument);
        EXPECT_THROW(w.GetAcceptedSpec(other, T, RH, W), std::invalid_argument);
    }
}

TEST_F(MainWindowTest, StartsWithTheDefaultEntriesAndNoPoints)
{
    TDlgDiagram &w = Start();
    ASSERT_TRUE(w.IsSetUp());
    ASSERT_NE(w.Diagram(), nullptr);
    EXPECT_NE(dynamic_cast<TRedizazDiagram *>(w.Diagram()), nullptr);

    struct Case {
        TFrm_UnitTextScroll *frame;
        const char *text;
        double value;
        const char *unit;
    } cases[] = {
        {F().Frm_Point1DBT, "25.0", 25.0, "°C"},       {F().Frm_Point1Select2, "50", 50.0, "%"},
        {F().Frm_Point1Airflow, "110", 110.0, "l/s"}, {F().Frm_Point2DBT, "15.0", 15.0, "°C"},
        {F().Frm_Point2Select2, "50", 50.0, "%"},      {F().Frm_Point2Airflow, "110", 110.0, "l/s"},
        {F().Frm_Altitude, "0", 0.0, "m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame->objectName().toStdString());
        EXPECT_EQ(c.frame->Txt_Value()->text(), QString::fromLatin1(c.text));
        EXPECT_NEAR(c.frame->GetVal(), c.value, 1e-9);
        EXPECT_EQ(c.frame->Lbl_Dimension()->text(), QString::fromUtf8(c.unit));
    }
    EXPECT_EQ(F().Txt_Point1Select2->currentText(), QStringLiteral("Relative Humidity"));
    EXPECT_TRUE(F().Btn_Point1Set->isEnabled());
    EXPECT_TRUE(F().Btn_Point2Set->isEnabled());
    EXPECT_FALSE(F().Btn_Point1Clear->isEnabled());
    EXPECT_FALSE(F().Btn_Point2Clear->isEnabled());
    EXPECT_FALSE(F().Btn_MixAir->isEnabled());
    EXPECT_TRUE(F().RB_PointSelect->isChecked());
    EXPECT_TRUE(F().ACF_Report->isEnabled());
    EXPECT_TRUE(F().ACH_About->isEnabled());
    EXPECT_TRUE(F().ACF_Preferences->isEnabled());
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point"));
    EXPECT_TRUE(F().Txt_DryBulb->text().isEmpty());
    EXPECT_EQ(w.DeltaEnthalpy(), 0.0);

    // Client area and column.
    EXPECT_EQ(w.size(), QSize(900, 666));
    EXPECT_EQ(F().Box_Altitude->pos(), QPoint(2, 2));
    EXPECT_EQ(F().Img_Logo->geometry(), QRect(415, 2, 81, 89));
    EXPECT_EQ(F().Box_PointData->geometry().top(), 2 + 48 + 92 + 92 + 33);
    EXPECT_EQ(F().PB_Diagram->geometry(), F().Pnl_Client->rect());
    EXPECT_FALSE(F().Img_Logo->pixmap().isNull());

    // Nothing on the chart: where point 1 would lie the chart reports no point.
    double T, RH, W;
    w.GetPointSpec(TMainPoint::P1, T, RH, W);
    EXPECT_EQ(PointAt(T, W), QString());
}

// A start that shows no dialog first (the reminder turned off, or any
// parameter) leaves nobody to give the window the input focus where there is
// no window manager: the window asks for it itself, with the focus on the
// first control of its tab order, so that typed keys arrive at once.
TEST_F(MainWindowTest, StartWithoutADialogTakesTheKeyboard)
{
    m_later = std::make_unique<startuptest::LaterStart>();
    m_window = std::make_unique<TDlgDiagram>();
    m_window->winId();
    std::optional<wintest::RefusedActivation> refused(m_window.get());
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QApplication::processEvents();
    ASSERT_TRUE(m_window->IsSetUp());
    EXPECT_GE(refused->Refused(), 1); // it did ask
    EXPECT_EQ(m_window->focusWidget(), F().Frm_Altitude->Txt_Value());
    refused.reset();

    // Granted, the keys reach that box.
    QApplication::setActiveWindow(m_window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window->windowHandle(), Qt::Key_End);
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Backspace);
    TypeIntoWindow("12");
    EXPECT_EQ(F().Frm_Altitude->Txt_Value()->text(), QStringLiteral("12"));
}

TEST_F(MainWindowTest, ToolButtonsShowTheActionsCaptionsAsTheyStand)
{
    Start();
    const struct {
        QAction *action;
        const char *button;
        const char *caption;
    } cases[] = {{F().ACF_Report, "TB_Report", "Report..."},
                 {F().ACF_Preferences, "TB_Preferences", "Preferences"},
                 {F().ACF_Exit, "TB_Exit", "Exit"},
                 {F().ACH_About, "TB_About", "About"}};
    for (const auto &c : cases) {
        auto *button = qobject_cast<QToolButton *>(F().Ctl_Toolbar->widgetForAction(c.action));
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_EQ(button->objectName(), QString::fromLatin1(c.button));
        EXPECT_EQ(c.action->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(button->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }
}

TEST_F(MainWindowTest, SetClearAndMixAirEnabling)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    EXPECT_FALSE(F().Btn_Point1Set->isEnabled());
    EXPECT_TRUE(F().Btn_Point1Clear->isEnabled());
    EXPECT_FALSE(F().Btn_MixAir->isEnabled());

    ClickEnabledButton(F().Btn_Point2Set);
    EXPECT_TRUE(F().Btn_MixAir->isEnabled());

    ClickEnabledButton(F().Btn_MixAir);
    EXPECT_FALSE(F().Btn_MixAir->isEnabled());
    EXPECT_TRUE(w.MixComputed());
    double TM, WM;
    w.ComputeMixPoint(TM, WM);
    EXPECT_EQ(PointAt(TM, WM), QStringLiteral("P3"));

    ClickEnabledButton(F().Btn_Point1Clear);
    EXPECT_TRUE(F().Btn_Point1Set->isEnabled());
    EXPECT_FALSE(F().Btn_Point1Clear->isEnabled());
    EXPECT_FALSE(F().Btn_MixAir->isEnabled());
    EXPECT_FALSE(w.MixComputed());

    // Setting point 1 again enables mixing but does not bring P3 back.
    ClickEnabledButton(F().Btn_Point1Set);
    EXPECT_TRUE(F().Btn_MixAir->isEnabled());
    double T1, RH1, W1;
    w.GetPointSpec(TMainPoint::P1, T1, RH1, W1);
    EXPECT_EQ(PointAt(T1, W1), QStringLiteral("P1"));
    EXPECT_NE(PointAt(TM, WM), QStringLiteral("P3"));

    // Clearing point 2 removes P2 from the chart.
    double T2, RH2, W2;
    w.GetPointSpec(TMainPoint::P2, T2, RH2, W2);
    EXPECT_EQ(PointAt(T2, W2), QStringLiteral("P2"));
    ClickEnabledButton(F().Btn_Point2Clear);
    EXPECT_NE(PointAt(T2, W2), QStringLiteral("P2"));
}

TEST_F(MainWindowTest, MixtureLiesNearerTheLargerAirflowAndFollowsAirflowChanges)
{
    TDlgDiagram &w = Start();
    EnterValue(F().Frm_Point1Airflow, QStringLiteral("300"));
    EXPECT_EQ(F().Frm_Point1Airflow->GetVal(), 300.0);
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);

    double T1, RH1, W1, T2, RH2, W2;
    w.GetPointSpec(TMainPoint::P1, T1, RH1, W1);
    w.GetPointSpec(TMainPoint::P2, T2, RH2, W2);
    double T, W;
    w.ComputeMixPoint(T, W);
    // Between the two states, nearer point 1 (300 l/s against 110 l/s).
    EXPECT_GT(T, 20.0);
    EXPECT_LT(T, 25.0);
    EXPECT_GT(W, W2);
    EXPECT_LT(W, W1);
    EXPECT_GT(W - W2, W1 - W);
    EXPECT_EQ(PointAt(T, W), QStringLiteral("P3"));
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (P3)"));
    const QString before = F().Txt_DryBulb->text();

    // More air at point 2 pulls the mixture over to it; the read-out of P3 follows.
    EnterValue(F().Frm_Point2Airflow, QStringLiteral("900"));
    double Tn, Wn;
    w.ComputeMixPoint(Tn, Wn);
    EXPECT_GT(Tn, 15.0);
    EXPECT_LT(Tn, 20.0);
    EXPECT_NE(F().Txt_DryBulb->text(), before);
    EXPECT_EQ(F().Txt_DryBulb->text(), TDlgDiagram::FmtTemperature(Tn));
    EXPECT_EQ(PointAt(Tn, Wn), QStringLiteral("P3"));
    EXPECT_NE(PointAt(T, W), QStringLiteral("P3"));
}

// Cold outdoor air mixed with room air (the steps of a user): the mixture
// keeps the water and the energy of its streams, weighted by their dry-air
// mass, and so lies on the straight mixing line in the fog region; its
// read-out shows that state. The expected state comes from the relations of
// the ASHRAE Handbook of Fundamentals (2017, chapter 1), apart from the
// window's calculator.
TEST_F(MainWindowTest, MixtureBeyondSaturationKeepsTheWaterAndEnergyOfItsStreams)
{
    TDlgDiagram &w = Start();
    EnterValue(F().Frm_Point1DBT, QStringLiteral("-15"));
    EnterValue(F().Frm_Point1Select2, QStringLiteral("80"));
    EnterValue(F().Frm_Point2DBT, QStringLiteral("22"));
    EnterValue(F().Frm_Point2Select2, QStringLiteral("60"));
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);

    const double p = 101.325; // kPa, altitude 0
    auto pws = [](double t) { // kPa, over ice below 0 C
        const double T = t + 273.15;
        return std::exp(t < 0 ? -5674.5359 / T + 6.3925247 - 9.677843e-3 * T + 6.2215701e-7 * T * T
                                    + 2.0747825e-9 * T * T * T - 9.484024e-13 * T * T * T * T + 4.1635019 * std::log(T)
                              : -5800.2206 / T + 1.3914993 - 4.8640239e-2 * T + 4.1764768e-5 * T * T
                                    - 1.4452093e-8 * T * T * T + 6.5459673 * std::log(T))
               / 1000.0;
    };
    struct Stream
    {
        double t, W, h, m;
    };
    auto stream = [&](double t, double rh) {
        const double pw = rh / 100.0 * pws(t);
        const double W = 0.621945 * pw / (p - pw);
        const double v = 0.287042 * (t + 273.15) * (1.0 + 1.607858 * W) / p;
        return Stream{t, W, 1.006 * t + W * (2501.0 + 1.86 * t), 0.110 / v};
    };
    const Stream s1 = stream(-15.0, 80.0), s2 = stream(22.0, 60.0);
    const double W = (s1.m * s1.W + s2.m * s2.W) / (s1.m + s2.m);
    const double h = (s1.m * s1.h + s2.m * s2.h) / (s1.m + s2.m);
    const double T = (h - 2501.0 * W) / (1.006 + 1.86 * W);
    const double pw = W * p / (0.621945 + W);
    ASSERT_GT(pw, pws(T)); // fog

    double TM, WM;
    w.ComputeMixPoint(TM, WM);
    EXPECT_NEAR(WM, W, 0.001e-3);
    EXPECT_NEAR(TM, T, 0.005);
    EXPECT_NEAR(w.Air()->Enthalpy(WM, TM), h, 0.005);
    // On the straight line from P1 to P2, in enthalpy and humidity ratio.
    EXPECT_NEAR((WM - s1.W) / (s2.W - s1.W), (w.Air()->Enthalpy(WM, TM) - s1.h) / (s2.h - s1.h), 1e-3);

    ASSERT_EQ(PointAt(TM, WM), QStringLiteral("P3"));
    // Fog: saturated air at the fog's temperature.
    EXPECT_EQ(F().Txt_DryBulb->text(), TDlgDiagram::FmtTemperature(w.Air()->FogTemp(w.Air()->Enthalpy(WM, TM), WM)));
    EXPECT_EQ(F().Txt_AH->text(), TDlgDiagram::FmtAbsHumidity(W));
    EXPECT_EQ(F().Txt_e->text(), TDlgDiagram::FmtEnthalpy(h));
    EXPECT_EQ(F().Txt_RH->text(), TBaseMsg::Number2FmtStr(100.0, 1, 1) + QStringLiteral("%"));
}

// Warm humid air mixed with cold air, far into the fog region: clicked, the
// mixture reads out as fog, air saturated at 21.7 C carrying the water above
// saturation as liquid; its dew point no longer stands above its dry bulb.
TEST_F(MainWindowTest, MixtureInTheFogRegionReadsOutAsSaturatedAirAtTheFogsTemperature)
{
    TDlgDiagram &w = Start();
    uitest::SetAndMixPoints(F(), {QStringLiteral("40"), QStringLiteral("90"), QStringLiteral("1000")},
                            {QStringLiteral("-10"), QStringLiteral("90"), QStringLiteral("1000")});

    double T, W;
    w.ComputeMixPoint(T, W);
    const TAir &air = *w.Air();
    const double h = air.Enthalpy(W, T);
    ASSERT_NEAR(W * 1000.0, 20.03, 0.005);
    ASSERT_NEAR(h, 63.59, 0.005);
    ASSERT_EQ(PointAt(T, W), QStringLiteral("P3"));

    const QString fog = TDlgDiagram::FmtTemperature(21.7);
    EXPECT_EQ(F().Txt_DryBulb->text(), fog);
    EXPECT_EQ(F().Txt_WetBulb->text(), fog);
    EXPECT_EQ(F().Txt_DewPoint->text(), fog);
    EXPECT_EQ(F().Txt_RH->text(), TBaseMsg::Number2FmtStr(100.0, 1, 1) + QStringLiteral("%"));
    EXPECT_EQ(F().Txt_AH->text(), TDlgDiagram::FmtAbsHumidity(W));
    EXPECT_EQ(F().Txt_e->text(), TDlgDiagram::FmtEnthalpy(h));
    // The droplets weigh with the air they float in.
    const double t = air.FogTemp(h, W);
    EXPECT_EQ(F().Txt_Rho->text(), TDlgDiagram::FmtDensity((1.0 + W) / air.SpecificVolume(100.0, t)));
}

TEST_F(MainWindowTest, ChangingASetPointMovesItAndTheMixture)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);
    double T1, RH1, W1, TM, WM;
    w.GetPointSpec(TMainPoint::P1, T1, RH1, W1);
    w.ComputeMixPoint(TM, WM);
    EXPECT_EQ(PointAt(T1, W1), QStringLiteral("P1"));

    EnterValue(F().Frm_Point1DBT, QStringLiteral("30"));
    double T1n, RH1n, W1n, TMn, WMn;
    w.GetPointSpec(TMainPoint::P1, T1n, RH1n, W1n);
    w.ComputeMixPoint(TMn, WMn);
    EXPECT_EQ(T1n, 30.0);
    // The read-out of P1 follows at once.
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (P1)"));
    EXPECT_EQ(F().Txt_DryBulb->text(), QStringLiteral("30.0°C"));
    EXPECT_EQ(PointAt(T1n, W1n), QStringLiteral("P1"));
    EXPECT_EQ(PointAt(TMn, WMn), QStringLiteral("P3"));
    EXPECT_NE(PointAt(T1, W1), QStringLiteral("P1"));
    EXPECT_NE(PointAt(TM, WM), QStringLiteral("P3"));
}

TEST_F(MainWindowTest, WetBulbSwitchAndBack)
{
    TDlgDiagram &w = Start();
    TFrm_UnitTextScroll *second = F().Frm_Point1Select2;
    QComboBox *selector = F().Txt_Point1Select2;

    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(selector->currentIndex(), 1);
    EXPECT_EQ(second->Unit(), U_Temperature);
    EXPECT_EQ(second->Resolution(), 10);
    EXPECT_EQ(second->Lbl_Dimension()->text(), QStringLiteral("°C"));
    // About 17.9 degrees at 25 degrees and 50 % at sea level, one decimal.
    const double wb = TAir(0.0).ConvertDBRH2WB(25.0, 50.0);
    EXPECT_NEAR(wb, 17.9, 0.2);
    EXPECT_EQ(second->Txt_Value()->text(), TBaseMsg::Number2FmtStr(wb, 0, 1));
    EXPECT_NEAR(second->GetVal(), wb, 0.05);

    double T, RH, W;
    w.GetPointSpec(TMainPoint::P1, T, RH, W);
    EXPECT_NEAR(RH, 50.0, 0.5);

    // Picking the same item again changes nothing.
    const QString shown = second->Txt_Value()->text();
    emit selector->activated(1);
    EXPECT_EQ(second->Txt_Value()->text(), shown);
    EXPECT_EQ(second->Unit(), U_Temperature);

    QTest::keyClick(selector, Qt::Key_Up);
    QApplication::processEvents();
    ASSERT_EQ(selector->currentIndex(), 0);
    EXPECT_EQ(second->Unit(), U_None);
    EXPECT_EQ(second->Lbl_Dimension()->text(), QStringLiteral("%"));
    EXPECT_EQ(second->Txt_Value()->text(), QStringLiteral("50"));
}

// 15 % at 15 C is accepted; its wet bulb, rounded to the field's tenth of a
// degree, stands for a state just under 15 %. Switching the second value of
// that accepted state brings up no message, Set places it as accepted, and
// switching back and forth leaves it exactly where it was.
TEST_F(MainWindowTest, SwitchingTheSecondValueOfAnAcceptedStateShowsNoMessage)
{
    const struct
    {
        const char *what;
        bool imperial;
        const char *dbt, *wb;
    } cases[] = {{"SI", false, "15", "5.2"}, {"imperial", true, "59", "41.4"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NewProcess();
        TDlgDiagram &w = Start();
        if (c.imperial)
            ChoosePreferences({{QStringLiteral("Grb_Temperature"), QStringLiteral("°F")}}, false);
        AnswerMessageBoxes();
        EnterValue(F().Frm_Point2DBT, QString::fromLatin1(c.dbt));
        EnterValue(F().Frm_Point2Select2, QStringLiteral("15"));
        const TAir air(0.0);
        const double W = air.AbsoluteHumidity(15.0, 15.0);
        double T, RH, W2;
        // The rounded wet bulb is just under the range: a change to it is refused.
        ASSERT_LT(air.ConvertDBWB2RH(15.0, c.imperial ? (41.4 - 32.0) / 1.8 : 5.2), 15.0);

        for (int round = 0; round < 2; ++round) {
            PickSecondValue(F().Txt_Point2Select2, 1);
            EXPECT_EQ(F().Frm_Point2Select2->Txt_Value()->text(), QString::fromLatin1(c.wb));
            if (round == 0)
                ClickEnabledButton(F().Btn_Point2Set);
            EXPECT_TRUE(w.PointIsSet(TMainPoint::P2));
            ExpectPointHolds("P2", 15.0, W);
            PickSecondValue(F().Txt_Point2Select2, 0);
            EXPECT_EQ(F().Frm_Point2Select2->Txt_Value()->text(), QStringLiteral("15"));
            w.GetAcceptedSpec(TMainPoint::P2, T, RH, W2);
            EXPECT_EQ(T, 15.0);
            EXPECT_EQ(RH, 15.0);
            ExpectPointHolds("P2", 15.0, W);
        }
        EXPECT_TRUE(m_boxTexts.isEmpty()) << m_boxTexts.join(QLatin1Char('|')).toStdString();
        m_boxes.reset();
        m_window.reset();
    }
}

// The switched field shows the accepted state, also after the pressure
// changed: a wet bulb left from the old altitude would stand for another
// humidity, which the next change of the dry bulb would then take.
TEST_F(MainWindowTest, SwitchedSecondValueFollowsTheAltitude)
{
    TDlgDiagram &w = Start();
    EnterValue(F().Frm_Point1DBT, QStringLiteral("25"));
    EnterValue(F().Frm_Point1Select2, QStringLiteral("50"));
    PickSecondValue(F().Txt_Point1Select2, 1);
    EnterValue(F().Frm_Altitude, QStringLiteral("2000"));

    const double wb = TAir(2000.0).ConvertDBRH2WB(25.0, 50.0);
    ASSERT_GT(std::fabs(wb - TAir(0.0).ConvertDBRH2WB(25.0, 50.0)), 0.3);
    EXPECT_NEAR(F().Frm_Point1Select2->GetVal(), wb, 1e-6);
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), TBaseMsg::Number2FmtStr(wb, 0, 1));
    EnterValue(F().Frm_Point1DBT, QStringLiteral("25.1"));
    double T, RH, W;
    w.GetAcceptedSpec(TMainPoint::P1, T, RH, W);
    EXPECT_NEAR(RH, 50.0, 1.0);
    EXPECT_TRUE(m_boxTexts.isEmpty()) << m_boxTexts.join(QLatin1Char('|')).toStdString();
}

// A refused value still in the edit when Set is clicked: the click takes the
// focus, which commits and refuses the value. That one message ends the
// click; Set does not refuse the same entry a second time, nor stays down.
TEST_F(MainWindowTest, ClickOnSetThatCommitsARefusedEntryShowsOneMessage)
{
    TDlgDiagram &w = Start();
    EnterValue(F().Frm_Point2DBT, QStringLiteral("15"));
    PickSecondValue(F().Txt_Point2Select2, 1);
    AnswerMessageBoxes();
    QLineEdit *edit = F().Frm_Point2Select2->Txt_Value();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("5"));
    QTest::mouseClick(F().Btn_Point2Set, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(m_boxTexts, QStringList(QStringLiteral("Value is out of range. No valid solution possible")));
    EXPECT_FALSE(w.PointIsSet(TMainPoint::P2));
    EXPECT_FALSE(F().Btn_Point2Set->isDown());
    ExpectRefusedTextSelected(QStringLiteral("5.0"), F().Frm_Point2Select2);

    // Clicked again, Set refuses the entry the fields hold, as any Set does.
    ClickEnabledButton(F().Btn_Point2Set);
    EXPECT_EQ(m_boxTexts.size(), 2);
    EXPECT_FALSE(w.PointIsSet(TMainPoint::P2));
}

TEST_F(MainWindowTest, WarmHumidStateKeepsItsHumidityThroughTheWetBulbSwitch)
{
    TDlgDiagram &w = Start();
    EnterValue(F().Frm_Point1DBT, QStringLiteral("45"));
    EnterValue(F().Frm_Point1Select2, QStringLiteral("60"));
    QComboBox *selector = F().Txt_Point1Select2;
    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(selector->currentIndex(), 1);

    // Above 35 degrees: shown as it is, the state unchanged.
    const double wb = TAir(0.0).ConvertDBRH2WB(45.0, 60.0);
    ASSERT_GT(wb, 35.5);
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), TBaseMsg::Number2FmtStr(wb, 0, 1));
    double T, RH, W;
    w.GetPointSpec(TMainPoint::P1, T, RH, W);
    EXPECT_NEAR(RH, 60.0, 0.5);

    QTest::keyClick(selector, Qt::Key_Up);
    QApplication::processEvents();
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("60"));
}

TEST_F(MainWindowTest, RestoreDefaultsThenCancelKeepsTheMollierColumn)
{
    TDlgDiagram &w = Start();
    ChoosePreferences({}, true);
    ASSERT_NE(dynamic_cast<TMollierDiagram *>(w.Diagram()), nullptr);

    bool done = false;
    ModalWatcher watcher(ModalWatch::WhileOpen, [&](QWidget *modal) {
        if (done || modal->objectName() != QStringLiteral("TFrm_Preferences"))
            return;
        done = true;
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("Btn_Defaults")), Qt::LeftButton);
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("Btn_Cancel")), Qt::LeftButton);
    });
    QTest::mouseClick(F().Ctl_Toolbar->widgetForAction(F().ACF_Preferences), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(done);
    EXPECT_TRUE(DiagramType); // reset at once by the dialog
    ASSERT_NE(dynamic_cast<TMollierDiagram *>(w.Diagram()), nullptr);

    w.resize(960, 700);
    QApplication::processEvents();
    ExpectMollierLayout();
}

// With a readable settings file whose saving fails (a full disk, as a
// file-size limit gives it), the choices made in the preferences stand for
// the session, as the warning says; a later save that succeeds stores them.
TEST_F(MainWindowTest, ChoicesThatCannotBeSavedStayInForce)
{
    TDlgDiagram &w = Start();
    ResetSettingsStoredNote();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit full{16, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    QStringList warnings;
    {
        const windowtest::MessageBoxReader boxes(mtWarning, 20);
        ChoosePreferences({{QStringLiteral("Grb_Temperature"), QStringLiteral("°F")}}, true);
        warnings = boxes.Texts();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(warnings.size(), 1);
    const QStringList file{platform::Registry::storeFile(platform::RegRoot::CurrentUser)};
    EXPECT_TRUE(warnings.first().startsWith(TBaseMsg::GetUnicodeString(MsgSettingsNotStored, &file)));
    const QStringList folder{QFileInfo(file.first()).path()};
    EXPECT_TRUE(warnings.first().endsWith(TBaseMsg::GetUnicodeString(MsgSettingsDiskFull, &folder)))
        << warnings.first().toStdString();

    EXPECT_NE(dynamic_cast<TMollierDiagram *>(w.Diagram()), nullptr);
    EXPECT_EQ(F().Frm_Point1DBT->Lbl_Dimension()->text(), QStringLiteral("°F"));
    EXPECT_EQ(F().Frm_Point1DBT->Txt_Value()->text(), QStringLiteral("77.0"));

    CloseWindow(); // the disk has room again
    NewProcess();
    Start();
    EXPECT_NE(dynamic_cast<TMollierDiagram *>(m_window->Diagram()), nullptr);
    EXPECT_EQ(F().Frm_Point1DBT->Lbl_Dimension()->text(), QStringLiteral("°F"));
}

TEST_F(MainWindowTest, OutOfRangeHumidityShowsMessage9AndLeavesThePoint)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    double T0, RH0, W0;
    w.GetPointSpec(TMainPoint::P1, T0, RH0, W0);

    F().Txt_Point1Select2->setFocus();
    QTest::keyClick(F().Txt_Point1Select2, Qt::Key_Down);
    QApplication::processEvents();

    QStringList texts;
    ModalWatcher watcher(ModalWatch::WhileOpen, [&](QWidget *modal) {
        auto *box = qobject_cast<TBaseMsg *>(modal);
        ASSERT_NE(box, nullptr);
        texts << TBaseMsg::GetUnicodeString(box->MsgNr(), nullptr);
        QPushButton *ok = box->findChild<QPushButton *>(QStringLiteral("Btn_OK"));
        ASSERT_NE(ok, nullptr);
        ok->click();
    });
    // A wet bulb of 5 degrees is far too dry for 25 degrees dry bulb.
    EnterValue(F().Frm_Point1Select2, QStringLiteral("5"));
    QTRY_COMPARE(texts.size(), 1);
    EXPECT_EQ(texts.front(), QStringLiteral("Value is out of range. No valid solution possible"));
    QApplication::processEvents();

    // The entry stays, the focus is back in the second field, the point has not moved.
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("5.0"));
    EXPECT_EQ(m_window->focusWidget(), F().Frm_Point1Select2->Txt_Value());
    EXPECT_EQ(PointAt(T0, W0), QStringLiteral("P1"));
    EXPECT_EQ(texts.size(), 1);
}

// The range message closes and nothing re-activates the main window (no
// window manager, and the program's own request refused): the wet bulb typed
// next is still filtered, committed by Enter and converted when the selector
// switches back.
TEST_F(MainWindowTest, EntryAfterTheRangeMessageWorksWhileTheWindowStaysInactive)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    QComboBox *selector = F().Txt_Point1Select2;
    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(selector->currentIndex(), 1);

    int boxes = 0;
    ModalWatcher watcher([&](QWidget *modal) {
        ++boxes;
        wintest::DropActivationWhenHidden(modal);
        QTest::keyClick(modal, Qt::Key_Return); // closed as the user does
    });
    const wintest::RefusedActivation refused(&w);
    EnterValue(F().Frm_Point1Select2, QStringLiteral("0"));
    QTRY_COMPARE(boxes, 1);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(refused.Refused(), 1);
    QLineEdit *edit = ExpectRefusedTextSelected(QStringLiteral("0.0"));
    TypeIntoWindow("12");
    EXPECT_EQ(edit->text(), QStringLiteral("12.0"));
    EXPECT_NEAR(F().Frm_Point1Select2->GetVal(), 12.0, 1e-9);
    EXPECT_EQ(boxes, 1); // 25 / 12 is in range

    // Enter on the scroll bar goes back to the edit; a letter is filtered.
    QWindow *win = w.windowHandle();
    QTest::keyClick(win, Qt::Key_Return);
    ASSERT_EQ(w.focusWidget(), edit);
    QTest::keyClick(win, Qt::Key_End);
    QTest::keyClick(win, 'a');
    EXPECT_FALSE(edit->text().contains(QLatin1Char('a'))) << edit->text().toStdString();
    QTest::keyClick(win, Qt::Key_Return);

    // Back to relative humidity: the committed wet bulb is converted.
    selector->setFocus();
    QTest::keyClick(win, Qt::Key_Up);
    QApplication::processEvents();
    ASSERT_EQ(selector->currentIndex(), 0);
    const double rh = TAir(0.0).ConvertDBWB2RH(25.0, 12.0);
    ASSERT_GT(rh, 15.5);
    double T, RH, W;
    w.GetPointSpec(TMainPoint::P1, T, RH, W);
    EXPECT_NEAR(RH, rh, 0.6);
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QString::number(std::lround(rh)));
    EXPECT_EQ(PointAt(T, W), QStringLiteral("P1"));
    EXPECT_EQ(boxes, 1);
}

// While point 1's entry stands refused, every result that uses the point
// comes from the entry it was last accepted with, the one on the chart; the
// read-out that names it follows that state, and the refused text stays.
TEST_F(MainWindowTest, RefusedEntryFeedsNoResult)
{
    const struct Route
    {
        const char *what;
        std::function<void()> act;
        double altitude;
        double flow2;
    } routes[] = {
        {"airflow", [this] { EnterValue(F().Frm_Point2Airflow, QStringLiteral("300")); }, 0.0, 300.0},
        {"altitude", [this] { EnterValue(F().Frm_Altitude, QStringLiteral("1500")); }, 1500.0, 110.0},
        {"preferences (chart rebuilt)", [this] { ChoosePreferences({}, false); }, 0.0, 110.0},
    };
    for (const Route &r : routes) {
        SCOPED_TRACE(r.what);
        NewProcess();
        Start();
        const Entry p1 = MixThenRefusePoint1();
        const States atStart = StatesOf(p1, 0.0);
        // The read-out names point 1.
        ExpectPointHolds("P1", atStart.T[0], atStart.W[0]);

        r.act();
        const States s = StatesOf(p1, r.altitude, 110.0, r.flow2);
        const TAir air(r.altitude);
        EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (P1)"));
        EXPECT_EQ(F().Txt_AH->text(), TDlgDiagram::FmtAbsHumidity(s.W[0]));
        EXPECT_EQ(F().Txt_RH->text(),
                  TBaseMsg::Number2FmtStr(air.RelativeHumidity(s.W[0], s.T[0]), 1, 1) + QStringLiteral("%"));
        ExpectChartHolds(s);
        EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("5.0"));
        EndRefusalCase();
    }
}

// A switch of the selector converts the entry on the chart: the refused wet
// bulb (or dry bulb) is dropped, not converted and clamped.
TEST_F(MainWindowTest, SelectorSwitchAfterARefusalConvertsTheAcceptedEntry)
{
    const struct
    {
        const char *what;
        bool dryBulb;
        const char *text;
    } cases[] = {{"wet bulb refused", false, "5"}, {"dry bulb refused", true, "60"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NewProcess();
        Start();
        const Entry p1 =
            MixThenRefusePoint1(c.dryBulb ? F().Frm_Point1DBT : F().Frm_Point1Select2, QString::fromLatin1(c.text));
        PickSecondValue(F().Txt_Point1Select2, 0);
        EXPECT_EQ(F().Frm_Point1DBT->Txt_Value()->text(), QStringLiteral("25.0"));
        EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("50"));
        EXPECT_EQ(F().Frm_Point1Select2->Lbl_Dimension()->text(), QStringLiteral("%"));
        ExpectChartHolds(StatesOf(p1, 0.0));
        EndRefusalCase();
    }
}

// After message 9 the field's whole text is selected, so what the user types
// next replaces it; a valid entry is then accepted and used from then on.
// Also when no window manager gives the window back its activation: the
// program takes it back, or the window is left inactive.
TEST_F(MainWindowTest, AfterARefusalTheNextEntryReplacesTheFieldAndIsAccepted)
{
    const struct
    {
        const char *what;
        AfterTheBox after;
        bool awayAndBack; // the user then switches to another window and back
    } cases[] = {{"window manager", AfterTheBox::WindowManager, false},
                 {"another window in between", AfterTheBox::WindowManager, true},
                 {"activated by the program", AfterTheBox::Program, false},
                 {"window left inactive", AfterTheBox::Nothing, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NewProcess();
        TDlgDiagram &w = Start();
        MixThenRefusePoint1(nullptr, QStringLiteral("5"), c.after);
        if (c.awayAndBack) {
            QWidget other;
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            w.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            QApplication::processEvents();
        }
        ASSERT_EQ(QApplication::activeWindow(), c.after == AfterTheBox::Nothing ? nullptr : &w);
        QLineEdit *edit = ExpectRefusedTextSelected(QStringLiteral("5.0"));
        TypeIntoWindow("12");
        EXPECT_EQ(edit->text(), QStringLiteral("12.0"));
        const Entry typed{25.0, 1, 12.0};
        ExpectChartHolds(StatesOf(typed, 0.0));

        // The new entry is the accepted one: an altitude change starts from it.
        EnterValue(F().Frm_Altitude, QStringLiteral("800"));
        ExpectChartHolds(StatesOf(typed, 800.0));
        EndRefusalCase();
    }
}

// Both points refused: the mixture and the altitude change use both accepted
// entries.
TEST_F(MainWindowTest, BothPointsRefusedKeepTheirAcceptedStates)
{
    Start();
    const Entry p1 = MixThenRefusePoint1();
    PickSecondValue(F().Txt_Point2Select2, 1);
    const Entry p2{15.0, 0, 50.0};                          // shown as a wet bulb
    EnterValue(F().Frm_Point2Select2, QStringLiteral("5")); // 13 % at 15 C
    ASSERT_EQ(m_boxTexts.size(), 2);
    ActivateAfterTheBox(AfterTheBox::WindowManager);
    EXPECT_EQ(QApplication::focusWidget(), F().Frm_Point2Select2->Txt_Value());

    EnterValue(F().Frm_Point1Airflow, QStringLiteral("400"));
    EnterValue(F().Frm_Altitude, QStringLiteral("1200"));
    const TAir air(1200.0);
    double T1, W1, T2, W2, T3, W3;
    StateOf(air, p1, T1, W1);
    StateOf(air, p2, T2, W2);
    MixOf(air, T1, W1, 400.0, T2, W2, 110.0, T3, W3);
    ExpectPointHolds("P1", T1, W1);
    ExpectPointHolds("P2", T2, W2);
    ExpectPointHolds("P3", T3, W3);
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("5.0"));
    EXPECT_EQ(F().Frm_Point2Select2->Txt_Value()->text(), QStringLiteral("5.0"));
    EXPECT_EQ(m_boxTexts.size(), 2);
}

// Set runs the check a change runs: a point whose fields stand refused is
// not placed, message 9 comes again and the focus goes back into the second
// field with its text selected; the value typed next replaces it, and Set
// places that. Also for a point cleared while its entry stood refused.
TEST_F(MainWindowTest, SetRefusesWhatAChangeRefuses)
{
    const struct Case
    {
        const char *what;
        TMainPoint point;
        const char *dbt;   // typed first, accepted
        const char *wb;    // refused
        const char *valid; // wet bulb typed next
    } cases[] = {
        {"point 2 not set, 13 % at 15 C", TMainPoint::P2, "15", "5", "12"},
        {"point 2 not set, no water at 30 C", TMainPoint::P2, "30", "5", "20"},
        {"point 1 cleared, 8 % at 25 C", TMainPoint::P1, nullptr, "10", "18"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewProcess();
        TDlgDiagram &w = Start();
        const bool one = c.point == TMainPoint::P1;
        TFrm_UnitTextScroll *second = one ? F().Frm_Point1Select2 : F().Frm_Point2Select2;
        QAbstractButton *set = one ? F().Btn_Point1Set : F().Btn_Point2Set;
        if (one) {
            MixThenRefusePoint1(second, QString::fromLatin1(c.wb));
            ClickEnabledButton(F().Btn_Point1Clear);
        } else {
            ClickEnabledButton(F().Btn_Point1Set);
            EnterValue(F().Frm_Point2DBT, QString::fromLatin1(c.dbt));
            PickSecondValue(F().Txt_Point2Select2, 1);
            AnswerMessageBoxes();
            EnterValue(second, QString::fromLatin1(c.wb));
            ActivateAfterTheBox(AfterTheBox::WindowManager);
        }
        ASSERT_EQ(m_boxTexts.size(), 1);
        double T, RH, W;
        w.GetPointSpec(c.point, T, RH, W);
        ASSERT_LT(RH, 15.0);

        ClickEnabledButton(set);
        ActivateAfterTheBox(AfterTheBox::WindowManager);
        EXPECT_EQ(m_boxTexts, QStringList(2, QStringLiteral("Value is out of range. No valid solution possible")));
        EXPECT_FALSE(w.PointIsSet(c.point));
        EXPECT_TRUE(set->isEnabled());
        EXPECT_FALSE((one ? F().Btn_Point1Clear : F().Btn_Point2Clear)->isEnabled());
        EXPECT_FALSE(F().Btn_MixAir->isEnabled());
        ExpectRefusedTextSelected(QString::fromLatin1(c.wb) + QStringLiteral(".0"), second);
        EXPECT_NE(PointAt(T, W), MainPointName(c.point));

        second->Txt_Value()->setFocus();
        TypeIntoWindow(c.valid);
        ClickEnabledButton(set);
        EXPECT_TRUE(w.PointIsSet(c.point));
        const Entry typed{T, 1, QString::fromLatin1(c.valid).toDouble()};
        StateOf(TAir(0.0), typed, T, W);
        EXPECT_EQ(PointAt(T, W), MainPointName(c.point));
        EXPECT_EQ(m_boxTexts.size(), 2);
        m_boxes.reset();
        m_boxTexts.clear();
        m_window.reset();
    }
}

// In imperial units: the wet bulb typed in degrees F is refused, the airflow
// typed in CFM mixes the accepted states, and going back to SI units keeps
// them; the selector then converts the accepted entry.
TEST_F(MainWindowTest, RefusedEntryInImperialUnits)
{
    Start();
    ChoosePreferences({{QStringLiteral("Grb_Temperature"), QStringLiteral("°F")},
                       {QStringLiteral("Grb_AirFlow"), QStringLiteral("CFM")}},
                      false);
    ASSERT_EQ(F().Frm_Point1DBT->Txt_Value()->text(), QStringLiteral("77.0"));
    const Entry p1 = MixThenRefusePoint1(F().Frm_Point1Select2, QStringLiteral("41")); // 5 C
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("41.0"));

    EnterValue(F().Frm_Point1Airflow, QStringLiteral("500"));
    const double flow1 = 500.0 * 0.4719474432644405;
    ExpectChartHolds(StatesOf(p1, 0.0, flow1));

    ChoosePreferences({{QStringLiteral("Grb_Temperature"), QStringLiteral("°C")}}, false);
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("5.0"));
    ExpectChartHolds(StatesOf(p1, 0.0, flow1));

    PickSecondValue(F().Txt_Point1Select2, 0);
    EXPECT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("50"));
    ExpectChartHolds(StatesOf({25.0, 0, 50.0}, 0.0, flow1));
    EXPECT_EQ(m_boxTexts.size(), 1);
}

// A Tab cycle through the window stops on every frame's scroll bar right
// after its edit, and each shows that it has the focus.
TEST_F(MainWindowTest, EveryScrollBarShowsTheFocusInTheTabCycle)
{
    TDlgDiagram &w = Start();
    TFrm_UnitTextScroll *const frames[] = {F().Frm_Altitude,      F().Frm_Point1DBT, F().Frm_Point1Select2,
                                           F().Frm_Point1Airflow, F().Frm_Point2DBT, F().Frm_Point2Select2,
                                           F().Frm_Point2Airflow};
    QLineEdit *start = F().Frm_Altitude->Txt_Value();
    start->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), start);
    QMap<QWidget *, QImage> unfocused;
    for (TFrm_UnitTextScroll *f : frames)
        unfocused[f->Scrl_Value()] = f->Scrl_Value()->grab().toImage();

    QList<QWidget *> marked;
    QWidget *previous = start;
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        if (now == start)
            break;
        if (unfocused.contains(now)) {
            SCOPED_TRACE(now->parentWidget()->objectName().toStdString());
            EXPECT_EQ(previous, static_cast<TFrm_UnitTextScroll *>(now->parentWidget())->Txt_Value());
            EXPECT_NE(now->grab().toImage(), unfocused[now]);
            marked << now;
        }
        previous = now;
    }
    EXPECT_EQ(QApplication::focusWidget(), start);
    for (TFrm_UnitTextScroll *f : frames) {
        SCOPED_TRACE(f->objectName().toStdString());
        EXPECT_TRUE(marked.contains(f->Scrl_Value()));
        EXPECT_EQ(f->Scrl_Value()->grab().toImage(), unfocused[f->Scrl_Value()]);
    }
}

// The steps: both points set and mixed, then the airflow shown in
// m3/s and back. The airflows keep their value, and so does the mixture.
TEST_F(MainWindowTest, AirflowKeepsItsValueInEveryAirflowUnit)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);
    double T3, W3;
    w.ComputeMixPoint(T3, W3);
    TFrm_UnitTextScroll *flows[] = {F().Frm_Point1Airflow, F().Frm_Point2Airflow};

    ChoosePreferences({{QStringLiteral("Grb_AirFlow"), QStringLiteral("m³/s")}}, false);
    for (TFrm_UnitTextScroll *flow : flows) {
        EXPECT_EQ(flow->Txt_Value()->text(), QStringLiteral("0.110"));
        EXPECT_EQ(flow->GetVal(), 110.0);
    }
    ExpectPointHolds("P3", T3, W3);

    // Decimals can be typed, down to 1 l/s.
    EnterValue(F().Frm_Point1Airflow, QStringLiteral("0.25"));
    EXPECT_EQ(F().Frm_Point1Airflow->Txt_Value()->text(), QStringLiteral("0.250"));
    EXPECT_NEAR(F().Frm_Point1Airflow->GetVal(), 250.0, 1e-9);
    EnterValue(F().Frm_Point2Airflow, QStringLiteral("0.001"));
    EXPECT_NEAR(F().Frm_Point2Airflow->GetVal(), 1.0, 1e-9);
    EnterValue(F().Frm_Point2Airflow, QStringLiteral("0.11"));
    EXPECT_NEAR(F().Frm_Point2Airflow->GetVal(), 110.0, 1e-9);
    w.ComputeMixPoint(T3, W3);

    ChoosePreferences({{QStringLiteral("Grb_AirFlow"), QStringLiteral("l/s")}}, false);
    EXPECT_EQ(F().Frm_Point1Airflow->Txt_Value()->text(), QStringLiteral("250"));
    EXPECT_EQ(F().Frm_Point2Airflow->Txt_Value()->text(), QStringLiteral("110"));
    ExpectPointHolds("P3", T3, W3);
}

// Every box in every unit it can show, and back: the value stays what it was
// in SI units, the text has the unit's decimals, the scroll bar's ends give
// the range's ends and one step is never coarser than the box's SI step.
TEST_F(MainWindowTest, EveryBoxKeepsItsValueInEveryUnit)
{
    Start();
    PickSecondValue(F().Txt_Point2Select2, 1); // a wet-bulb box too
    EnterValue(F().Frm_Point1DBT, QStringLiteral("23.4"));
    EnterValue(F().Frm_Altitude, QStringLiteral("123"));
    EnterValue(F().Frm_Point2Airflow, QStringLiteral("7"));
    const struct Box
    {
        const char *name;
        TFrm_UnitTextScroll *frame;
        double min, max, step;
    } boxes[] = {
        {"P1 dry bulb", F().Frm_Point1DBT, -40.0, 60.0, 0.1},
        {"P1 %", F().Frm_Point1Select2, 15.0, 100.0, 1.0},
        {"P1 airflow", F().Frm_Point1Airflow, 1.0, 8888.0, 1.0},
        {"P2 dry bulb", F().Frm_Point2DBT, -40.0, 60.0, 0.1},
        {"P2 wet bulb", F().Frm_Point2Select2, -40.0, 60.0, 0.1},
        {"P2 airflow", F().Frm_Point2Airflow, 1.0, 8888.0, 1.0},
        {"altitude", F().Frm_Altitude, -500.0, 2000.0, 1.0},
    };
    std::vector<double> values;
    for (const Box &b : boxes)
        values.push_back(b.frame->GetVal());

    // Airflow, altitude and temperature units, with the decimals each shows.
    const struct Units
    {
        const char *airflow, *length, *temperature;
        int airflowDecimals;
    } rounds[] = {
        {"m³/h", "ft", "°F", 0}, {"m³/s", "m", "°F", 3}, {"CFM", "ft", "°C", 0},
        {"m³/s", "ft", "°C", 3}, {"l/s", "m", "°C", 0},
    };
    auto decimalsOf = [](const QString &text) {
        const int mark = int(text.indexOf(QLatin1Char('.')));
        return mark < 0 ? 0 : int(text.size()) - mark - 1;
    };
    // No bar has the focus: what the bars do here reaches no owner.
    F().Txt_Point1Select2->setFocus();
    for (const Units &u : rounds) {
        SCOPED_TRACE(u.airflow);
        ChoosePreferences({{QStringLiteral("Grb_AirFlow"), QString::fromUtf8(u.airflow)},
                           {QStringLiteral("Grb_Lengths"), QString::fromUtf8(u.length)},
                           {QStringLiteral("Grb_Temperature"), QString::fromUtf8(u.temperature)}},
                          false);
        for (size_t i = 0; i < std::size(boxes); ++i) {
            const Box &b = boxes[i];
            SCOPED_TRACE(b.name);
            TFrm_UnitTextScroll *f = b.frame;
            EXPECT_EQ(f->GetVal(), values[i]);
            // The text stands for the value, to half a step.
            const QString text = f->Txt_Value()->text();
            const int decimals = f->Unit() == U_Temperature ? 1 : f->Unit() == U_Airflow ? u.airflowDecimals : 0;
            EXPECT_EQ(decimalsOf(text), decimals) << text.toStdString();
            const double shown = TU_Form::ConvertValue(TBaseMsg::Str2Number(text), f->Unit(), f->CurrIndex(), 0, true);
            EXPECT_NEAR(shown, values[i], b.step / 2 + 1e-9) << text.toStdString();

            QScrollBar *bar = f->Scrl_Value();
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            EXPECT_EQ(f->GetVal(), b.min);
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            EXPECT_GT(f->GetVal(), b.min);
            EXPECT_LE(f->GetVal(), b.min + b.step + 1e-9);
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            EXPECT_EQ(f->GetVal(), b.max);
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            EXPECT_LT(f->GetVal(), b.max);
            EXPECT_GE(f->GetVal(), b.max - b.step - 1e-9);
            f->SetVal(values[i]);
        }
    }
}

// Alt, Ctrl or Meta with a letter is a shortcut tried, not typing: the box
// keeps its text and its value, also when the focus leaves it.
TEST_F(MainWindowTest, KeysWithAltCtrlOrMetaChangeNoEntryBox)
{
    Start();
    AnswerMessageBoxes();
    TFrm_UnitTextScroll *frame = F().Frm_Point2Select2;
    QLineEdit *edit = frame->Txt_Value();
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {Qt::Key_P, Qt::AltModifier},     {Qt::Key_R, Qt::AltModifier},
        {Qt::Key_A, Qt::AltModifier},     {Qt::Key_5, Qt::AltModifier},
        {Qt::Key_E, Qt::AltModifier},     {Qt::Key_P, Qt::ControlModifier},
        {Qt::Key_R, Qt::ControlModifier}, {Qt::Key_P, Qt::MetaModifier},
        {Qt::Key_7, Qt::MetaModifier},    {Qt::Key_P, Qt::ControlModifier | Qt::AltModifier},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString());
        // As Tab leaves it: the focus in the box, its text selected.
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, k.key, k.modifiers);
        EXPECT_EQ(edit->text(), QStringLiteral("50"));
        QTest::keyClick(edit, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_EQ(edit->text(), QStringLiteral("50"));
        EXPECT_EQ(frame->GetVal(), 50.0);
    }
    EXPECT_TRUE(m_boxTexts.isEmpty());

    // The edit's own Ctrl keys still edit; what they paste is filtered.
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("50"));
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("550"));
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    QApplication::clipboard()->setText(QStringLiteral("8x"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("80"));
    QTest::keyClick(edit, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(frame->GetVal(), 80.0);
    EXPECT_TRUE(m_boxTexts.isEmpty());
}

// A minus sign typed with a keyboard layout that has its own, or pasted from
// a document, is a minus sign in every box, the second value taken both as
// relative humidity and as wet bulb.
TEST_F(MainWindowTest, MinusSignsOfKeyboardLayoutsAndDocumentsAreMinusInEveryBox)
{
    Start();
    AnswerMessageBoxes();
    // Point 2 at 0 C and switched to the wet bulb, so that the negative
    // temperatures below give states within the range.
    EnterValue(F().Frm_Point2DBT, QStringLiteral("0"));
    PickSecondValue(F().Txt_Point2Select2, 1);
    ASSERT_TRUE(m_boxTexts.isEmpty());
    const struct
    {
        const char *name;
        TFrm_UnitTextScroll *frame;
        const char *number; // typed after the minus sign
        double value;
        const char *shown;
    } boxes[] = {
        {"altitude", F().Frm_Altitude, "20", -20.0, "-20"},
        {"point 1 dry bulb", F().Frm_Point1DBT, "20", -20.0, "-20.0"},
        {"point 1 humidity", F().Frm_Point1Select2, "20", 15.0, "15"}, // clamped
        {"point 1 airflow", F().Frm_Point1Airflow, "20", 1.0, "1"},    // clamped
        {"point 2 dry bulb", F().Frm_Point2DBT, "1", -1.0, "-1.0"},
        {"point 2 wet bulb", F().Frm_Point2Select2, "1.5", -1.5, "-1.5"},
        {"point 2 airflow", F().Frm_Point2Airflow, "20", 1.0, "1"},
    };
    for (const char16_t minus : {u'\u2212', u'\uFE63', u'\uFF0D'}) {
        for (const bool pasted : {false, true}) {
            for (const auto &box : boxes) {
                SCOPED_TRACE(testing::Message() << box.name << (pasted ? ", pasted, " : ", typed, ") << int(minus));
                const QString text = QChar(minus) + QString::fromLatin1(box.number);
                if (pasted) {
                    QLineEdit *edit = box.frame->Txt_Value();
                    edit->setFocus(Qt::MouseFocusReason);
                    uitest::PasteText(edit, text);
                    QTest::keyClick(edit, Qt::Key_Return);
                    QApplication::processEvents();
                } else {
                    EnterValue(box.frame, text);
                }
                EXPECT_NEAR(box.frame->GetVal(), box.value, 1e-9);
                EXPECT_EQ(box.frame->Txt_Value()->text(), QString::fromLatin1(box.shown));
            }
        }
    }
    EXPECT_TRUE(m_boxTexts.isEmpty());
    // The window took the entries as its points' states.
    double T, RH, W;
    m_window->GetPointSpec(TMainPoint::P1, T, RH, W);
    EXPECT_NEAR(T, -20.0, 1e-9);
    EXPECT_NEAR(RH, 15.0, 1e-9);
    m_window->GetPointSpec(TMainPoint::P2, T, RH, W);
    EXPECT_NEAR(T, -1.0, 1e-9);
    EXPECT_NEAR(RH, m_window->Air()->ConvertDBWB2RH(-1.0, -1.5), 1e-9);
}

TEST_F(MainWindowTest, UserPointIsPlacedAndRemovedByClicks)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);

    // An empty spot of the chart: the user point goes there.
    const QPoint spot = RedizazPixel(35.0, 0.006);
    ClickChart(spot);
    EXPECT_EQ(w.RedizazPoint(), QString());
    EXPECT_NEAR(w.UserPointDbt(), 35.0, 0.5);
    EXPECT_NEAR(w.UserPointAH(), 0.006, 0.0005);
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (UP)"));
    EXPECT_FALSE(F().Txt_DryBulb->text().isEmpty());
    const double upT = w.UserPointDbt();
    const double upW = w.UserPointAH();
    EXPECT_EQ(PointAt(upT, upW), QStringLiteral("UP"));
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (UP)"));

    // A click on P1 removes the user point and shows point 1.
    double T1, RH1, W1;
    w.GetPointSpec(TMainPoint::P1, T1, RH1, W1);
    EXPECT_EQ(PointAt(T1, W1), QStringLiteral("P1"));
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (P1)"));
    EXPECT_EQ(F().Txt_DryBulb->text(), QStringLiteral("25.0°C"));
    EXPECT_EQ(w.UserPointDbt(), NoAirState);
    EXPECT_EQ(w.UserPointAH(), NoAirState);

    // A click outside the chart empties the read-out and leaves no user point.
    ClickChart(QPoint(F().PB_Diagram->width() - 2, F().PB_Diagram->height() - 2));
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point"));
    EXPECT_TRUE(F().Txt_DryBulb->text().isEmpty());
    EXPECT_EQ(w.UserPointDbt(), NoAirState);
}

TEST_F(MainWindowTest, HoverReadOutFollowsTheMouseAndEmptiesOutsideThePlot)
{
    Start();
    // A click to select a point first: hovering mode must empty that read-out.
    ClickChart(RedizazPixel(30.0, 0.008));
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (UP)"));
    QTest::mouseClick(F().RB_Hovering, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(F().RB_Hovering->isChecked());
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point"));
    EXPECT_TRUE(F().Txt_DryBulb->text().isEmpty());

    QTest::mouseMove(F().PB_Diagram, RedizazPixel(40.0, 0.010));
    QApplication::processEvents();
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (Mouse)"));
    const QString dry = F().Txt_DryBulb->text();
    ASSERT_TRUE(dry.endsWith(QStringLiteral("°C")));
    EXPECT_NEAR(dry.chopped(2).toDouble(), 40.0, 0.3);
    EXPECT_FALSE(F().Txt_RH->text().isEmpty());
    EXPECT_FALSE(F().Txt_Pressure->text().isEmpty());
    // Value labels are right-aligned in their panel, 8 pixels from its edge.
    EXPECT_EQ(F().Txt_DryBulb->geometry().right() + 1, F().Pnl_Left->width() - 8);

    // Clicking "Hovering" when it is already chosen changes nothing.
    QTest::mouseClick(F().RB_Hovering, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (Mouse)"));
    EXPECT_EQ(F().Txt_DryBulb->text(), dry);

    // Outside the plot (the blank margin at the bottom right).
    QTest::mouseMove(F().PB_Diagram, QPoint(F().PB_Diagram->width() - 3, F().PB_Diagram->height() - 3));
    QApplication::processEvents();
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point"));
    for (QLabel *l : {F().Txt_DryBulb, F().Txt_WetBulb, F().Txt_DewPoint, F().Txt_Pressure, F().Txt_RH, F().Txt_AH,
                      F().Txt_e, F().Txt_Rho})
        EXPECT_TRUE(l->text().isEmpty()) << l->objectName().toStdString();
}

// After a unit change the read-out of the state under the mouse shows that
// state in the new units, like every other read-out and box; also in
// "Point Select", which keeps the read-out until the next click.
TEST_F(MainWindowTest, HoverReadOutFollowsTheUnits)
{
    const QMap<QString, QString> imperial = {{QStringLiteral("Grb_Temperature"), QStringLiteral("°F")},
                                             {QStringLiteral("Grb_AbsoluteHumidity"), QStringLiteral("GPP")},
                                             {QStringLiteral("Grb_Enthalpy"), QStringLiteral("BTU/lbs")}};
    const QMap<QString, QString> si = {{QStringLiteral("Grb_Temperature"), QStringLiteral("°C")},
                                       {QStringLiteral("Grb_AbsoluteHumidity"), QStringLiteral("kg/kg")},
                                       {QStringLiteral("Grb_Enthalpy"), QStringLiteral("kJ/kg")}};
    const struct
    {
        const char *what;
        QMap<QString, QString> from, to;
        bool backToPointSelect;
    } cases[] = {{"imperial to SI", imperial, si, false},
                 {"SI to imperial", si, imperial, false},
                 {"imperial to SI, Point Select chosen again", imperial, si, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NewProcess();
        TDlgDiagram &w = Start();
        ChoosePreferences(c.from, false);
        QTest::mouseClick(F().RB_Hovering, Qt::LeftButton);
        const QPoint at = RedizazPixel(30.0, 0.012);
        QTest::mouseMove(F().PB_Diagram, at);
        QApplication::processEvents();
        ASSERT_EQ(Title(), QStringLiteral("Redizazmetric point (Mouse)"));
        double T, W;
        Chart().ScreenToAir(at.x(), at.y(), T, W);
        ASSERT_NE(T, NoAirState);
        if (c.backToPointSelect)
            QTest::mouseClick(F().RB_PointSelect, Qt::LeftButton);

        ChoosePreferences(c.to, false);
        EXPECT_EQ(F().Frm_Point1DBT->Lbl_Dimension()->text(), c.to.value(QStringLiteral("Grb_Temperature")));
        EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (Mouse)"));
        EXPECT_EQ(F().Txt_DryBulb->text(), TDlgDiagram::FmtTemperature(T));
        EXPECT_EQ(F().Txt_AH->text(), TDlgDiagram::FmtAbsHumidity(W));
        EXPECT_EQ(F().Txt_e->text(), TDlgDiagram::FmtEnthalpy(w.Air()->Enthalpy(W, T) + w.DeltaEnthalpy()));
        EXPECT_TRUE(F().Txt_AH->text().endsWith(c.to.value(QStringLiteral("Grb_AbsoluteHumidity"))));
        m_window.reset();
    }
}

TEST_F(MainWindowTest, AltitudeMovesThePointsAndTheReadOut)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    double T, RH, W;
    w.GetPointSpec(TMainPoint::P1, T, RH, W);
    EXPECT_EQ(PointAt(T, W), QStringLiteral("P1"));
    const QString seaLevel = F().Txt_Pressure->text();
    EXPECT_EQ(seaLevel, TDlgDiagram::FmtPressure(101325.0));

    EnterValue(F().Frm_Altitude, QStringLiteral("1500"));
    EXPECT_EQ(F().Frm_Altitude->GetVal(), 1500.0);
    EXPECT_LT(w.Air()->GetTotalPressure(), 90000.0);
    EXPECT_EQ(F().Txt_Pressure->text(), TDlgDiagram::FmtPressure(w.Air()->GetTotalPressure()));
    double T2, RH2, W2;
    w.GetPointSpec(TMainPoint::P1, T2, RH2, W2);
    // The same relative humidity holds more water at a lower pressure.
    EXPECT_GT(W2, W * 1.1);
    EXPECT_EQ(PointAt(T2, W2), QStringLiteral("P1"));
}

// Whatever route changes the state of the point the read-out names, the
// read-out shows the new state at once.
TEST_F(MainWindowTest, ReadOutFollowsTheStateOfThePointItNames)
{
    const struct Case {
        const char *route;
        const char *named;
        std::function<void()> change;
    } cases[] = {
        {"P1 temperature, P3 named", "P3", [this] { EnterValue(F().Frm_Point1DBT, "35"); }},
        {"P2 humidity, P3 named", "P3", [this] { EnterValue(F().Frm_Point2Select2, "90"); }},
        {"P2 airflow, P3 named", "P3", [this] { EnterValue(F().Frm_Point2Airflow, "700"); }},
        {"P1 humidity, P1 named", "P1", [this] { EnterValue(F().Frm_Point1Select2, "80"); }},
        {"altitude, P2 named", "P2", [this] { EnterValue(F().Frm_Altitude, "1800"); }},
        {"altitude, UP named", "UP", [this] { EnterValue(F().Frm_Altitude, "1800"); }},
        {"units, P3 named", "P3",
         [this] {
             ChoosePreferences({{QStringLiteral("Grb_Temperature"), QStringLiteral("°F")}}, false);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        NewProcess();
        TDlgDiagram &w = Start();
        ClickEnabledButton(F().Btn_Point1Set);
        ClickEnabledButton(F().Btn_Point2Set);
        ClickEnabledButton(F().Btn_MixAir);
        ClickChart(RedizazPixel(38.0, 0.004)); // the user point, off the mixing line

        auto stateOf = [&](const QString &name, double &T, double &W) {
            double RH;
            if (name == QLatin1String("P3"))
                w.ComputeMixPoint(T, W);
            else if (name == QLatin1String("UP"))
                T = w.UserPointDbt(), W = w.UserPointAH();
            else
                w.GetPointSpec(name == QLatin1String("P1") ? TMainPoint::P1 : TMainPoint::P2, T, RH, W);
        };
        const QString named = QString::fromLatin1(c.named);
        double T0, W0;
        stateOf(named, T0, W0);
        ASSERT_EQ(PointAt(T0, W0), named);
        ASSERT_EQ(Title(), QStringLiteral("Redizazmetric point (") + named + QLatin1Char(')'));
        const QString before = F().Txt_DryBulb->text() + F().Txt_RH->text() + F().Txt_Pressure->text();

        c.change();
        double T, W;
        stateOf(named, T, W);
        EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (") + named + QLatin1Char(')'));
        EXPECT_EQ(F().Txt_DryBulb->text(), TDlgDiagram::FmtTemperature(T));
        EXPECT_EQ(F().Txt_AH->text(), TDlgDiagram::FmtAbsHumidity(W));
        EXPECT_EQ(F().Txt_RH->text(),
                  TBaseMsg::Number2FmtStr(w.Air()->RelativeHumidity(W, T), 1, 1) + QStringLiteral("%"));
        EXPECT_EQ(F().Txt_Pressure->text(), TDlgDiagram::FmtPressure(w.Air()->GetTotalPressure()));
        EXPECT_NE(F().Txt_DryBulb->text() + F().Txt_RH->text() + F().Txt_Pressure->text(), before);
        m_window.reset();
    }
}

// Clearing a point takes it (and the mixture) off the chart: a read-out that
// names either is emptied, one that names another point stays.
TEST_F(MainWindowTest, ClearingThePointTheReadOutNamesEmptiesIt)
{
    const struct {
        const char *named;
        int cleared;
        bool emptied;
    } cases[] = {{"P1", 1, true}, {"P3", 2, true}, {"P3", 1, true}, {"P2", 1, false}, {"UP", 2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.named) + " named, point " + std::to_string(c.cleared) + " cleared");
        NewProcess();
        TDlgDiagram &w = Start();
        ClickEnabledButton(F().Btn_Point1Set);
        ClickEnabledButton(F().Btn_Point2Set);
        ClickEnabledButton(F().Btn_MixAir);
        const QString named = QString::fromLatin1(c.named);
        double T, RH, W;
        if (named == QLatin1String("P3"))
            w.ComputeMixPoint(T, W);
        else if (named == QLatin1String("UP"))
            T = 38.0, W = 0.004;
        else
            w.GetPointSpec(named == QLatin1String("P1") ? TMainPoint::P1 : TMainPoint::P2, T, RH, W);
        ClickChart(RedizazPixel(T, W));
        ASSERT_EQ(Title(), QStringLiteral("Redizazmetric point (") + named + QLatin1Char(')'));
        const QString shown = F().Txt_DryBulb->text();
        ASSERT_FALSE(shown.isEmpty());

        ClickEnabledButton(c.cleared == 1 ? F().Btn_Point1Clear : F().Btn_Point2Clear);
        if (c.emptied) {
            EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point"));
            EXPECT_EQ(w.RedizazPoint(), QString());
            for (QLabel *l : {F().Txt_DryBulb, F().Txt_WetBulb, F().Txt_DewPoint, F().Txt_Pressure, F().Txt_RH,
                              F().Txt_AH, F().Txt_e, F().Txt_Rho})
                EXPECT_TRUE(l->text().isEmpty()) << l->objectName().toStdString();
        } else {
            EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (") + named + QLatin1Char(')'));
            EXPECT_EQ(F().Txt_DryBulb->text(), shown);
        }
        m_window.reset();
    }
}

TEST_F(MainWindowTest, ReadOutFieldsOfZeroValues)
{
    TDlgDiagram &w = Start();
    w.ShowPointData(QStringLiteral("X"), 0.0, 0.0);
    EXPECT_EQ(F().Txt_DryBulb->text(), QStringLiteral("0.0°C"));
    EXPECT_TRUE(F().Txt_RH->text().isEmpty());
    EXPECT_TRUE(F().Txt_AH->text().isEmpty());
    EXPECT_FALSE(F().Txt_e->text().isEmpty());
    EXPECT_FALSE(F().Txt_Rho->text().isEmpty());
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (X)"));
}

TEST_F(MainWindowTest, FahrenheitAndBtuReadZeroEnthalpyForDryAirAtZeroFahrenheit)
{
    // Find the indices of the units and store them as a previous run would.
    int fahrenheit = -1;
    for (int i = 0; i < TU_Form::DimensionCount(U_Temperature); ++i)
        if (TU_Form::GetSpecificString(U_Temperature, i) == QStringLiteral("°F"))
            fahrenheit = i;
    ASSERT_GT(fahrenheit, 0);
    const int btu = TU_Form::DimensionCount(U_Enthalpy); // appended by the set-up
    {
        platform::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(kUnitsRegistryKey), true));
        ASSERT_TRUE(reg.writeInteger(QStringLiteral("Units%1").arg(int(U_Temperature)), fahrenheit));
        ASSERT_TRUE(reg.writeInteger(QStringLiteral("Units%1").arg(int(U_Enthalpy)), btu));
    }

    TDlgDiagram &w = Start();
    ASSERT_EQ(TU_Form::GetCurrentString(U_Enthalpy), QStringLiteral("BTU/lbs"));
    EXPECT_EQ(F().Frm_Point1DBT->Txt_Value()->text(), QStringLiteral("77.0"));
    EXPECT_GT(w.DeltaEnthalpy(), 17.0);
    EXPECT_LT(w.DeltaEnthalpy(), 19.0);

    w.ShowPointData(QStringLiteral("X"), -160.0 / 9.0, 0.0);
    EXPECT_EQ(F().Txt_e->text(), QStringLiteral("0.0BTU/lbs"));
    EXPECT_EQ(F().Txt_DryBulb->text(), QStringLiteral("0.0°F"));
    EXPECT_TRUE(F().Txt_AH->text().isEmpty());
}

// Index of a unit by its caption; -1 when the dimension has no such unit.
int UnitIndex(U_RepUnit unit, const QString &caption)
{
    for (int i = 0; i < TU_Form::DimensionCount(unit); ++i)
        if (TU_Form::GetSpecificString(unit, i) == caption)
            return i;
    return -1;
}

TEST_F(MainWindowTest, ReadOutFormattersUseTheAddedUnitsAndThePressureDecimals)
{
    Start();
    struct Case {
        U_RepUnit unit;
        const char *caption; // unit put in effect
        QString (*format)(double);
        double si;
        const char *expected;
    } cases[] = {
        // Imperial units: scale (SI units per unit) and decimals.
        {U_Airflow, "CFM", TDlgDiagram::FmtAirflow, 12345.0 * 0.4719474432644405, "12345.0CFM"},
        {U_Density, "lbs/ft³", TDlgDiagram::FmtDensity, 12345.678 * 16.01846, "12345.678lbs/ft³"},
        {U_Enthalpy, "BTU/lbs", TDlgDiagram::FmtEnthalpy, 12345.6 * 2.326, "12345.6BTU/lbs"},
        {U_Pressure, "inH2O", TDlgDiagram::FmtPressure, 407.3 * 249.08890833, "407.3inH2O"},
        {U_Humidity, "GPP", TDlgDiagram::FmtAbsHumidity, 70.0 / 7000.0, "70.0GPP"},
        // The two further pressure units show one decimal instead of three.
        {U_Pressure, "mBar", TDlgDiagram::FmtPressure, 98765.4, "987.7mBar"},
        {U_Pressure, "mmH2O", TDlgDiagram::FmtPressure, 98066.5, "10000.0mmH2O"},
        {U_Pressure, "Pa", TDlgDiagram::FmtPressure, 101325.0, "101325.0Pa"},
        // m3/s to the litre per second, as its entry box shows it.
        {U_Airflow, "m³/s", TDlgDiagram::FmtAirflow, 110.0, "0.110m³/s"},
        // Exactly 0: empty for humidity, pressure, density and airflow only.
        {U_Airflow, "l/s", TDlgDiagram::FmtAirflow, 0.0, ""},
        {U_Density, "kg/m³", TDlgDiagram::FmtDensity, 0.0, ""},
        {U_Pressure, "Pa", TDlgDiagram::FmtPressure, 0.0, ""},
        {U_Humidity, "kg/kg", TDlgDiagram::FmtAbsHumidity, 0.0, ""},
        {U_Temperature, "°C", TDlgDiagram::FmtTemperature, 0.0, "0.0°C"},
        {U_Enthalpy, "kJ/kg", TDlgDiagram::FmtEnthalpy, 0.0, "0.0kJ/kg"},
        // An absolute value: the offset of the unit applies.
        {U_Temperature, "°F", TDlgDiagram::FmtTemperature, 100.0, "212.0°F"},
    };
    for (const Case &c : cases) {
        const QString caption = QString::fromUtf8(c.caption);
        SCOPED_TRACE(caption.toStdString());
        const int index = UnitIndex(c.unit, caption);
        ASSERT_GE(index, 0);
        TU_Form::SetNewIndex(c.unit, index, false);
        EXPECT_EQ(c.format(c.si), QString::fromUtf8(c.expected));
    }
    // Feet have no read-out field; the frames and the report use the unit table.
    const int feet = UnitIndex(U_Length, QStringLiteral("ft"));
    ASSERT_GE(feet, 0);
    TU_Form::SetNewIndex(U_Length, feet, false);
    EXPECT_EQ(TU_Form::PutFmtDimensionedValue(1234.5 * 0.3048, U_Length, 1, true), QStringLiteral("1234.5"));
}

// The window's units follow the form's, each at the index the settings
// keep for it, captioned by its own hidden label; a second window in the
// same process adds none twice.
TEST_F(MainWindowTest, StoredChoicesNameTheWindowsUnits)
{
    std::vector<std::pair<U_RepUnit, int>> added;
    for (int n = U_None; n < U_RepUnitCount; ++n) {
        const std::span<const TUnitDef> defs = UnitDefs(static_cast<U_RepUnit>(n));
        for (size_t i = 0; i < defs.size(); ++i)
            if (defs[i].v_From == TUnitCaption::MainWindow)
                added.emplace_back(static_cast<U_RepUnit>(n), static_cast<int>(i));
    }
    ASSERT_EQ(added.size(), 6u);
    {
        platform::Registry reg(platform::RegRoot::CurrentUser, platform::RegAccess::SetValue);
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(kUnitsRegistryKey), true));
        for (const auto &[unit, index] : added)
            ASSERT_TRUE(reg.writeInteger(QStringLiteral("Units%1").arg(int(unit)), index));
    }
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Start();
        for (const auto &[unit, index] : added) {
            const char *key = UnitDefs(unit)[size_t(index)].v_Key;
            SCOPED_TRACE(key);
            const auto *label = m_window->findChild<QLabel *>(QString::fromLatin1(key));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(TU_Form::DimensionCount(unit), index + 1);
            EXPECT_EQ(TU_Form::GetNewIndex(unit), index);
            EXPECT_EQ(TU_Form::GetCurrentString(unit), label->text());
        }
        EXPECT_EQ(F().Frm_Point1Airflow->Lbl_Dimension()->text(), F().Dim_Flow->text());
        EXPECT_EQ(F().Frm_Altitude->Lbl_Dimension()->text(), F().Dim_ft->text());
        EXPECT_EQ(TU_Form::GetDigits(U_Pressure, UnitIndexByKey(U_Pressure, "RB_Pressure_mBar")), 1);
        EXPECT_EQ(TU_Form::GetDigits(U_Pressure, UnitIndexByKey(U_Pressure, "RB_Pressure_mmH2O")), 1);
        m_window.reset();
    }
}

TEST_F(MainWindowTest, UserPointKeepsItsStateThroughAltitudeAndRebuild)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);
    ClickChart(RedizazPixel(40.0, 0.012));
    ASSERT_EQ(Title(), QStringLiteral("Redizazmetric point (UP)"));
    const double upT = w.UserPointDbt();
    const double upW = w.UserPointAH();
    ASSERT_NE(upT, NoAirState);

    // The read-out of the user point follows the new pressure; the state stays.
    EnterValue(F().Frm_Altitude, QStringLiteral("1500"));
    EXPECT_EQ(w.UserPointDbt(), upT);
    EXPECT_EQ(w.UserPointAH(), upW);
    EXPECT_EQ(Title(), QStringLiteral("Redizazmetric point (UP)"));
    const TAir high(1500.0);
    EXPECT_EQ(F().Txt_Pressure->text(), TDlgDiagram::FmtPressure(high.GetTotalPressure()));
    EXPECT_EQ(F().Txt_RH->text(),
              TBaseMsg::Number2FmtStr(high.RelativeHumidity(upW, upT), 1, 1) + QStringLiteral("%"));
    EXPECT_EQ(F().Txt_DryBulb->text(), TDlgDiagram::FmtTemperature(upT));

    // A new chart carries the user point and the mixture over.
    ChoosePreferences({}, true);
    ASSERT_NE(dynamic_cast<TMollierDiagram *>(w.Diagram()), nullptr);
    ClickChart(MollierPixel(upT, upW));
    EXPECT_EQ(w.RedizazPoint(), QStringLiteral("UP"));
    EXPECT_NE(w.UserPointDbt(), NoAirState);
    double TM, WM;
    w.ComputeMixPoint(TM, WM);
    ClickChart(MollierPixel(TM, WM));
    EXPECT_EQ(w.RedizazPoint(), QStringLiteral("P3"));
    EXPECT_EQ(w.UserPointDbt(), NoAirState);
}

TEST_F(MainWindowTest, PreferencesSwitchToMollierAndImperialUnitsAndSurviveARestart)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ChoosePreferences({{QStringLiteral("Grb_Temperature"), QStringLiteral("°F")},
                       {QStringLiteral("Grb_Enthalpy"), QStringLiteral("BTU/lbs")},
                       {QStringLiteral("Grb_AirFlow"), QStringLiteral("CFM")},
                       {QStringLiteral("Grb_Lengths"), QStringLiteral("ft")}},
                      true);

    ASSERT_NE(dynamic_cast<TMollierDiagram *>(w.Diagram()), nullptr);
    ExpectMollierLayout();
    EXPECT_EQ(F().Frm_Point1DBT->Txt_Value()->text(), QStringLiteral("77.0"));
    EXPECT_EQ(F().Frm_Point1DBT->Lbl_Dimension()->text(), QStringLiteral("°F"));
    EXPECT_EQ(F().Frm_Point1Airflow->Txt_Value()->text(), QStringLiteral("233"));
    EXPECT_EQ(F().Frm_Point1Airflow->Lbl_Dimension()->text(), QStringLiteral("CFM"));
    EXPECT_EQ(F().Frm_Altitude->Lbl_Dimension()->text(), QStringLiteral("ft"));
    EXPECT_NEAR(F().Frm_Point1DBT->GetVal(), 25.0, 1e-9);
    EXPECT_GT(w.DeltaEnthalpy(), 0.0);

    // Point 1 is still on the (new) chart.
    double T, RH, W;
    w.GetPointSpec(TMainPoint::P1, T, RH, W);
    ClickChart(MollierPixel(T, W));
    EXPECT_EQ(w.RedizazPoint(), QStringLiteral("P1"));
    EXPECT_EQ(F().Txt_DryBulb->text(), QStringLiteral("77.0°F"));

    // The column keeps to the bottom right corner when the window grows.
    w.resize(1000, 720);
    QApplication::processEvents();
    ExpectMollierLayout();

    CloseWindow();
    {
        platform::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(kPreferencesRegistryKey), false));
        EXPECT_EQ(reg.readBool(QStringLiteral("DiagramType"), true), false);
    }

    // A new start finds the same units and chart type.
    NewProcess();
    TDlgDiagram &again = Start();
    ASSERT_NE(dynamic_cast<TMollierDiagram *>(again.Diagram()), nullptr);
    EXPECT_EQ(F().Frm_Point1DBT->Txt_Value()->text(), QStringLiteral("77.0"));
    EXPECT_EQ(F().Frm_Point2DBT->Txt_Value()->text(), QStringLiteral("59.0"));
    EXPECT_EQ(F().Frm_Point1Airflow->Txt_Value()->text(), QStringLiteral("233"));
    EXPECT_EQ(TU_Form::GetCurrentString(U_Enthalpy), QStringLiteral("BTU/lbs"));
    EXPECT_GT(again.DeltaEnthalpy(), 0.0);
    ExpectMollierLayout();
}

TEST_F(MainWindowTest, PreferencesBackToRedizazmetricRestoresTheLeftColumn)
{
    TDlgDiagram &w = Start();
    ChoosePreferences({}, true);
    ASSERT_NE(dynamic_cast<TMollierDiagram *>(w.Diagram()), nullptr);
    ChoosePreferences({{QStringLiteral("Grb_Temperature"), QStringLiteral("°C")}}, false);
    ASSERT_NE(dynamic_cast<TRedizazDiagram *>(w.Diagram()), nullptr);
    EXPECT_EQ(F().Box_Altitude->pos(), QPoint(2, 2));
    EXPECT_EQ(F().Box_PointData->pos(), QPoint(2, 2 + 48 + 92 + 92 + 33));
    EXPECT_EQ(F().Img_Logo->pos(), QPoint(415, 2));
    EXPECT_EQ(w.DeltaEnthalpy(), 0.0);
}

TEST_F(MainWindowTest, LogoOpensTheMakersWebPage)
{
    Start();
    const DesktopOpenerStandIn opener(DesktopOpenerStandIn::kOpens);
    ASSERT_TRUE(opener.IsValid());
    QTest::mouseClick(F().Img_Logo, Qt::LeftButton);
    EXPECT_EQ(opener.Argument(), QString::fromLatin1(kMakerWebPage));
    EXPECT_TRUE(DesktopOpenerStandIn::OpenersEnded());
}

TEST_F(MainWindowTest, ClosingBeforeTheSetUpStoresNothing)
{
    {
        platform::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(kUnitsRegistryKey), true));
        ASSERT_TRUE(reg.writeInteger(QStringLiteral("Units%1").arg(int(U_Temperature)), 1));
    }
    auto w = std::make_unique<TDlgDiagram>();
    EXPECT_FALSE(w->IsSetUp());
    EXPECT_TRUE(w->close());
    platform::Registry reg;
    ASSERT_TRUE(reg.openKey(QString::fromLatin1(kUnitsRegistryKey), false));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Units%1").arg(int(U_Temperature)), -1), 1);
    EXPECT_FALSE(reg.keyExists(QString::fromLatin1(kPreferencesRegistryKey)));
}

TEST_F(MainWindowTest, ChoicesThatCannotBeStoredAreReportedOnceAndTheWindowCarriesOn)
{
    ResetSettingsStoredNote();
    Start();
    // A folder in place of the store cannot be read nor replaced.
    const QString store = platform::Registry::storeFile(platform::RegRoot::CurrentUser);
    QFile::remove(store);
    ASSERT_TRUE(QDir().mkpath(store));
    QStringList warnings;
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *text = modal->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"))) {
            warnings << text->toPlainText();
            modal->findChild<QPushButton *>(QStringLiteral("Btn_OK"))->click();
        }
    });
    // New preferences are stored as the chart is rebuilt, and again on closing.
    ChoosePreferences({}, true);
    // The Mollier choice holds for this session.
    EXPECT_FALSE(DiagramType);
    ExpectMollierLayout();
    CloseWindow();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(store));
    EXPECT_TRUE(QFileInfo(store).isDir());
    ResetSettingsStoredNote();
}

} // namespace
