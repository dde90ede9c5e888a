// The entry column and the logo lie on top of the chart: no text of the
// chart may lie under them, at any altitude of the entry range, at any
// window size from the minimum up, in both charts and in SI and imperial
// units. Checked by geometry: the cells of the texts the window's chart drew
// against the controls' rectangles in the paint box.

#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/Frame_UnitTextScroll.h"
#include "app/WindowTestFixture.h"
#include "chart/PaintBox.h"
#include "chart/RedizazGraph.h"
#include "platform/QtCanvas.h"
#include "platform/Registry.h"

#include "ui_Diagram.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Setting
{
    bool mollier;
    bool imperial;
};

std::string Name(const Setting &s)
{
    return std::string(s.mollier ? "Mollier" : "redizazmetric") + (s.imperial ? " imperial" : " SI");
}

class ChartUnderControlsTest : public windowtest::Fixture<>
{
protected:
    // A later start with the chart type and the chart's units stored:
    // temperature, humidity ratio and enthalpy in SI or in °F, GPP and
    // BTU/lbs (the altitude stays in metres).
    TDlgDiagram &Start(const Setting &s)
    {
        m_window.reset();
        TU_Form::CleanupUnits();
        TU_Form::InitializeUnits();
        DiagramType = false;
        {
            platform::Registry reg;
            EXPECT_TRUE(reg.openKey(QString::fromLatin1(kPreferencesRegistryKey), true));
            reg.writeBool(QStringLiteral("DiagramType"), !s.mollier);
            reg.closeKey();
            EXPECT_TRUE(reg.openKey(QString::fromLatin1(kUnitsRegistryKey), true));
            // The imperial units the main window appends come after the built-in ones.
            reg.writeInteger(QStringLiteral("Units%1").arg(int(U_Temperature)), s.imperial ? 1 : 0);
            reg.writeInteger(QStringLiteral("Units%1").arg(int(U_Humidity)), s.imperial ? 3 : 0);
            reg.writeInteger(QStringLiteral("Units%1").arg(int(U_Enthalpy)), s.imperial ? 2 : 0);
        }
        ShowLaterStart();
        QApplication::processEvents();
        EXPECT_EQ(dynamic_cast<TMollierDiagram *>(m_window->Diagram()) != nullptr, s.mollier);
        EXPECT_EQ(TU_Form::GetCurrentString(U_Temperature), s.imperial ? QStringLiteral("°F") : QStringLiteral("°C"));
        EXPECT_EQ(TU_Form::GetCurrentString(U_Humidity), s.imperial ? QStringLiteral("GPP") : QStringLiteral("kg/kg"));
        EXPECT_EQ(TU_Form::GetCurrentString(U_Enthalpy),
                  s.imperial ? QStringLiteral("BTU/lbs") : QStringLiteral("kJ/kg"));
        return *m_window;
    }

    Ui::TDlgDiagram &F() { return *m_window->Form(); }

    // Types the altitude and presses Enter, as the user does.
    void EnterAltitude(int Metres)
    {
        QLineEdit *edit = F().Frm_Altitude->Txt_Value();
        edit->setFocus(Qt::MouseFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::number(Metres));
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(F().Frm_Altitude->GetVal(), Metres);
    }

    // Resizes the window and lets it lay out and draw.
    void Resize(QSize Size)
    {
        m_window->resize(Size);
        QApplication::processEvents();
        ASSERT_FALSE(F().PB_Diagram->IsInvalid());
    }

    // A control's rectangle in paint box pixels.
    QRect InPaintBox(const QWidget *w)
    {
        return QRect(w->mapTo(m_window.get(), QPoint()) - F().PB_Diagram->mapTo(m_window.get(), QPoint()), w->size());
    }

    // The cell of a text drawn; of the rightmost where it was drawn more than once.
    QRect Cell(const QString &Text)
    {
        QRect found;
        for (const auto &t : m_window->ChartTexts())
            if (t.Text == Text && (found.isNull() || t.Cell.Left > found.x()))
                found = QRect(t.Cell.Left, t.Cell.Top, t.Cell.Width(), t.Cell.Height());
        return found;
    }

    // The texts drawn over the given one's cell.
    QStringList TextsOver(const QString &Text)
    {
        const QRect cell = Cell(Text);
        QStringList over;
        for (const auto &t : m_window->ChartTexts())
            if (t.Text != Text && QRect(t.Cell.Left, t.Cell.Top, t.Cell.Width(), t.Cell.Height()).intersects(cell))
                over << t.Text;
        return over;
    }

    // The chart's titles, each drawn once.
    QStringList Titles()
    {
        const auto caption = [](U_RepUnit u) { return QStringLiteral(" (") + TU_Form::GetCurrentString(u) + ")"; };
        return {F().Lbl_Temperature->text() + caption(U_Temperature), F().Lbl_AbsHumidity->text() + caption(U_Humidity),
                F().Lbl_RelHumidity->text() + QStringLiteral(" (%)"), F().Lbl_Enthalpy->text() + caption(U_Enthalpy)};
    }

    // Every text drawn against every control on top of the chart; every
    // title drawn whole.
    void CheckNothingUnderControls(const std::string &Where)
    {
        SCOPED_TRACE(Where);
        const auto &texts = m_window->ChartTexts();
        ASSERT_GT(texts.size(), 50u);
        const QWidget *controls[] = {F().Box_Altitude, F().Box_SpecPoint1, F().Box_SpecPoint2,
                                     F().Pnl_Commands, F().Box_PointData,  F().Img_Logo};
        for (const QWidget *w : controls) {
            const QRect control = InPaintBox(w);
            for (const auto &t : texts) {
                const QRect cell(t.Cell.Left, t.Cell.Top, t.Cell.Width(), t.Cell.Height());
                EXPECT_FALSE(cell.intersects(control))
                    << '"' << t.Text.toStdString() << "\" at " << cell.x() << ',' << cell.y() << ' ' << cell.width()
                    << 'x' << cell.height() << " lies under " << w->objectName().toStdString() << " at " << control.x()
                    << ',' << control.y();
            }
        }
        for (const QString &title : Titles()) {
            int count = 0;
            for (const auto &t : texts)
                count += t.Text == title;
            EXPECT_EQ(count, 1) << title.toStdString();
        }
    }
};

TEST_F(ChartUnderControlsTest, NoTextOfTheChartLiesUnderTheColumnOrTheLogo)
{
    const QSize sizes[] = {{800, 650},  {815, 650}, {830, 660},  {850, 650},   {900, 666},
                           {1000, 700}, {800, 900}, {1600, 650}, {1280, 1024}, {1920, 1200}};
    for (const Setting s : {Setting{false, false}, Setting{false, true}, Setting{true, false}, Setting{true, true}}) {
        Start(s);
        for (int altitude = -500; altitude <= 2000; altitude += 100) {
            EnterAltitude(altitude);
            for (const QSize size : sizes) {
                Resize(size);
                CheckNothingUnderControls(
                    Name(s) +
                    QStringLiteral(", %1 m, %2 x %3").arg(altitude).arg(size.width()).arg(size.height()).toStdString());
            }
        }
    }
}

// At the size the window starts with, at sea level, the window's chart
// shows every text a chart with nothing on top of it shows: a label the
// column only grazes moves by a few pixels instead of going.
TEST_F(ChartUnderControlsTest, AtTheStartSizeNoTextIsLeftOut)
{
    for (const Setting s : {Setting{false, false}, Setting{false, true}, Setting{true, false}, Setting{true, true}}) {
        SCOPED_TRACE(Name(s));
        Start(s);
        Resize({900, 666});
        CheckNothingUnderControls("start size");

        platform::TBitmap picture(F().PB_Diagram->width(), F().PB_Diagram->height());
        picture.Canvas().Font().Assign(F().PB_Diagram->Canvas().Font());
        std::unique_ptr<TAirPropDiagram> plain;
        if (s.mollier)
            plain = std::make_unique<TMollierDiagram>(&picture.Canvas());
        else
            plain = std::make_unique<TRedizazDiagram>(&picture.Canvas());
        plain->SetBorder(10);
        plain->SetDimensions(picture.Width(), picture.Height());
        plain->SetDBTempTitle(F().Lbl_Temperature->text());
        plain->SetAHTitle(F().Lbl_AbsHumidity->text());
        plain->SetRHTitle(F().Lbl_RelHumidity->text());
        plain->SetETitle(F().Lbl_Enthalpy->text());
        picture.Canvas().StartTextLog();
        plain->DrawDiagram(true);
        const auto expected = picture.Canvas().TakeTextLog();

        const auto &shown = m_window->ChartTexts();
        ASSERT_EQ(shown.size(), expected.size());
        int moved = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            const auto &a = shown[i], &b = expected[i];
            ASSERT_EQ(a.Text, b.Text);
            const int dx = std::abs(a.Cell.Left - b.Cell.Left), dy = std::abs(a.Cell.Top - b.Cell.Top);
            EXPECT_LE(dx + dy, b.Cell.Height() / 2) << a.Text.toStdString();
            moved += dx + dy > 0;
        }
        EXPECT_LE(moved, 2);
    }
}

// Where nothing is in the way, the title and the logo keep their places;
// where they would meet, the logo moves down by the least that clears the
// title; where the column itself is in the title's way, the title goes up a
// line and right just past the column.
TEST_F(ChartUnderControlsTest, RelativeHumidityTitleAndLogoMoveOnlyAsFarAsNeeded)
{
    Start({false, false});
    const QString title = F().Lbl_RelHumidity->text() + QStringLiteral(" (%)");
    const QRect home(F().Box_Altitude->geometry().right() + 1, F().Box_Altitude->y(), F().Img_Logo->width(),
                     F().Img_Logo->height());

    Resize({900, 666});
    const QRect atSeaLevel = Cell(title);
    ASSERT_FALSE(atSeaLevel.isNull());
    EXPECT_EQ(F().Img_Logo->geometry(), home);

    EnterAltitude(2000);
    const QRect high = Cell(title);
    ASSERT_FALSE(high.isNull());
    EXPECT_EQ(high.y(), atSeaLevel.y()); // same line, further left
    EXPECT_LT(high.x(), atSeaLevel.x());
    EXPECT_TRUE(high.intersects(home)); // where the logo stood
    EXPECT_EQ(F().Img_Logo->x(), home.x());
    EXPECT_EQ(F().Img_Logo->y(), high.bottom() + 1);

    Resize({800, 650});
    const QRect narrow = Cell(title);
    const QRect altitudeBox = InPaintBox(F().Box_Altitude);
    EXPECT_LT(narrow.y(), high.y()); // the first title line
    EXPECT_EQ(narrow.x(), altitudeBox.right() + 1);
    EXPECT_EQ(F().Img_Logo->y(), narrow.bottom() + 1);
    const QRect humidityTitle = Cell(Titles().at(1));
    EXPECT_EQ(humidityTitle.y(), narrow.y());
    EXPECT_LT(narrow.right(), humidityTitle.left());
    EXPECT_EQ(TextsOver(title).join(QStringLiteral(", ")).toStdString(), "");

    // Back at sea level everything returns.
    EnterAltitude(0);
    Resize({900, 666});
    EXPECT_EQ(Cell(title), atSeaLevel);
    EXPECT_EQ(F().Img_Logo->geometry(), home);
}

// On the Mollier diagram the relative-humidity title below the curves' ends
// rises just clear of the column when the window is low and the site high,
// and the enthalpy labels near the curves' ends give way to it.
TEST_F(ChartUnderControlsTest, MollierTitleRisesJustClearOfTheColumn)
{
    Start({true, false});
    const QString title = F().Lbl_RelHumidity->text() + QStringLiteral(" (%)");
    Resize({800, 650});
    const QRect atSeaLevel = Cell(title);
    ASSERT_FALSE(atSeaLevel.isNull());
    EXPECT_LT(atSeaLevel.bottom() + 1, InPaintBox(F().Box_Altitude).top()); // clear by itself

    EnterAltitude(2000);
    const QRect high = Cell(title);
    ASSERT_FALSE(high.isNull());
    EXPECT_EQ(high.bottom() + 1, InPaintBox(F().Box_Altitude).top());
    EXPECT_GT(high.top(), Cell(QStringLiteral("100")).bottom()); // still below its number
    // Where it rose to, the enthalpy labels give way.
    EXPECT_EQ(TextsOver(title).join(QStringLiteral(", ")).toStdString(), "");
}

} // namespace
