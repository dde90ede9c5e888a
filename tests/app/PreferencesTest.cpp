/*
 * These tests drive the preferences dialog through its unit groups and diagram page, checking
 * results against the global unit table TU_Form and the globals DiagramType and the four chart
 * colors. The fixture saves those globals and sets every unit to index 0. It restores the chart's
 * registry defaults, records the resulting colors, and puts everything back in TearDown, so each
 * test may change the globals freely. Modal tests queue their clicks through dlgtest::WhenModal;
 * the clicks run once Execute shows the dialog, and the results are read after Execute returns.
 * Tests that add dimensions to the table remove the last ones again before they end.
 */
#include "app/FrmPreferences.h"

#include "chart/RedizazGraph.h"
#include "dialogs/DialogTestUtil.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "platform/RadioGroup.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Pairs a group box's object name with the unit its radio items choose between.
struct TGroupOfUnit
{
    const char *name;
    U_RepUnit unit;
};

// In the order OK applies them.
const std::array<TGroupOfUnit, 7> kGroups = {{{"Grb_Temperature", U_Temperature},
                                              {"Grb_Lengths", U_Length},
                                              {"Grb_AbsoluteHumidity", U_Humidity},
                                              {"Grb_Enthalpy", U_Enthalpy},
                                              {"Grb_AirFlow", U_Airflow},
                                              {"Grb_Pressure", U_Pressure},
                                              {"Grb_Density", U_Density}}};

QGroupBox *Group(QWidget *dlg, const char *name)
{
    // Returns nullptr when no group has that name.
    return dlg->findChild<QGroupBox *>(QString::fromLatin1(name));
}

template <class T> T *Child(QWidget *dlg, const char *name)
{
    return dlg->findChild<T *>(QString::fromLatin1(name));
}

QString HintShown(QWidget *dlg)
{
    auto *frame = Child<TFraBottomPanelExt>(dlg, "Frm_Bottom");
    // Reads the first panel of the bottom frame's status bar; gives an empty string when the frame
    // is missing.
    return frame ? StatusBarPanels(frame->Ctl_StatusBar()).value(0)->text() : QString();
}

// Clicks a page's tab, then a radio button on it, as a user would.
void ChooseOnPage(QWidget *dlg, int page, QAbstractButton *button)
{
    // The tab is clicked first so that the button's page is current before the button is clicked.
    auto *pages = Child<QTabWidget>(dlg, "Pg_Preferences");
    QTabBar *bar = pages->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    // Clicks 6 pixels from the left edge at half height, the same place for every button whatever
    // its width.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

class PreferencesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The table is filled once per suite, and only when the temperature unit has no dimensions
        // yet.
        if (TU_Form::DimensionCount(U_Temperature) == 0)
            TU_Form::InitializeUnits();
    }

    void SetUp() override
    {
        for (const TGroupOfUnit &g : kGroups)
            v_savedUnits.push_back(TU_Form::GetNewIndex(g.unit));
        v_savedType = DiagramType;
        v_savedColors = {ColorDBT, ColorAH, ColorRH, ColorE};
        for (const TGroupOfUnit &g : kGroups)
            TU_Form::SetNewIndex(g.unit, 0, false);
        // The colors read just after this are the defaults the Restore Defaults tests compare to;
        // ChoosingMollier relies on DiagramType being true here.
        TAirPropDiagram::RestoreRegistryDefaults();
        v_defaultColors = {ColorDBT, ColorAH, ColorRH, ColorE};
    }

    void TearDown() override
    {
        for (size_t i = 0; i < kGroups.size(); ++i)
            TU_Form::SetNewIndex(kGroups[i].unit, v_savedUnits[i], false);
        DiagramType = v_savedType;
        ColorDBT = v_savedColors[0];
        ColorAH = v_savedColors[1];
        ColorRH = v_savedColors[2];
        ColorE = v_savedColors[3];
        // Deletions deferred by this test's dialogs run now, before the next test starts.
        dlgtest::FlushDeferredDeletes();
    }

    // Fixed order DBT, AH, RH, E, the same as v_savedColors and v_defaultColors.
    static std::array<platform::TColor, 4> Colors() { return {ColorDBT, ColorAH, ColorRH, ColorE}; }

    static void SetOtherColors()
    {
        // Each value differs from the defaults, so a reset to the defaults shows in Colors().
        ColorDBT = 0x010203;
        ColorAH = 0x040506;
        ColorRH = 0x070809;
        ColorE = 0x0A0B0C;
    }

    // One saved index per kGroups entry.
    std::vector<int> v_savedUnits;
    bool v_savedType = true;
    std::array<platform::TColor, 4> v_savedColors{};
    // Chart colors right after RestoreRegistryDefaults in SetUp.
    std::array<platform::TColor, 4> v_defaultColors{};
};

} // namespace

TEST_F(PreferencesTest, FormAndGroupsFromTheUnitTable)
{
    // Create returns an owning handle; get() hands the raw widget to the Qt calls.
    auto dlg = TBasicDialog::Create<TFrm_Preferences>();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(dlg->size(), QSize(494, 393));
    EXPECT_EQ(dlg->font().pixelSize(), 13);
    const QRect area = dlg->screen()->availableGeometry();
    // Centred on the screen (within the window frame, which the move ignores).
    EXPECT_LE(std::abs(dlg->frameGeometry().center().x() - area.center().x()), 4);
    // The vertical allowance of 16 is wider than the horizontal allowance of 4, since the frame
    // adds more at the top than at the sides.
    EXPECT_LE(std::abs(dlg->frameGeometry().center().y() - area.center().y()), 16);

    auto *pages = Child<QTabWidget>(dlg.get(), "Pg_Preferences");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Units"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("Diagrams"));
    // The dialog opens on the units page.
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Tab_Units"));

    for (const TGroupOfUnit &g : kGroups) {
        QGroupBox *grp = Group(dlg.get(), g.name);
        ASSERT_NE(grp, nullptr) << g.name;
        EXPECT_EQ(grp->title(), TU_Form::UnitString(g.unit)) << g.name;
        QStringList captions;
        // Expected captions are built from the table in index order, so the group must mirror the
        // table exactly.
        for (int i = 0; i < TU_Form::DimensionCount(g.unit); ++i)
            captions << TU_Form::GetSpecificString(g.unit, i);
        EXPECT_EQ(platform::RadioGroupItemTexts(grp), captions) << g.name;
        EXPECT_EQ(platform::RadioGroupItemIndex(grp), 0) << g.name;
        // Every item lies inside its group, none on top of another.
        const QList<QRadioButton *> items = platform::RadioGroupItems(grp);
        // Each item is compared with every earlier item, so every pair is checked once.
        for (int i = 0; i < items.size(); ++i) {
            EXPECT_TRUE(grp->rect().contains(items[i]->geometry())) << g.name << " item " << i;
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(items[i]->geometry().intersects(items[j]->geometry())) << g.name;
        }
        // Every group needs some long hint; only the temperature text is checked word for word.
        EXPECT_FALSE(TBasicDialog::LongHint(grp).isEmpty()) << g.name;
    }
    EXPECT_EQ(TBasicDialog::LongHint(Group(dlg.get(), "Grb_Temperature")),
              QStringLiteral("Choose the unit of temperature"));

    auto *redizaz = Child<QRadioButton>(dlg.get(), "RB_Redizaz");
    auto *mollier = Child<QRadioButton>(dlg.get(), "RB_Mollier");
    EXPECT_EQ(redizaz->text(), QStringLiteral("Redizazmetric diagram"));
    EXPECT_EQ(mollier->text(), QStringLiteral("Mollier diagram"));
    EXPECT_TRUE(redizaz->isChecked());
    auto *defaults = Child<QPushButton>(dlg.get(), "Btn_Defaults");
    EXPECT_EQ(defaults->text(), QStringLiteral("Restore Defaults"));

    auto *bottom = Child<TFraBottomPanelExt>(dlg.get(), "Frm_Bottom");
    ASSERT_NE(bottom, nullptr);
    // A 65-pixel bottom panel spans the full width at the foot of the dialog: y = 393 - 65 = 328.
    EXPECT_EQ(bottom->geometry(), QRect(0, 393 - 65, 494, 65));
    EXPECT_FALSE(bottom->Btn_Cancel()->isHidden());
}

TEST_F(PreferencesTest, TwoColumnGroupsFillColumnByColumn)
{
    // Adding 0, 1 and 2 temperature dimensions covers both an even and an odd item count.
    for (int extra : {0, 1, 2}) {
        for (int i = 0; i < extra; ++i)
            TU_Form::AddDimension(U_Temperature, QStringLiteral("T%1").arg(i), 1, 1.0L, 0.0L);
        const int count = TU_Form::DimensionCount(U_Temperature);
        // Rounds up, so the first column holds the extra item: with 5 items perColumn is 3, items
        // 0 to 2 sit on the left and 3 and 4 on the right.
        const int perColumn = (count + 1) / 2;
        {
            auto dlg = TBasicDialog::Create<TFrm_Preferences>();
            dlg->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
            const QList<QRadioButton *> items = platform::RadioGroupItems(Group(dlg.get(), "Grb_Temperature"));
            ASSERT_EQ(items.size(), count);
            for (int i = 0; i < count; ++i) {
                // Same column as the top of its column, one row further down.
                const QRadioButton *top = items[i / perColumn * perColumn];
                EXPECT_EQ(items[i]->x(), top->x()) << count << " item " << i;
                // GE rather than EQ allows spacing between rows.
                EXPECT_GE(items[i]->y(), top->y() + (i % perColumn) * items[i]->height()) << count << " item " << i;
            }
            // The second column starts to the right of the first, on the same top row.
            EXPECT_GT(items[perColumn]->x(), items[0]->x()) << count;
            EXPECT_EQ(items[perColumn]->y(), items[0]->y()) << count;
        }
        // AddDimension appended at the end, so removing from the end takes out exactly the added
        // ones, after the dialog's scope has closed.
        for (int i = 0; i < extra; ++i)
            TU_Form::DeleteDimension(U_Temperature, TU_Form::DimensionCount(U_Temperature) - 1);
    }
}

TEST_F(PreferencesTest, OpensWithTheUnitsAndChartInEffect)
{
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    TU_Form::SetNewIndex(U_Airflow, 2, false);
    // False selects the Mollier diagram, as the checks below show.
    DiagramType = false;
    auto dlg = TBasicDialog::Create<TFrm_Preferences>();
    QGroupBox *temp = Group(dlg.get(), "Grb_Temperature");
    // The dialog shows the indices in effect, not the fixture's zeros.
    EXPECT_EQ(platform::RadioGroupItemIndex(temp), 1);
    EXPECT_EQ(platform::RadioGroupItems(temp).value(1)->text(), TU_Form::GetSpecificString(U_Temperature, 1));
    EXPECT_EQ(platform::RadioGroupItemIndex(Group(dlg.get(), "Grb_AirFlow")), 2);
    EXPECT_TRUE(Child<QRadioButton>(dlg.get(), "RB_Mollier")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(dlg.get(), "RB_Redizaz")->isChecked());
}

TEST_F(PreferencesTest, OkAppliesEveryGroupInOrderWithSubscribersNotified)
{
    QObject subscriber;
    std::vector<std::pair<U_RepUnit, int>> notified;
    for (const TGroupOfUnit &g : kGroups) {
        const U_RepUnit unit = g.unit;
        // The callback's arguments carry no unit, so the lambda captures it to record which group
        // fired.
        TU_Form::RegisterDimChange(
            &subscriber,
            [&notified, unit](QObject *, int, const QString &, int NewIndex, const QString &) {
                notified.emplace_back(unit, NewIndex);
            },
            unit);
    }

    auto dlg = TBasicDialog::Create<TFrm_Preferences>();
    // The clicks are queued here and run once Execute's modal loop has shown the dialog.
    dlgtest::WhenModal([&](QWidget *w) {
        QTest::mouseClick(platform::RadioGroupItems(Group(w, "Grb_Temperature")).value(1), Qt::LeftButton);
        QTest::mouseClick(platform::RadioGroupItems(Group(w, "Grb_Pressure")).value(2), Qt::LeftButton);
        QTest::mouseClick(Child<TFraBottomPanelExt>(w, "Frm_Bottom")->Btn_OK(), Qt::LeftButton);
    });
    EXPECT_TRUE(dlg->Execute());

    EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 1);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Pressure), 2);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Airflow), 0);
    // OK notifies once per group, including unchanged ones such as air flow, and in kGroups order.
    ASSERT_EQ(notified.size(), kGroups.size());
    for (size_t i = 0; i < kGroups.size(); ++i)
        EXPECT_EQ(notified[i].first, kGroups[i].unit) << i;
    // The temperature notification carries the new index 1.
    EXPECT_EQ(notified[0].second, 1);
    // No diagram was chosen, so the type stays as it was.
    EXPECT_TRUE(DiagramType);

    // Unregistering stops later changes from calling lambdas that refer to this test's stack.
    for (const TGroupOfUnit &g : kGroups)
        TU_Form::UnregisterDimChange(&subscriber, nullptr, g.unit);
}

TEST_F(PreferencesTest, CancelAndEscapeChangeNothing)
{
    // Each pass resets the globals first, so the Cancel pass and the Escape pass start alike.
    for (bool escape : {false, true}) {
        TU_Form::SetNewIndex(U_Temperature, 1, false);
        DiagramType = true;
        SetOtherColors();
        auto dlg = TBasicDialog::Create<TFrm_Preferences>();
        dlgtest::WhenModal([&](QWidget *w) {
            // Changes both a unit and the diagram type; neither may reach the globals.
            QTest::mouseClick(platform::RadioGroupItems(Group(w, "Grb_Temperature")).value(0), Qt::LeftButton);
            ChooseOnPage(w, 1, Child<QRadioButton>(w, "RB_Mollier"));
            if (escape)
                QTest::keyClick(w, Qt::Key_Escape);
            else
                QTest::mouseClick(Child<TFraBottomPanelExt>(w, "Frm_Bottom")->Btn_Cancel(), Qt::LeftButton);
        });
        // Execute returns false for both Cancel and Escape.
        EXPECT_FALSE(dlg->Execute()) << escape;
        EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 1) << escape;
        EXPECT_TRUE(DiagramType) << escape;
        // The first color is still the SetOtherColors value 0x010203.
        EXPECT_EQ(Colors()[0], platform::TColor(0x010203)) << escape;
    }
}

TEST_F(PreferencesTest, RestoreDefaultsThenOk)
{
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    TU_Form::SetNewIndex(U_Airflow, 2, false);
    TU_Form::SetNewIndex(U_Humidity, 1, false);
    DiagramType = false;
    SetOtherColors();

    auto dlg = TBasicDialog::Create<TFrm_Preferences>();
    std::vector<int> indicesAfterClick;
    bool redizazChecked = false;
    dlgtest::WhenModal([&](QWidget *w) {
        // The defaults button resets every group to index 0 and checks RB_Redizaz inside the
        // dialog at once; OK then applies them.
        QTest::mouseClick(Child<QPushButton>(w, "Btn_Defaults"), Qt::LeftButton);
        for (const TGroupOfUnit &g : kGroups)
            indicesAfterClick.push_back(platform::RadioGroupItemIndex(Group(w, g.name)));
        redizazChecked = Child<QRadioButton>(w, "RB_Redizaz")->isChecked();
        QTest::mouseClick(Child<TFraBottomPanelExt>(w, "Frm_Bottom")->Btn_OK(), Qt::LeftButton);
    });
    EXPECT_TRUE(dlg->Execute());

    EXPECT_EQ(indicesAfterClick, std::vector<int>(kGroups.size(), 0));
    EXPECT_TRUE(redizazChecked);
    for (const TGroupOfUnit &g : kGroups)
        EXPECT_EQ(TU_Form::GetNewIndex(g.unit), 0) << g.name;
    EXPECT_TRUE(DiagramType);
    // Equal to the colors RestoreRegistryDefaults gave in SetUp.
    EXPECT_EQ(Colors(), v_defaultColors);
}

TEST_F(PreferencesTest, RestoreDefaultsThenCancelStillResetsTheChartSettings)
{
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    TU_Form::SetNewIndex(U_Pressure, 2, false);
    DiagramType = false;
    SetOtherColors();

    auto dlg = TBasicDialog::Create<TFrm_Preferences>();
    bool typeRightAfterClick = false;
    dlgtest::WhenModal([&](QWidget *w) {
        QTest::mouseClick(Child<QPushButton>(w, "Btn_Defaults"), Qt::LeftButton);
        typeRightAfterClick = DiagramType; // reset at once, not on OK
        QTest::mouseClick(Child<TFraBottomPanelExt>(w, "Frm_Bottom")->Btn_Cancel(), Qt::LeftButton);
    });
    // Cancel closes the dialog, yet the chart settings reset by the button remain reset.
    EXPECT_FALSE(dlg->Execute());

    EXPECT_TRUE(typeRightAfterClick);
    // The unit choices stay...
    EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 1);
    EXPECT_EQ(TU_Form::GetNewIndex(U_Pressure), 2);
    // ...but the chart settings are the defaults from now on.
    EXPECT_TRUE(DiagramType);
    // The colors stay at the defaults even though the dialog was cancelled.
    EXPECT_EQ(Colors(), v_defaultColors);
}

TEST_F(PreferencesTest, ChoosingMollier)
{
    // Set by RestoreRegistryDefaults in SetUp.
    ASSERT_TRUE(DiagramType);
    auto dlg = TBasicDialog::Create<TFrm_Preferences>();
    dlgtest::WhenModal([&](QWidget *w) {
        // Page 1 is the diagrams page.
        ChooseOnPage(w, 1, Child<QRadioButton>(w, "RB_Mollier"));
        QTest::mouseClick(Child<TFraBottomPanelExt>(w, "Frm_Bottom")->Btn_OK(), Qt::LeftButton);
    });
    EXPECT_TRUE(dlg->Execute());
    EXPECT_FALSE(DiagramType);
    // Units left untouched keep the fixture's index 0.
    EXPECT_EQ(TU_Form::GetNewIndex(U_Temperature), 0);
}

TEST_F(PreferencesTest, HintsOfGroupsAndDefaultsButtonReachTheStatusBar)
{
    auto dlg = TBasicDialog::Create<TFrm_Preferences>();
    dlg->show();
    dlg->activateWindow();
    // Focus changes below produce hints only once the dialog is the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));

    // Focus on an item of a group shows the group's hint.
    platform::RadioGroupItems(Group(dlg.get(), "Grb_Enthalpy")).value(0)->setFocus(Qt::TabFocusReason);
    // The item's focus shows its group's hint, not a hint of its own.
    EXPECT_EQ(HintShown(dlg.get()), QStringLiteral("Choose the unit of enthalpy"));
    Child<QPushButton>(dlg.get(), "Btn_Defaults")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(HintShown(dlg.get()), QStringLiteral("Restores all settings to their default values"));

    // Pointing works for the group frame and for its items.
    QGroupBox *density = Group(dlg.get(), "Grb_Density");
    // Moves to 3 pixels inside the lower right corner of the frame.
    QTest::mouseMove(density, QPoint(density->width() - 3, density->height() - 3));
    EXPECT_EQ(HintShown(dlg.get()), QStringLiteral("Choose the unit of density"));
    QRadioButton *celsius = platform::RadioGroupItems(Group(dlg.get(), "Grb_Temperature")).value(0);
    QTest::mouseMove(celsius, QPoint(3, 3));
    // Pointing at an item also gives its group's hint.
    EXPECT_EQ(HintShown(dlg.get()), QStringLiteral("Choose the unit of temperature"));
}

namespace {

// Saves a picture of w when NIMBREL_LOOK_DIR names a folder (for a person to
// look at); the checks below do not depend on it.
void SaveLook(QWidget *w, const char *name)
{
    const QString dir = qEnvironmentVariable("NIMBREL_LOOK_DIR");
    // With the variable unset nothing is saved; grab renders the widget as currently shown.
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// Texts that do not fit their control, as "name: text".
QStringList ClippedTexts(QWidget *root)
{
    QStringList out;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        // isVisibleTo skips buttons on the page not shown, so each page is checked while it is
        // current; the report gives both widths, e.g. "(120 > 100)".
        if (b->isVisibleTo(root) && b->sizeHint().width() > b->width())
            out << b->objectName() + QStringLiteral(": ") + b->text() +
                       QStringLiteral(" (%1 > %2)").arg(b->sizeHint().width()).arg(b->width());
    }
    for (QGroupBox *g : root->findChildren<QGroupBox *>()) {
        // A title needs its text width plus 16 pixels to fit inside its group's frame.
        const int need = g->fontMetrics().horizontalAdvance(g->title()) + 16;
        if (g->isVisibleTo(root) && need > g->width())
            out << g->objectName() + QStringLiteral(": ") + g->title();
    }
    return out;
}

} // namespace

TEST_F(PreferencesTest, NothingClippedWithTheMainWindowsUnits)
{
    // The main window adds these imperial units; take them out again after.
    struct Added
    {
        U_RepUnit unit;
        const char *caption;
        long double scale;
    };
    const Added added[] = {{U_Airflow, "CFM", 0.4719474432644405L}, {U_Length, "ft", 0.3048L},
                           {U_Density, "lbs/ft\u00b3", 16.01846L},  {U_Enthalpy, "BTU/lbs", 2.326L},
                           {U_Pressure, "inH2O", 249.08890833L},    {U_Humidity, "GPP", 1.0L / 7000.0L}};
    // AddDimension appends, so each added unit is the last of its group until the loop at the end
    // removes it.
    for (const Added &a : added)
        TU_Form::AddDimension(a.unit, QString::fromUtf8(a.caption), 1, a.scale, 0.0L);
    // Index 1 makes a non-default temperature item the checked one during the check.
    TU_Form::SetNewIndex(U_Temperature, 1, false);

    {
        auto dlg = TBasicDialog::Create<TFrm_Preferences>();
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        // The added unit brings the air-flow group to four items.
        EXPECT_EQ(platform::RadioGroupItems(Group(dlg.get(), "Grb_AirFlow")).size(), 4);
        EXPECT_EQ(ClippedTexts(dlg.get()), QStringList());
        SaveLook(dlg.get(), "preferences-units");
        // Switching to page 1 makes its buttons visible to ClippedTexts.
        Child<QTabWidget>(dlg.get(), "Pg_Preferences")->setCurrentIndex(1);
        EXPECT_EQ(ClippedTexts(dlg.get()), QStringList());
        SaveLook(dlg.get(), "preferences-diagrams");
    }

    // The dialog's scope has closed, so the last dimension of each unit, the one added, can be
    // removed.
    for (const Added &a : added)
        TU_Form::DeleteDimension(a.unit, TU_Form::DimensionCount(a.unit) - 1);
}
