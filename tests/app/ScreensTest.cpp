// Windows on screens of several sizes, places and font densities: each test
// of "ScreensTest" starts this test program again on offscreen screens made
// to measure (the platform reads them from a file), where a test of
// "OnScreens" looks at the windows and dialogs.

#include "WindowTestFixture.h"

#include "app/FrmPreferences.h"
#include "common/ModalWatcher.h"
#include "dialogs/BaseMsgMan.h"
#include "service/AutoUpgradeForm.h"
#include "service/AutoUpgradeHint.h"
#include "service/FrmAbout.h"
#include "service/FrmLicense.h"
#include "service/FrmPrivacy.h"
#include "service/LocaleChoice.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr char kOnScreensVariable[] = "NIMBREL_TEST_ON_SCREENS";

struct Screen
{
    int x, y, width, height, dpi;
};

QJsonObject ScreenObject(const Screen &s, int index)
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Screen%1").arg(index)},
                       {QStringLiteral("x"), s.x},
                       {QStringLiteral("y"), s.y},
                       {QStringLiteral("width"), s.width},
                       {QStringLiteral("height"), s.height},
                       {QStringLiteral("logicalDpi"), s.dpi},
                       {QStringLiteral("logicalBaseDpi"), 96},
                       {QStringLiteral("dpr"), 1}};
}

// Runs the test "OnScreens.<test>" of this program on the screens given,
// the first of them primary; fails with its output unless it passes.
void RunOnScreens(const std::vector<Screen> &screens, const char *test)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QJsonArray list;
    for (std::size_t i = 0; i < screens.size(); ++i)
        list.append(ScreenObject(screens[i], int(i)));
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), list}}).toJson());
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QString::fromLatin1(kOnScreensVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OnScreens.") + QLatin1String(test)});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(10000);
    }
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matches nothing passes too: the test must have run.
    EXPECT_TRUE(output.contains("[       OK ] OnScreens.")) << output.toStdString();
}

class OnScreens : public windowtest::Fixture<>
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kOnScreensVariable))
            GTEST_SKIP() << "started by ScreensTest on screens of its own";
        windowtest::Fixture<>::SetUp();
    }

    // Shows dlg, lets check look at it, and closes it.
    template <class T> void Look(TOwnedDialog<T> dlg, const std::function<void(QWidget *)> &check)
    {
        ASSERT_TRUE(dlg);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        SCOPED_TRACE(dlg->objectName().toStdString());
        check(dlg.get());
        dlg->close();
    }

    // Every dialog of the program, owned by pOwner, each shown in turn to
    // check; the message box comes through its display operation.
    void LookAtEveryDialog(QWidget *pOwner, const std::function<void(QWidget *)> &check)
    {
        {
            // The version list cannot be fetched here: its message is a
            // dialog to look at as well.
            ModalWatcher closer([&](QWidget *w) {
                check(w);
                w->close();
            });
            Look(TBasicDialog::Create<TFrmUpgrade>(pOwner, false, false), check);
            TBaseMsg::DisplayHint(pOwner, -100, nullptr);
            const QStringList lines = {QStringLiteral("A message of several lines\nto read\nin the box")};
            TBaseMsg::DisplayWarning(pOwner, -100, &lines);
            EXPECT_GE(closer.Seen(), 2);
        }
        Look(TBasicDialog::Create<TFrm_AboutBox>(pOwner, 8, QStringLiteral(" "), nullptr), check);
        Look(TBasicDialog::Create<TFrm_License>(pOwner, true), check);
        Look(TBasicDialog::Create<TFrm_Privacy>(pOwner, QStringLiteral("Nimbrel Program")), check);
        Look(TBasicDialog::Create<TFrm_Preferences>(pOwner), check);
        Look(TBasicDialog::Create<TFrmLocaleChoice>(pOwner, QStringLiteral("Nimbrel Program")), check);
        Look(TBasicDialog::Create<TFrmAutoUpgradeHint>(pOwner, QStringLiteral("Nimbrel Program")), check);
    }
};

// ---- on two screens ------------------------------------------------------------

TEST(ScreensTest, DialogsOpenOnTheScreenOfTheirWindow)
{
    RunOnScreens({{0, 0, 1280, 1024, 96}, {1280, 0, 1920, 1080, 96}}, "DialogsOpenOnTheScreenOfTheirWindow");
}

TEST_F(OnScreens, DialogsOpenOnTheScreenOfTheirWindow)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen *primary = QGuiApplication::primaryScreen();
    QScreen *other = screens[0] == primary ? screens[1] : screens[0];

    // With no window to belong to, the screen of the pointer.
    QCursor::setPos(other->availableGeometry().center());
    ShowLaterStart();
    EXPECT_EQ(m_window->screen(), other);
    EXPECT_TRUE(other->availableGeometry().contains(m_window->frameGeometry()));

    // The main window on the other screen, the pointer on the primary one:
    // its dialogs come where it is.
    m_window->move(other->availableGeometry().topLeft() + QPoint(40, 30));
    QTest::qWait(20);
    ASSERT_EQ(m_window->screen(), other);
    QCursor::setPos(primary->availableGeometry().center());
    int looked = 0;
    LookAtEveryDialog(m_window.get(), [&](QWidget *dlg) {
        ++looked;
        EXPECT_EQ(dlg->screen(), other);
        const QRect area = other->availableGeometry();
        EXPECT_TRUE(area.contains(dlg->frameGeometry()));
        // Centred on it.
        EXPECT_LE(std::abs(dlg->frameGeometry().center().x() - area.center().x()), 2);
        EXPECT_LE(std::abs(dlg->frameGeometry().center().y() - area.center().y()), 2);
    });
    EXPECT_GE(looked, 9);

    // A message with no window to belong to goes to the pointer's screen.
    QCursor::setPos(other->availableGeometry().center());
    ModalWatcher closer([&](QWidget *w) {
        EXPECT_EQ(w->screen(), other);
        w->close();
    });
    TBaseMsg::DisplayHint(nullptr, -100, nullptr);
    EXPECT_EQ(closer.Seen(), 1);
}

// ---- on small screens -------------------------------------------------------------

// 1920 x 1080 at a scale of 2 gives the program a screen of 960 x 540.
class ScreensFitTest : public ::testing::TestWithParam<Screen>
{};

TEST_P(ScreensFitTest, WindowsAndDialogsFitTheScreen) { RunOnScreens({GetParam()}, "WindowsAndDialogsFitTheScreen"); }

INSTANTIATE_TEST_SUITE_P(Sizes, ScreensFitTest,
                         ::testing::Values(Screen{0, 0, 960, 540, 96}, Screen{0, 0, 1024, 600, 96},
                                           Screen{0, 0, 1280, 720, 96}),
                         [](const ::testing::TestParamInfo<Screen> &info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(OnScreens, WindowsAndDialogsFitTheScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    ShowLaterStart();
    // A window manager frames and places the window as it maps it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(m_window->frameGeometry()); }, 2000));
    EXPECT_LE(m_window->minimumWidth(), area.width());
    EXPECT_LE(m_window->minimumHeight(), area.height());
    // The tool bar's commands are on the screen.
    for (QWidget *w : m_window->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^TB_")))) {
        EXPECT_TRUE(area.contains(QRect(w->mapToGlobal(QPoint()), w->size()))) << w->objectName().toStdString();
    }

    LookAtEveryDialog(m_window.get(), [&](QWidget *dlg) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(dlg->frameGeometry()); }, 2000))
            << dlg->objectName().toStdString();
        // Each button can be reached: scrolled to where needed, it is whole
        // in sight.
        for (QAbstractButton *b : dlg->findChildren<QAbstractButton *>()) {
            if (!b->isVisibleTo(dlg))
                continue;
            for (QWidget *p = b->parentWidget(); p && p != dlg; p = p->parentWidget()) {
                if (auto *scroller = qobject_cast<QScrollArea *>(p))
                    scroller->ensureWidgetVisible(b, 0, 0);
            }
            QApplication::processEvents();
            EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect())
                << dlg->objectName().toStdString() << " " << b->objectName().toStdString();
        }
    });
}

// ---- at font densities ----------------------------------------------------------

class ScreensFontTest : public ::testing::TestWithParam<int>
{};

TEST_P(ScreensFontTest, TextsOfEveryDialogAreWhole)
{
    RunOnScreens({{0, 0, 1920, 1080, GetParam()}}, "TextsOfEveryDialogAreWhole");
}

INSTANTIATE_TEST_SUITE_P(Densities, ScreensFontTest, ::testing::Values(96, 120, 144),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "dpi"; });

// Whether the text of w fits w in its font; a label that wraps may use
// every line of its height.
bool TextFits(const QWidget *w, QString *why)
{
    const QFontMetrics fm(w->font());
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        const QString text = label->text();
        if (text.isEmpty() || !label->pixmap().isNull())
            return true;
        const QRect room = label->contentsRect();
        const QRect need = label->wordWrap() ? fm.boundingRect(room, int(label->alignment()) | Qt::TextWordWrap, text)
                                             : QRect(0, 0, fm.horizontalAdvance(text), fm.height());
        *why = QStringLiteral("needs %1 x %2, has %3 x %4")
                   .arg(need.width())
                   .arg(need.height())
                   .arg(room.width())
                   .arg(room.height());
        return need.width() <= room.width() && need.height() <= room.height();
    }
    if (qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w)) {
        const QSize need = w->sizeHint();
        *why = QStringLiteral("needs %1 x %2, has %3 x %4")
                   .arg(need.width())
                   .arg(need.height())
                   .arg(w->width())
                   .arg(w->height());
        return need.width() <= w->width() && fm.height() <= w->height();
    }
    return true;
}

TEST_F(OnScreens, TextsOfEveryDialogAreWhole)
{
    ShowLaterStart();
    int checked = 0;
    LookAtEveryDialog(m_window.get(), [&](QWidget *dlg) {
        for (QWidget *w : dlg->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(dlg))
                continue;
            QString why;
            EXPECT_TRUE(TextFits(w, &why))
                << dlg->objectName().toStdString() << " " << w->objectName().toStdString() << ": " << why.toStdString();
            ++checked;
        }
    });
    EXPECT_GT(checked, 0);
}

} // namespace
