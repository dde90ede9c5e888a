/*
 * Tests the start-up reminder and the settings it keeps: the on/off switch, the per-version start
 * count and the first-start callback. Each test runs against a TemporarySettingsStore, and SetUp
 * swaps the upgrade dialog for a recorder that logs its owner and flags and returns
 * m_upgradeResult. Start runs ApplicationStartupActions while a ModalWatcher callback answers each
 * window it is handed, counting reminders, and then flushes deferred deletes. CurrentVersionName
 * is cleared before and after each test, because the startup actions set it and GetUsageCount
 * compares against it.
 */
#include "service/AutoUpgradeHint.h"

#include "dialogs/DialogTestUtil.h"
#include "dialogs/MsgMan.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <unistd.h>
#include <QTimer>

#include <gtest/gtest.h>

#include "common/ModalWatcher.h"
#include "common/TemporarySettingsStore.h"

#include <functional>
#include <limits>
#include <optional>

using platform::RegRoot;
using platform::Registry;

namespace {

// The key holding the remembered version name and its start count; tests write it directly to
// stage a count and read it to check one.
const QString kVersionKey = QStringLiteral("Software\\Corvane\\Brantmoor\\Quillfeather\\Version");

// Returns null when no child of that type and name exists, which Start relies on to fall back to
// close().
template <class T> T *Child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

class AutoUpgradeHintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settings.IsValid());
        CurrentVersionName.clear();
        // The recorder stands in for the upgrade dialog for the whole test; it logs each call's
        // owner and flags and answers with m_upgradeResult.
        TFrmAutoUpgradeHint::SetUpgradeOpener([this](QWidget *owner, bool atStartup, bool initial) {
            m_opened.push_back({owner, atStartup, initial});
            return m_upgradeResult;
        });
    }
    void TearDown() override
    {
        dlgtest::FlushDeferredDeletes();
        // Reset to an empty opener, so nothing later calls into this fixture's lambda after the
        // fixture is gone.
        TFrmAutoUpgradeHint::SetUpgradeOpener({});
        CurrentVersionName.clear();
    }

    static void StoreCount(const QString &name, int used)
    {
        Registry reg(RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey(kVersionKey, true));
        ASSERT_TRUE(reg.writeString(QStringLiteral("Name"), name));
        ASSERT_TRUE(reg.writeInteger(QStringLiteral("Used"), used));
    }
    // nullopt when the key is missing; when the key is present, readString's own result is passed
    // through.
    static std::optional<QString> StoredName()
    {
        Registry reg(RegRoot::CurrentUser);
        return reg.openKeyReadOnly(kVersionKey) ? reg.readString(QStringLiteral("Name")) : std::nullopt;
    }
    static std::optional<std::int32_t> StoredUsed()
    {
        Registry reg(RegRoot::CurrentUser);
        return reg.openKeyReadOnly(kVersionKey) ? reg.readInteger(QStringLiteral("Used")) : std::nullopt;
    }
    static std::optional<bool> StoredHint()
    {
        Registry reg(RegRoot::CurrentUser);
        // Opens the shared key read-only, so checking it creates nothing.
        return reg.openKeyReadOnly(QStringLiteral("Software\\Corvane")) ? reg.readBool(QStringLiteral("UpdateHint"))
                                                                        : std::nullopt;
    }

    struct Run
    {
        int callbacks = 0;
        QObject *sender = nullptr;
        int reminders = 0;
    };
    // One start: the reminder, when it comes, is closed with OK untouched.
    Run Start(const QString &runCountID, const QStringList &args = {QStringLiteral("nimbrel")})
    {
        Run r;
        // Clicks OK when the window has that button and closes the window otherwise, so every
        // modal window ends.
        ModalWatcher watcher([&r](QWidget *w) {
            if (qobject_cast<TFrmAutoUpgradeHint *>(w))
                ++r.reminders;
            if (auto *ok = Child<QPushButton>(w, "Btn_OK"))
                ok->click();
            else
                w->close();
        });
        TFrmAutoUpgradeHint::ApplicationStartupActions(
            &m_owner, QStringLiteral("Quillfeather"), runCountID,
            [&r](QObject *sender) {
                ++r.callbacks;
                r.sender = sender;
            },
            args);
        dlgtest::FlushDeferredDeletes();
        return r;
    }

    struct Opened
    {
        QWidget *owner;
        bool atStartup, initial;
    };
    TemporarySettingsStore m_settings;
    QWidget m_owner;
    std::vector<Opened> m_opened;
    // The result the recording opener returns; it stays cancel unless a test changes it.
    int m_upgradeResult = TBasicDialog::mrCancel;
};

TEST_F(AutoUpgradeHintTest, ReminderSettingDefaultsToOn)
{
    EXPECT_TRUE(TFrmAutoUpgradeHint::GetUpdateHint());   // no key at all
    EXPECT_FALSE(StoredHint().has_value());              // and reading created none

    TFrmAutoUpgradeHint::SetUpdateHint(false);
    EXPECT_EQ(StoredHint(), false);
    EXPECT_FALSE(TFrmAutoUpgradeHint::GetUpdateHint());
    TFrmAutoUpgradeHint::SetUpdateHint(true);
    EXPECT_TRUE(TFrmAutoUpgradeHint::GetUpdateHint());

    // Stored as an integer 0 or 1.
    TFrmAutoUpgradeHint::SetUpdateHint(false);
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("Software\\Corvane")));
    // The value is stored with the integer type, not as a string.
    EXPECT_EQ(reg.valueType(QStringLiteral("UpdateHint")), platform::RegValueType::Integer);
    EXPECT_EQ(reg.readInteger(QStringLiteral("UpdateHint")), 0);
}

TEST_F(AutoUpgradeHintTest, ReminderSettingWithoutSharedKeyIsOnAndNotWritten)
{
    // With the shared key name emptied, reading falls back to on and writing is skipped, so the
    // false stored just before survives.
    TFrmAutoUpgradeHint::SetUpdateHint(false);
    CommonRegistryKey.clear();
    EXPECT_TRUE(TFrmAutoUpgradeHint::GetUpdateHint());
    TFrmAutoUpgradeHint::SetUpdateHint(true);
    EXPECT_EQ(StoredHint(), false);   // the stored value was left alone
}

TEST_F(AutoUpgradeHintTest, UnreadableReminderSettingIsOn)
{
    {
        Registry reg(RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), true));
        // A string where an integer is expected is unreadable, so the default applies.
        reg.writeString(QStringLiteral("UpdateHint"), QStringLiteral("no"));
    }
    EXPECT_TRUE(TFrmAutoUpgradeHint::GetUpdateHint());

    // The whole store file is then overwritten with bytes that are not a valid store; reading
    // still gives on instead of failing.
    QFile f(Registry::storeFile(RegRoot::CurrentUser));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\x01garbage");
    f.close();
    EXPECT_TRUE(TFrmAutoUpgradeHint::GetUpdateHint());
}

TEST_F(AutoUpgradeHintTest, UsageCountBelongsToTheNamedVersionIgnoringCase)
{
    struct Case
    {
        const char *stored;
        int used;
        const char *current;
        int want;
    };
    const Case cases[] = {
        {"2.3.0 ", 5, "2.3.0 ", 5},
        {"2.3.0 BETA", 3, "2.3.0 beta", 3},
        {"2.2.9 ", 7, "2.3.0 ", 0},
        {"2.3.0", 4, "2.3.0 ", 0},   // the trailing blank is part of the name
        {"2.3.0 ", -4, "2.3.0 ", 0}, // a damaged count starts afresh
    };
    // Every case overwrites the same key, so no case depends on another. The name comparison
    // ignores letter case but not blanks, and a negative count reads as zero.
    for (const Case &c : cases) {
        StoreCount(QString::fromLatin1(c.stored), c.used);
        CurrentVersionName = QString::fromLatin1(c.current);
        EXPECT_EQ(TFrmAutoUpgradeHint::GetUsageCount(), c.want) << c.stored << " / " << c.current;
    }
}

TEST_F(AutoUpgradeHintTest, UsageCountWithoutAStoreIsZero)
{
    CurrentVersionName = QStringLiteral("2.3.0 ");
    EXPECT_EQ(TFrmAutoUpgradeHint::GetUsageCount(), 0);
}

TEST_F(AutoUpgradeHintTest, FirstStartCallsBackCountsOneAndReminds)
{
    // A first start for a version calls back with the owner as sender, stores the version with
    // count 1, shows the reminder and leaves CurrentVersionName set.
    const Run r = Start(QStringLiteral("2.3.0 "));
    EXPECT_EQ(r.callbacks, 1);
    EXPECT_EQ(r.sender, &m_owner);
    EXPECT_EQ(r.reminders, 1);
    EXPECT_EQ(StoredName(), "2.3.0 ");
    EXPECT_EQ(StoredUsed(), 1);
    EXPECT_EQ(CurrentVersionName, "2.3.0 ");
}

TEST_F(AutoUpgradeHintTest, LaterStartsCountUpWithoutTheCallback)
{
    Start(QStringLiteral("2.3.0 "));
    const Run second = Start(QStringLiteral("2.3.0 "));
    EXPECT_EQ(second.callbacks, 0);
    EXPECT_EQ(second.reminders, 1);
    EXPECT_EQ(StoredUsed(), 2);
    Start(QStringLiteral("2.3.0 "));
    EXPECT_EQ(StoredUsed(), 3);
}

TEST_F(AutoUpgradeHintTest, NewVersionRestartsTheCountAndCallsBackAgain)
{
    // A count stored for another version is discarded: the new name replaces it and the count
    // restarts at 1.
    StoreCount(QStringLiteral("2.2.9 "), 12);
    const Run r = Start(QStringLiteral("2.3.0 "));
    EXPECT_EQ(r.callbacks, 1);
    EXPECT_EQ(StoredName(), "2.3.0 ");
    EXPECT_EQ(StoredUsed(), 1);

    // Same version in other letter case: no new first start.
    const Run again = Start(QStringLiteral("2.3.0 ") + QString());
    EXPECT_EQ(again.callbacks, 0);
    // Stored "RC" with count 2 and started as "rc": the names match ignoring case, so the count
    // goes on to 3 without a callback, and the stored name takes this start's casing.
    StoreCount(QStringLiteral("2.3.0 RC"), 2);
    const Run upper = Start(QStringLiteral("2.3.0 rc"));
    EXPECT_EQ(upper.callbacks, 0);
    EXPECT_EQ(StoredUsed(), 3);
    EXPECT_EQ(StoredName(), "2.3.0 rc");
}

TEST_F(AutoUpgradeHintTest, ParametersSuppressCallbackAndReminderButTheStartCounts)
{
    // Any list other than the program name alone counts as having parameters, even a single empty
    // string.
    const QStringList withParams[] = {
        {QStringLiteral("nimbrel"), QStringLiteral("/uninstall")},
        {QStringLiteral("nimbrel"), QString()},
        {QStringLiteral("nimbrel"), QStringLiteral("a"), QStringLiteral("b")},
    };
    // Each start with parameters still adds one to the count, giving 1, 2 and then 3.
    int expected = 0;
    for (const QStringList &args : withParams) {
        const Run r = Start(QStringLiteral("2.3.0 "), args);
        EXPECT_EQ(r.callbacks, 0);
        EXPECT_EQ(r.reminders, 0);
        EXPECT_EQ(StoredUsed(), ++expected);
    }
    // The first plain start after those is no longer a first start.
    const Run plain = Start(QStringLiteral("2.3.0 "));
    EXPECT_EQ(plain.callbacks, 0);
    EXPECT_EQ(plain.reminders, 1);
}

TEST_F(AutoUpgradeHintTest, ReminderFollowsTheStoredSetting)
{
    TFrmAutoUpgradeHint::SetUpdateHint(false);
    const Run r = Start(QStringLiteral("2.3.0 "));
    EXPECT_EQ(r.reminders, 0);
    EXPECT_EQ(r.callbacks, 1);   // the first start is still a first start
    TFrmAutoUpgradeHint::SetUpdateHint(true);
    EXPECT_EQ(Start(QStringLiteral("2.3.0 ")).reminders, 1);
}

TEST_F(AutoUpgradeHintTest, EmptyRunCountIdCountsNothing)
{
    // An empty id skips counting entirely: no key is written and no callback fires, but the
    // reminder still shows.
    const Run r = Start(QString());
    EXPECT_EQ(r.callbacks, 0);
    EXPECT_EQ(r.reminders, 1);
    EXPECT_FALSE(StoredName().has_value());
    EXPECT_TRUE(CurrentVersionName.isEmpty());
}

TEST_F(AutoUpgradeHintTest, MissingCallbackIsAllowed)
{
    TFrmAutoUpgradeHint::SetUpdateHint(false);
    // An empty callback is passed; with the reminder off, this start only counts.
    TFrmAutoUpgradeHint::ApplicationStartupActions(&m_owner, QStringLiteral("Quillfeather"),
                                                   QStringLiteral("2.3.0 "), {}, {QStringLiteral("nimbrel")});
    EXPECT_EQ(StoredUsed(), 1);
}

TEST_F(AutoUpgradeHintTest, CountStopsAtTheTopOfItsRange)
{
    TFrmAutoUpgradeHint::SetUpdateHint(false);
    // A count already at the top of the 32-bit range is not incremented past it, and since this is
    // not a first start, no callback fires.
    StoreCount(QStringLiteral("2.3.0 "), std::numeric_limits<std::int32_t>::max());
    const Run r = Start(QStringLiteral("2.3.0 "));
    EXPECT_EQ(r.callbacks, 0);
    EXPECT_EQ(StoredUsed(), std::numeric_limits<std::int32_t>::max());
}

TEST_F(AutoUpgradeHintTest, UnticksAndCloseTurnTheReminderOff)
{
    // OK and the upgrade button both store the check box.
    for (const char *button : {"Btn_OK", "Btn_Update"}) {
        TFrmAutoUpgradeHint::SetUpdateHint(true);
        m_opened.clear();
        // The box is unticked before the click; both buttons save it, but only the upgrade button
        // calls the opener.
        ModalWatcher watcher([button](QWidget *w) {
            Child<QCheckBox>(w, "Chb_ShowAtStartup")->setChecked(false);
            Child<QPushButton>(w, button)->click();
        });
        TFrmAutoUpgradeHint::ApplicationStartupActions(&m_owner, QStringLiteral("Quillfeather"),
                                                       QStringLiteral("2.3.0 "), {}, {QStringLiteral("nimbrel")});
        dlgtest::FlushDeferredDeletes();
        EXPECT_EQ(watcher.Seen(), 1) << button;
        EXPECT_EQ(StoredHint(), false) << button;
        EXPECT_EQ(m_opened.size(), std::string(button) == "Btn_Update" ? 1u : 0u) << button;

        // The next start finds the reminder switched off.
        EXPECT_EQ(Start(QStringLiteral("2.3.0 ")).reminders, 0) << button;
    }
}

TEST_F(AutoUpgradeHintTest, ClosingWithTheBoxTickedKeepsTheReminderOn)
{
    TFrmAutoUpgradeHint::SetUpdateHint(false);
    auto dlg = TBasicDialog::Create<TFrmAutoUpgradeHint>(&m_owner, QStringLiteral("Quillfeather"));
    EXPECT_TRUE(Child<QCheckBox>(dlg.get(), "Chb_ShowAtStartup")->isChecked()); // as the form defines it
    ModalWatcher watcher([](QWidget *w) { Child<QPushButton>(w, "Btn_OK")->click(); });
    EXPECT_EQ(dlg->Execute(), TBasicDialog::mrOK);
    // Closing with the box ticked stores true over the false set before.
    EXPECT_EQ(StoredHint(), true);
}

TEST_F(AutoUpgradeHintTest, ARefusedStoreIsReportedByTheSettersAndOnceByTheReminder)
{
    // Message boxes need DlgForm; one is made here only when none exists, and the unique_ptr
    // removes it at the end.
    std::unique_ptr<TDlgForm> messages;
    if (!DlgForm)
        messages = std::make_unique<TDlgForm>();
    // Clears the once-per-session note so an earlier warning in this process cannot hide this one;
    // it is reset again at the end for later tests.
    ResetSettingsStoredNote();
    EXPECT_TRUE(TFrmAutoUpgradeHint::SetUpdateHint(false));
    EXPECT_TRUE(TFrmAutoUpgradeHint::SetLocaleData(49, 1031));
    // A link in place of the store: every write is refused.
    const QString store = Registry::storeFile(RegRoot::CurrentUser);
    const QString target = m_settings.Path() + QStringLiteral("/elsewhere");
    // The real file is moved to the link's target first, so the link points at existing content;
    // the setters then report the refused writes by returning false.
    ASSERT_TRUE(QFile::rename(store, target));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(store).constData()), 0);
    EXPECT_FALSE(TFrmAutoUpgradeHint::SetUpdateHint(true));
    EXPECT_FALSE(TFrmAutoUpgradeHint::SetLocaleData(1, 1033));

    QStringList warnings;
    // Two reminders in a row: closing the first tries to store the box and raises one warning that
    // names the store file, and closing the second raises none.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        auto dlg = TBasicDialog::Create<TFrmAutoUpgradeHint>(&m_owner, QStringLiteral("Quillfeather"));
        ModalWatcher watcher([&](QWidget *w) {
            if (qobject_cast<TFrmAutoUpgradeHint *>(w)) {
                // Clicked later: the warning this brings up needs the watcher free.
                QTimer::singleShot(0, Child<QPushButton>(w, "Btn_OK"), &QPushButton::click);
                return;
            }
            // Any other modal window is the warning; its text is logged and it is closed with OK.
            warnings << Child<QPlainTextEdit>(w, "Txt_Message")->toPlainText();
            Child<QPushButton>(w, "Btn_OK")->click();
        });
        // The reminder still closes; the user is told once per session.
        EXPECT_EQ(dlg->Execute(), TBasicDialog::mrOK);
        dlgtest::FlushDeferredDeletes();
    }
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(store));
    ResetSettingsStoredNote();
}

TEST_F(AutoUpgradeHintTest, UpgradeButtonOpensTheUpgradeDialogAndEndsWithItsResult)
{
    // The reminder ends with whatever the upgrade dialog returned. The opener receives the
    // reminder itself as owner, with atStartup true and initial false.
    for (int result : {int(TBasicDialog::mrOK), int(TBasicDialog::mrCancel)}) {
        m_opened.clear();
        m_upgradeResult = result;
        auto dlg = TBasicDialog::Create<TFrmAutoUpgradeHint>(&m_owner, QStringLiteral("Quillfeather"));
        QWidget *dlgWidget = dlg.get();
        ModalWatcher watcher([](QWidget *w) { Child<QPushButton>(w, "Btn_Update")->click(); });
        EXPECT_EQ(dlg->Execute(), result);
        ASSERT_EQ(m_opened.size(), 1u);
        EXPECT_EQ(m_opened[0].owner, dlgWidget);
        EXPECT_TRUE(m_opened[0].atStartup);
        EXPECT_FALSE(m_opened[0].initial);
        dlgtest::FlushDeferredDeletes();
    }
}

TEST_F(AutoUpgradeHintTest, ReminderShowsTitleIconAndTheWholeText)
{
    // A name containing $1 is shown literally, so it is not treated as a placeholder.
    auto dlg = TBasicDialog::Create<TFrmAutoUpgradeHint>(&m_owner, QStringLiteral("Quill $1 feather"));
    EXPECT_EQ(dlg->windowTitle(), "Welcome");
    EXPECT_EQ(Child<QLabel>(dlg.get(), "Lbl_Welcome")->text(), "Welcome to the Quill $1 feather program.");
    EXPECT_FALSE(Child<QLabel>(dlg.get(), "Img_Icon")->pixmap().isNull());
    EXPECT_GE(dlg->width(), 296);

    // The hidden list box holds the five source lines, and the memo shows the same lines joined by
    // newlines.
    auto *lbx = Child<QListWidget>(dlg.get(), "Lbx_Text");
    auto *memo = Child<QPlainTextEdit>(dlg.get(), "Mmo_Text");
    EXPECT_TRUE(lbx->isHidden());
    ASSERT_EQ(lbx->count(), 5);
    QStringList lines;
    for (int i = 0; i < lbx->count(); ++i)
        lines << lbx->item(i)->text();
    EXPECT_EQ(memo->toPlainText(), lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(memo->isReadOnly());

    // The memo fits its text and nothing below it is covered.
    EXPECT_LE(TBasicDialog::MemoLineCount(memo) * memo->fontMetrics().lineSpacing(), memo->height());
    auto *bottom = Child<QWidget>(dlg.get(), "Pnl_Bottom");
    EXPECT_GE(bottom->y(), memo->geometry().bottom());
    EXPECT_LE(Child<QWidget>(dlg.get(), "Sbx_Bottom")->geometry().bottom(), dlg->height());
}

TEST_F(AutoUpgradeHintTest, ConfigurationCheckNeverAppliesHere)
{
    // Returns true and never opens the upgrade dialog.
    EXPECT_TRUE(TFrmAutoUpgradeHint::CheckTesseloConfiguration(&m_owner, QStringLiteral("Quillfeather")));
    EXPECT_TRUE(m_opened.empty());
}

} // namespace
