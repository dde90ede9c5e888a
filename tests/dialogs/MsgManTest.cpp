/*
 * Tests the message layer: a registry maps id ranges to text functions and fills "$n"
 * placeholders, and the process's own texts come from forms, negative ids from a message form and
 * 0 and up only while a TDlgForm exists, passing through the loaded hook. Boxes and prompts are
 * driven by dlgtest::WhenModal handlers, set before the call that shows them because that call
 * returns only once the box has closed; each handler inspects the box and presses a button or key,
 * and the caller checks the returned code. A loaded hook set by a test is cleared again with
 * nullptr, and FlushDeferredDeletes runs after each box so the next one starts alone.
 */
#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "dialogs/UnicodeGlossary.h"

#include "DialogTestUtil.h"
#include "common/KeyboardText.h"
#include "common/ModalWatcher.h"
#include "platform/Registry.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A text function that answers with a fixed text for every id it serves.
MM_ObtainStringFunc Fixed(const char *text)
{
    // The id is ignored, so every id of the registered range gives the same text.
    return [t = QString::fromUtf8(text)](int, QString &out) { out = t; };
}

// Appends the id to the tag, so "dlg" asked for 10 answers "dlg10", showing both which function
// answered and for which id.
MM_ObtainStringFunc Tagged(const char *tag)
{
    return [t = QString::fromUtf8(tag)](int id, QString &out) { out = t + QString::number(id); };
}

// ---------------------------------------------------------------------------
// registry and substitution (on a registry of the test's own)

TEST(MsgRegistry, Id100JoinsTheParameters)
{
    // A list of the test's own, so the process's registrations take no part.
    CTStringObtainList list;
    // The range covers -100, yet the results show id -100 is answered by joining and never by a
    // registered function.
    list.AddObtainStringFunc(Fixed("never"), -200, 200);
    const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(list.GetUnicodeString(-100, &ab), QStringLiteral("ab"));
    // Without parameters the join is the empty text.
    EXPECT_EQ(list.GetUnicodeString(-100, nullptr), QString());
    // The joined text is final: what looks like a placeholder stays.
    const QStringList nested{QStringLiteral("x$2"), QStringLiteral("y$1")};
    EXPECT_EQ(list.GetUnicodeString(-100, &nested), QStringLiteral("x$2y$1"));
}

// The inserted text is not searched again: "/a$2/b$1" keeps its own placeholders, "$3" past the
// list and "$0" stay, a trailing lone "$" stays, and "$1$1" with "$1" stays "$1$1".
TEST(MsgText, FillInParamsPutsEachParameterInOnce)
{
    const struct
    {
        const char *text;
        QStringList params;
        const char *result;
    } cases[] = {
        {"The file \"$1\": $2", {"/a$2/b$1", "gone"}, "The file \"/a$2/b$1\": gone"},
        {"$2 before $1", {"one", "two"}, "two before one"},
        {"$3 and $0 stay, as does a $ at the end $", {"x"}, "$3 and $0 stay, as does a $ at the end $"},
        {"$1$1", {"$1"}, "$1$1"},
    };
    // Streaming the text names the failing case in the report.
    for (const auto &c : cases)
        EXPECT_EQ(TBaseMsg::FillInParams(QString::fromUtf8(c.text), c.params), QString::fromUtf8(c.result)) << c.text;
}

// The cases fit replacing "$1", "$2" and so on in turn over the whole text: "$1" becomes "$2",
// which the next pass makes "B"; "$2" with one parameter stays, "$01" is not "$1", and "$$1"
// brought in by the only parameter stays because no later pass runs.
TEST(MsgRegistry, SubstitutionIsTextualAndInOrder)
{
    const struct {
        const char *text;
        std::vector<const char *> params;
        const char *expected;
    } cases[] = {
        {"$1 and $10", {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10"}, "p1 and p10"},
        {"$1", {"$2", "B"}, "B"},
        {"$2 then $1", {"a"}, "$2 then a"},
        {"no placeholders", {"a", "b"}, "no placeholders"},
        {"$1$1", {"z"}, "zz"},
        {"$01 $1", {"q"}, "$01 q"},
        {"cost $1", {"$$1"}, "cost $$1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CTStringObtainList list;
        // A fresh list per case that serves id 1 only.
        list.AddObtainStringFunc(Fixed(c.text), 1, 1);
        QStringList params;
        for (const char *p : c.params)
            params << QString::fromUtf8(p);
        EXPECT_EQ(list.GetUnicodeString(1, &params), QString::fromUtf8(c.expected));
    }
}

// Ranges include both ends: 12 is served, 13 and -1 are not, and an unserved id gives the empty
// text whatever the parameters.
TEST(MsgRegistry, UnservedIdGivesEmptyText)
{
    CTStringObtainList list;
    list.AddObtainStringFunc(Fixed("x"), 0, 12);
    const QStringList p{QStringLiteral("a")};
    EXPECT_EQ(list.GetUnicodeString(13, &p), QString());
    EXPECT_EQ(list.GetUnicodeString(-1, nullptr), QString());
    EXPECT_EQ(list.GetUnicodeString(12, nullptr), QStringLiteral("x"));
}

// A new range is refused only when one of its ends lies inside a registered range, and a later
// registration answers before earlier ones.
TEST(MsgRegistry, RegistrationTestsOnlyTheEndsAndNewestWins)
{
    CTStringObtainList list;
    EXPECT_TRUE(list.AddObtainStringFunc(Tagged("neg"), -12, -1));
    EXPECT_TRUE(list.AddObtainStringFunc(Tagged("dlg"), 0, 12));
    EXPECT_TRUE(list.AddObtainStringFunc(Tagged("c"), 20, 30));
    EXPECT_FALSE(list.AddObtainStringFunc(Tagged("refused"), 10, 19)); // 10 lies in [0, 12]
    EXPECT_FALSE(list.AddObtainStringFunc(Tagged("refused"), 31 - 2, 40)); // 29 in [20, 30]
    // The two refused calls added nothing.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetUnicodeString(10, nullptr), QStringLiteral("dlg10"));
    // 19 lies between [0, 12] and [20, 30], so no function serves it.
    EXPECT_EQ(list.GetUnicodeString(19, nullptr), QString());

    // Encloses [-12, -1] and [0, 12]: accepted, and served first from now on.
    EXPECT_TRUE(list.AddObtainStringFunc(Tagged("wide"), -20, 15));
    // Even ids inside the older ranges now come from "wide", e.g. 0 gives "wide0".
    for (int id : {-20, -12, -1, 0, 12, 15})
        EXPECT_EQ(list.GetUnicodeString(id, nullptr), QStringLiteral("wide") + QString::number(id));
    // 25 lies outside [-20, 15], so "c" still answers it.
    EXPECT_EQ(list.GetUnicodeString(25, nullptr), QStringLiteral("c25"));
}

// ---------------------------------------------------------------------------
// built-in texts of the process

TEST(MsgTexts, NegativeIdsComeFromTheMessageForm)
{
    // Index i holds the text of id -(i + 1), so -1 is the first and -12 the last.
    const char *texts[] = {
        "File $1 not found", "Unable to open file $1", "Unable to create file $1", "Read-only",
        "File has changed. Save changes first?", "$1 is not a valid integer number",
        "$1 is not a valid non-negative number", "$1 is not a valid positive number", "Uninstall",
        "$1 successfully uninstalled", "Are you sure you want to uninstall $1?",
        "You need administrator rights to uninstall $1. Only the user preferences are removed"};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(TBaseMsg::GetUnicodeString(-(i + 1), nullptr), QString::fromUtf8(texts[i]));
    const QStringList x{QStringLiteral("x")};
    // -6 is index 5, "$1 is not a valid integer number", with "x" put in.
    EXPECT_EQ(TBaseMsg::GetUnicodeString(-6, &x), QStringLiteral("x is not a valid integer number"));
    // -13 is past the twelve texts and gives the empty text.
    EXPECT_EQ(TBaseMsg::GetUnicodeString(-13, nullptr), QString());
}

TEST(MsgTexts, NegativeIdsPassThroughTheLoadedHook)
{
    // The hook sees each form as it loads; item 3 of the list is id -4, as item = -id - 1.
    TBasicDialog::SetLoadedHook([](QWidget *w) {
        if (auto *l = w->findChild<QListWidget *>(QStringLiteral("MessageStrings")))
            l->item(3)->setText(QStringLiteral("Nur lesen"));
    });
    EXPECT_EQ(TBaseMsg::GetUnicodeString(-4, nullptr), QStringLiteral("Nur lesen"));
    TBasicDialog::SetLoadedHook(nullptr);
    // With the hook cleared the designed text is back, so the change made by the hook does not
    // stay between lookups.
    EXPECT_EQ(TBaseMsg::GetUnicodeString(-4, nullptr), QStringLiteral("Read-only"));
}

TEST(MsgTexts, IdsZeroToTwelveNeedTheDialogForm)
{
    // No TDlgForm may exist yet: its constructor sets the global DlgForm and its destruction
    // clears it, as checked after the block.
    ASSERT_EQ(DlgForm, nullptr);
    {
        TDlgForm form;
        EXPECT_EQ(DlgForm, &form);
        // Creating the form does not show it.
        EXPECT_FALSE(form.isVisible());
        const QStringList three{QStringLiteral("3")};
        // Id 2 with the parameter "3" gives "Page 3".
        EXPECT_EQ(TBaseMsg::GetUnicodeString(2, &three), QStringLiteral("Page 3"));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(0, nullptr), QStringLiteral("Uninstall"));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(12, nullptr), QStringLiteral("Redizazmetric diagram"));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(9, nullptr),
                  QStringLiteral("Value is out of range. No valid solution possible"));
        // Only parts of this text are checked.
        const QString footer = TBaseMsg::GetUnicodeString(1, nullptr);
        EXPECT_TRUE(footer.contains(QStringLiteral("Corvane")));
        EXPECT_TRUE(footer.contains(QStringLiteral("liab")));
        const QStringList file{QStringLiteral("/home/u/.config/corvane/registry.json")};
        // The named ids above 12 are served while the form exists, like 0 to 12.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsNotStored, &file),
                  QStringLiteral("Your settings could not be saved in /home/u/.config/corvane/registry.json. The "
                                 "choices you made stay in force until the program ends, but they will not be there "
                                 "at the next start."));
        const QStringList place{QStringLiteral("/p")};
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgMenuEntriesLeft, &place),
                  QStringLiteral("The menu entries of Nimbrel Program could not be removed from /p."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgUninstallEntryLeft, &place),
                  QStringLiteral("The uninstall entry of Nimbrel Program could not be removed from /p."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgProgramFileLeft, &place),
                  QStringLiteral("Nimbrel Program was removed from the menu and from the list of installed programs, "
                                 "but its program file /p could not be deleted."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgProgramFileKept, &place),
                  QStringLiteral("The program file /p was kept, so that you can uninstall again once the rest can be "
                                 "removed."));
        const QStringList folderAndWhy{QStringLiteral("/f"), QStringLiteral("why")};
        // Two parameters: the folder and a reason, which the next text uses as the owner.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsFolderShared, &folderAndWhy),
                  QStringLiteral("Other users can write into the folder /f (why), so your settings are not kept there. "
                                 "Only you may write into it."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsFolderNotYours, &folderAndWhy),
                  QStringLiteral("The folder /f belongs to why, so your settings are not kept there."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsFolderNotWritable, &folderAndWhy),
                  QStringLiteral("The folder /f cannot be written to: why."));
        // This text uses only "$1"; the second parameter is dropped.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsDiskFull, &folderAndWhy),
                  QStringLiteral("The disk that holds /f is full."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsFileDamaged, &folderAndWhy),
                  QStringLiteral("Your settings file /f was damaged and could not be read. It was kept as why, and "
                                 "the program starts with the default settings."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgInstalledForAllUsers, &place),
                  QStringLiteral("Nimbrel Program is installed for all users of this computer, so only root can "
                                 "uninstall it, with \"/p /uninstall\". Nothing was removed."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgNoPrivateFolder, &place),
                  QStringLiteral("There is no private folder for temporary files: /p"));
        const QStringList fileFoundKept{QStringLiteral("/f"), QStringLiteral("found"), QStringLiteral("/k")};
        // Three parameters: the file, what was found and where it was kept.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsFileForeign, &fileFoundKept),
                  QStringLiteral("Your settings file /f (found) was not yours alone: it belongs to another user or "
                                 "others may write into it. It was kept as /k without being read, and the program "
                                 "starts with the default settings."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgLockFileForeign, &fileFoundKept),
                  QStringLiteral("The lock file /f (found) was not yours alone, so another user could keep the "
                                 "program from starting or from saving your settings. It was replaced by a new file "
                                 "of your own."));
        const QStringList fileFoundHolders{QStringLiteral("/f"), QStringLiteral("found"), QStringLiteral("bob")};
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgLockFileHeldByOthers, &fileFoundHolders),
                  QStringLiteral("The lock file /f (found) was locked by another user (bob), who had opened it while "
                                 "it was open to others, and so could keep the program from starting or from saving "
                                 "your settings. It was replaced by a new file of your own."));
        // The unnamed text leaves the third parameter out.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgLockFileHeldByOthersUnnamed, &fileFoundHolders),
                  QStringLiteral("The lock file /f (found) was locked by another user, who had opened it while it "
                                 "was open to others, and so could keep the program from starting or from saving "
                                 "your settings. It was replaced by a new file of your own."));
        // One past it gives the empty text, so MsgLockFileHeldByOthersUnnamed is the last id
        // served.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgLockFileHeldByOthersUnnamed + 1, nullptr), QString());
    }
    EXPECT_EQ(DlgForm, nullptr);
    // With the form gone, ids 0 to 12 are unserved again.
    EXPECT_EQ(TBaseMsg::GetUnicodeString(4, nullptr), QString());
}

// The texts the program added after the first thirteen follow the glossary,
// as every other text the user reads; ids 0 .. 12 stay as designed.
TEST(MsgTexts, LaterTextsFollowTheGlossary)
{
    // The glossary works on the form, so none may exist before the hook is set.
    ASSERT_EQ(DlgForm, nullptr);
    CTUnicodeGlossary glossary;
    const QString valueOutOfRange = QStringLiteral("Value is out of range. No valid solution possible");
    const QString diskFull = QStringLiteral("The disk that holds $1 is full.");
    const QString noFolder = QStringLiteral("There is no private folder for temporary files: $1");
    // Each term maps to itself with a prefix, which shows in the result when a translation took
    // place.
    for (const QString &term : {valueOutOfRange, diskFull, noFolder})
        glossary.AddTermNoNonsense(term, QStringLiteral("[de] ") + term);
    // The hook runs the glossary over each form as it loads; it holds the glossary by reference,
    // so it is cleared before the glossary goes out of scope.
    TBasicDialog::SetLoadedHook([&glossary](QWidget *w) { glossary.TranslateFormAtRuntime(w); });
    {
        TDlgForm form;
        const QStringList place{QStringLiteral("/p")};
        // Id 9 keeps its designed text although the glossary has it word for word.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(9, nullptr), valueOutOfRange);
        // The glossary term holds "$1", so the text is translated before "/p" goes in.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgSettingsDiskFull, &place),
                  QStringLiteral("[de] The disk that holds /p is full."));
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgNoPrivateFolder, &place),
                  QStringLiteral("[de] There is no private folder for temporary files: /p"));
        // A text the glossary does not know stays as designed.
        EXPECT_EQ(TBaseMsg::GetUnicodeString(MsgProgramFileKept, &place),
                  QStringLiteral("The program file /p was kept, so that you can uninstall again once the rest can be "
                                 "removed."));
    }
    TBasicDialog::SetLoadedHook(nullptr);
}

TEST(MsgTexts, ASettingThatCannotBeStoredIsShownOncePerSession)
{
    // An existing form is used as it is; otherwise one is made for the test's lifetime.
    std::unique_ptr<TDlgForm> form;
    if (!DlgForm)
        form = std::make_unique<TDlgForm>();
    // A folder that cannot exist, so saving fails and the path in the message is predictable.
    platform::Registry::setUserConfigDir(QStringLiteral("/nonexistent/corvane"));
    // Clears a note left by another test, so the first failure is told.
    ResetSettingsStoredNote();
    QStringList shown;
    QStringList captions;
    // Records the text and caption of every modal box and presses OK, so the call that showed it
    // returns.
    ModalWatcher watcher([&](QWidget *w) {
        shown << w->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"))->toPlainText();
        captions << w->windowTitle();
        w->findChild<QPushButton *>(QStringLiteral("Btn_OK"))->click();
    });
    QWidget parent;
    NoteSettingsStored(true, &parent); // stored: nothing to say
    EXPECT_TRUE(shown.isEmpty());
    NoteSettingsStored(false, &parent);
    NoteSettingsStored(false, &parent); // the same session: said already
    ASSERT_EQ(shown.size(), 1);
    // The message names the file registry.json inside the configured folder.
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Your settings could not be saved in "
                                                        "/nonexistent/corvane/registry.json.")));
    EXPECT_EQ(captions.first(), QStringLiteral("Warning"));
    ResetSettingsStoredNote(); // a new session tells again
    NoteSettingsStored(false, &parent);
    EXPECT_EQ(shown.size(), 2);
    ResetSettingsStoredNote();
    // The empty path undoes the configured folder for later tests.
    platform::Registry::setUserConfigDir(QString());
}

// ---------------------------------------------------------------------------
// the message box, shown offscreen

struct BoxShot {
    QString caption;
    bool iconShown = false;
    bool iconHasPicture = false;
    int clientWidth = 0;
    int clientHeight = 0;
    // The icon's x, the margin that the layout checks measure against.
    int g = 0;
    std::vector<std::pair<QString, QRect>> buttons; // shown, left to right
    int memoHeight = 0;
    bool memoScrolls = false;
    QRect memo;
    QRect bottom;
};

// Reads a box as it stands, shown or only built, into a BoxShot.
BoxShot Inspect(QWidget *w)
{
    BoxShot s;
    s.caption = w->windowTitle();
    auto *icon = w->findChild<QLabel *>(QStringLiteral("Img_Icon"));
    s.iconShown = !icon->isHidden();
    s.iconHasPicture = !icon->pixmap().isNull();
    s.g = icon->x();
    s.clientWidth = w->width();
    s.clientHeight = w->height();
    for (auto *b : w->findChildren<QPushButton *>()) {
        if (!b->isHidden())
            s.buttons.emplace_back(b->objectName(), b->geometry());
    }
    // findChildren does not give screen order, so the buttons are sorted by x.
    std::sort(s.buttons.begin(), s.buttons.end(),
              [](const auto &a, const auto &b) { return a.second.x() < b.second.x(); });
    auto *memo = w->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"));
    s.memo = memo->geometry();
    s.memoHeight = memo->height();
    s.memoScrolls = memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    s.bottom = w->findChild<QWidget *>(QStringLiteral("Sbx_Bottom"))->geometry();
    return s;
}

// Shows a question with the given buttons, inspects it and presses `press`.
int AskAndPress(TMsgDlgButtons buttons, const char *press, BoxShot *shot = nullptr,
                int msgNr = -5, const QStringList *params = nullptr)
{
    // Copies press and shot; both stay valid, as the handler runs inside DisplayQuestionEx.
    dlgtest::WhenModal([=](QWidget *w) {
        if (shot)
            *shot = Inspect(w);
        // "Escape" and "Return" are key names, not buttons.
        if (QString::fromLatin1(press) == QLatin1String("Escape"))
            QTest::keyClick(w, Qt::Key_Escape);
        else if (QString::fromLatin1(press) == QLatin1String("Return"))
            QTest::keyClick(w, Qt::Key_Return);
        else if (QPushButton *b = dlgtest::Button(w, press))
            b->click();
        else
            static_cast<TBasicDialog *>(w)->DoCloseWindow(99); // never leave it hanging
    });
    // The default id -5 gives "File has changed. Save changes first?".
    const int rc = TBaseMsg::DisplayQuestionEx(nullptr, msgNr, params, buttons);
    dlgtest::FlushDeferredDeletes();
    return rc;
}

// Yes 6, No 7, OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5; All and YesToAll give 1 like OK and
// NoToAll gives 2 like Cancel.
TEST(MsgBox, EachButtonClosesWithItsCode)
{
    const struct {
        TMsgDlgButtons bit;
        const char *name;
        int code;
    } cases[] = {
        {mbYes, "Btn_Yes", 6},      {mbNo, "Btn_No", 7},           {mbOK, "Btn_OK", 1},
        {mbCancel, "Btn_Cancel", 2}, {mbAbort, "Btn_Abort", 3},     {mbRetry, "Btn_Retry", 4},
        {mbIgnore, "Btn_Ignore", 5}, {mbAll, "Btn_All", 1},         {mbNoToAll, "Btn_NoToAll", 2},
        {mbYesToAll, "Btn_YesToAll", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cancel is added to every set; for mbCancel itself the set is just Cancel.
        EXPECT_EQ(AskAndPress(c.bit | mbCancel, c.name), c.code);
    }
}

TEST(MsgBox, YesNoStandAtTheRightEnd)
{
    BoxShot s;
    EXPECT_EQ(AskAndPress(mbYes | mbNo, "Btn_No", &s), 7);
    ASSERT_EQ(s.buttons.size(), 2u);
    EXPECT_EQ(s.buttons[0].first, QStringLiteral("Btn_Yes"));
    EXPECT_EQ(s.buttons[1].first, QStringLiteral("Btn_No"));
    // g is 8 pixels.
    EXPECT_EQ(s.g, 8);
    EXPECT_EQ(s.buttons[1].second.right() + 1, s.clientWidth - s.g);
    // The gap between Yes and No is 2g, i.e. 16.
    EXPECT_EQ(s.buttons[1].second.left() - (s.buttons[0].second.right() + 1), 2 * s.g);
    // Button y is counted inside the bottom strip.
    EXPECT_EQ(s.buttons[0].second.y(), 7);
    EXPECT_EQ(s.caption, QStringLiteral("Confirm"));
    EXPECT_TRUE(s.iconShown && s.iconHasPicture);
    EXPECT_EQ(AskAndPress(mbYes | mbNo, "Btn_Yes"), 6);
}

TEST(MsgBox, AllButtonsInTheirFixedOrder)
{
    BoxShot s;
    // 0x3FF sets ten bits, one for each button in the list below.
    EXPECT_EQ(AskAndPress(TMsgDlgButtons(0x3FF), "Btn_Ignore", &s), 5);
    std::vector<QString> names;
    for (const auto &b : s.buttons)
        names.push_back(b.first);
    const std::vector<QString> expected{
        QStringLiteral("Btn_OK"),     QStringLiteral("Btn_Yes"),     QStringLiteral("Btn_YesToAll"),
        QStringLiteral("Btn_No"),     QStringLiteral("Btn_NoToAll"), QStringLiteral("Btn_All"),
        QStringLiteral("Btn_Abort"),  QStringLiteral("Btn_Retry"),   QStringLiteral("Btn_Ignore"),
        QStringLiteral("Btn_Cancel")};
    EXPECT_EQ(names, expected);
    // Every gap is 16 pixels wide.
    for (std::size_t i = 1; i < s.buttons.size(); ++i)
        EXPECT_EQ(s.buttons[i].second.left() - s.buttons[i - 1].second.right() - 1, 16);
    // The box widens so that the whole row stays inside, g from either edge.
    EXPECT_EQ(s.buttons.front().second.left(), s.g);
    EXPECT_EQ(s.buttons.back().second.right() + 1, s.clientWidth - s.g);
    EXPECT_EQ(s.memo.right() + 1, s.clientWidth - s.g);
}

// The base width is 394; four buttons need 4 × 88 + 3 × 16 + 2 × 8 = 416, so the box grows to
// exactly that.
TEST(MsgBox, BoxWidensOnlyWhenTheButtonsDoNotFit)
{
    const struct {
        TMsgDlgButtons buttons;
        int width;
    } cases[] = {
        {mbYes | mbNo | mbCancel, 394},                   // 3 x 88 + 3 x 16 fits
        {mbYes | mbNo | mbYesToAll | mbNoToAll, 4 * (88 + 16)}, // 416 > 394
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        BoxShot s;
        EXPECT_EQ(AskAndPress(c.buttons, "Btn_No", &s), 7);
        EXPECT_EQ(s.clientWidth, c.width);
        ASSERT_FALSE(s.buttons.empty());
        EXPECT_GE(s.buttons.front().second.left(), s.g);
    }
}

TEST(MsgBox, EscapeAndEnterUseTheCancelAndDefaultButtons)
{
    // Escape picks No, Cancel or Abort; Return picks the default Yes, Retry or OK.
    EXPECT_EQ(AskAndPress(mbYes | mbNo, "Escape"), 7);
    EXPECT_EQ(AskAndPress(mbYes | mbNo | mbCancel, "Escape"), 2);
    EXPECT_EQ(AskAndPress(mbAbort | mbRetry | mbIgnore, "Escape"), 3);
    EXPECT_EQ(AskAndPress(mbYes | mbNo, "Return"), 6);
    EXPECT_EQ(AskAndPress(mbAbort | mbRetry | mbIgnore, "Return"), 4);
    EXPECT_EQ(AskAndPress(mbOK | mbCancel, "Return"), 1);
    // Without a cancel-type button Escape still closes the box, with 2.
    EXPECT_EQ(AskAndPress(mbYes | mbAll, "Escape"), 2);
    // An OK-only box gives 2 on Escape, not OK's 1.
    EXPECT_EQ(AskAndPress(mbOK, "Escape"), 2);
}

TEST(MsgBox, EnterPressesTheButtonThatHasTheFocus)
{
    // A user who tabs to No and presses Enter must get No, not the default Yes.
    const struct {
        TMsgDlgButtons buttons;
        const char *focus;
        int code;
    } cases[] = {
        {mbYes | mbNo, "Btn_No", 7},
        {mbOK | mbCancel, "Btn_Cancel", 2},
        {mbAbort | mbRetry | mbIgnore, "Btn_Ignore", 5},
        {mbYes | mbNo, "Btn_Yes", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.focus);
        // c is taken by reference; it lives through the whole DisplayQuestion call.
        dlgtest::WhenModal([&c](QWidget *w) {
            QPushButton *b = dlgtest::Button(w, c.focus);
            b->setFocus();
            // The key goes to the button itself, which has the focus.
            QTest::keyClick(b, Qt::Key_Return);
            // Still open means Return did nothing; 99 matches no expected code, so the case fails
            // instead of hanging.
            if (w->isVisible())
                static_cast<TBasicDialog *>(w)->DoCloseWindow(99); // never leave it hanging
        });
        EXPECT_EQ(TBaseMsg::DisplayQuestion(nullptr, -5, c.buttons), c.code);
        dlgtest::FlushDeferredDeletes();
    }
}

TEST(MsgBox, ClosingAnOkOnlyBoxEndsIt)
{
    // Closed through the window, not a button.
    dlgtest::WhenModal([](QWidget *w) { w->close(); });
    const QStringList p{QStringLiteral("x")};
    TBaseMsg::DisplayError(nullptr, -1, &p); // returns instead of hanging
    dlgtest::FlushDeferredDeletes();
    // No modal box may be left after the call returns.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The message never takes the keyboard, yet the copy keys copy what the
// mouse selected in it, whatever button has the focus; without a selection
// they do nothing, and the buttons' keys keep their meaning either way.
TEST(MsgBox, CopyKeysCopyTheSelectedPartOfTheMessage)
{
    // The text to be selected stands as the last line of the message.
    const QString address = QStringLiteral("http://www.distrib.example/page");
    const QStringList params{QStringLiteral("Copy it into a web browser.\n\n") + address};
    const struct
    {
        const char *what;
        int type;
        TMsgDlgButtons buttons;
        bool select;
        QKeyCombination copyKey;
        Qt::Key closeKey;
        int code;
    } cases[] = {
        {"warning, address selected", mtWarning, mbOK, true, Qt::ControlModifier | Qt::Key_C, Qt::Key_Return, 1},
        {"warning, nothing selected", mtWarning, mbOK, false, Qt::ControlModifier | Qt::Key_C, Qt::Key_Return, 1},
        {"question, Ctrl+Insert", mtQuestion, mbYes | mbNo, true, Qt::ControlModifier | Qt::Key_Insert, Qt::Key_Escape,
         7},
        {"question, nothing selected", mtQuestion, mbYes | mbNo, false, Qt::ControlModifier | Qt::Key_C, Qt::Key_Return,
         6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding the clipboard lets an unchanged "before" show that nothing was copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QString selected;
        bool focusKept = false;
        dlgtest::WhenModal([&](QWidget *w) {
            auto *memo = w->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"));
            // The focus before the copy key, compared with the focus after it.
            QWidget *focus = QApplication::focusWidget();
            if (c.select) {
                // A drag over the address, as the user selects it.
                QTextCursor from = memo->document()->find(address);
                QTextCursor to(from);
                from.setPosition(from.selectionStart());
                to.setPosition(to.selectionEnd());
                const QPoint start = memo->cursorRect(from).center();
                const QPoint end = memo->cursorRect(to).center();
                QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, start);
                QTest::mouseMove(memo->viewport(), end);
                QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, end);
            }
            // Read before the copy key, so each case also checks that the drag selected exactly
            // the text.
            selected = memo->textCursor().selectedText();
            // Sent to the window, so it reaches whatever has the focus, a button and not the memo.
            QTest::keyClick(w->windowHandle(), c.copyKey.key(), c.copyKey.keyboardModifiers());
            focusKept = focus && QApplication::focusWidget() == focus;
            // Return gives the default (OK 1, Yes 6), Escape gives No (7).
            QTest::keyClick(w->windowHandle(), c.closeKey);
            if (w->isVisible())
                static_cast<TBasicDialog *>(w)->DoCloseWindow(99); // never leave it hanging
        });
        // Arguments: owner, 0, nullptr, id, parameters, empty text, false, box type, buttons; id
        // -100 joins the parameters.
        const int rc =
            TBasicDialog::Create<TBaseMsg>(nullptr, 0, nullptr, -100, &params, QString(), false, c.type, c.buttons)
                ->Execute();
        dlgtest::FlushDeferredDeletes();
        EXPECT_EQ(selected, c.select ? address : QString());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.select ? address : QStringLiteral("before"));
        EXPECT_TRUE(focusKept);
        EXPECT_EQ(rc, c.code);
    }
}

TEST(MsgBox, OkOnlyStandsGPixelsFromTheRightEdge)
{
    BoxShot s;
    dlgtest::WhenModal([&](QWidget *w) {
        s = Inspect(w);
        dlgtest::Button(w, "Btn_OK")->click();
    });
    const QStringList p{QStringLiteral("report.rtf")};
    TBaseMsg::DisplayHint(nullptr, -1, &p);
    dlgtest::FlushDeferredDeletes();
    ASSERT_EQ(s.buttons.size(), 1u);
    EXPECT_EQ(s.buttons[0].second.right() + 1, s.clientWidth - s.g);
    EXPECT_EQ(s.caption, QStringLiteral("Information"));
    EXPECT_TRUE(s.iconShown && s.iconHasPicture);
    // 56 = 32 + 3 × 8: the icon at g plus its 32 pixels and a gap of 2g.
    EXPECT_EQ(s.memo.left(), 32 + 3 * 8);
    EXPECT_EQ(s.memo.right() + 1, s.clientWidth - s.g);
    // The base width, as the OK button fits.
    EXPECT_EQ(s.clientWidth, 394);
    // The bottom strip reaches the lower edge of the box.
    EXPECT_EQ(s.bottom.bottom() + 1, s.clientHeight);
}

TEST(MsgBox, CaptionsAndIconsByType)
{
    const struct {
        // The three Display functions share this signature, so one loop covers them.
        void (*show)(QObject *, int, const QStringList *);
        const char *caption;
        QStyle::StandardPixmap icon;
    } cases[] = {{&TBaseMsg::DisplayError, "Error", QStyle::SP_MessageBoxCritical},
                 {&TBaseMsg::DisplayWarning, "Warning", QStyle::SP_MessageBoxWarning},
                 {&TBaseMsg::DisplayHint, "Information", QStyle::SP_MessageBoxInformation}};
    for (const auto &c : cases) {
        BoxShot s;
        QString text;
        QImage shown, expected;
        dlgtest::WhenModal([&](QWidget *w) {
            s = Inspect(w);
            shown = w->findChild<QLabel *>(QStringLiteral("Img_Icon"))->pixmap().toImage();
            // The style's own icon at 32 × 32, compared pixel for pixel with the label's picture.
            expected = w->style()->standardIcon(c.icon, nullptr, w).pixmap(32, 32).toImage();
            text = w->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"))->toPlainText();
            dlgtest::Button(w, "Btn_OK")->click();
        });
        const QStringList p{QStringLiteral("a.txt")};
        // Id -2 is "Unable to open file $1".
        c.show(nullptr, -2, &p);
        dlgtest::FlushDeferredDeletes();
        EXPECT_EQ(s.caption, QString::fromLatin1(c.caption));
        EXPECT_TRUE(s.iconHasPicture);
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(text, QStringLiteral("Unable to open file a.txt"));
        ASSERT_EQ(s.buttons.size(), 1u);
        EXPECT_EQ(s.buttons[0].first, QStringLiteral("Btn_OK"));
    }
}

TEST(MsgBox, CaptionAndButtonsComeOutTranslated)
{
    // The hint box's caption is read from the label Lbl_Hint after the hook has run.
    TBasicDialog::SetLoadedHook([](QWidget *w) {
        if (auto *l = w->findChild<QLabel *>(QStringLiteral("Lbl_Hint")))
            l->setText(QStringLiteral("Hinweis"));
        if (auto *b = w->findChild<QPushButton *>(QStringLiteral("Btn_OK")))
            b->setText(QStringLiteral("&Gut"));
    });
    QString caption, ok;
    dlgtest::WhenModal([&](QWidget *w) {
        caption = w->windowTitle();
        ok = dlgtest::Button(w, "Btn_OK")->text();
        dlgtest::Button(w, "Btn_OK")->click();
    });
    TBaseMsg::DisplayHint(nullptr, -9, nullptr);
    // Cleared right after the box so no later form sees it.
    TBasicDialog::SetLoadedHook(nullptr);
    dlgtest::FlushDeferredDeletes();
    EXPECT_EQ(caption, QStringLiteral("Hinweis"));
    EXPECT_EQ(ok, QStringLiteral("&Gut"));
}

TEST(MsgBox, OtherTypeHasNoIconAndNoCaption)
{
    // Built with Create and never executed, so no handler is needed and the box is read as built.
    const auto box =
        TBasicDialog::Create<TBaseMsg>(nullptr, 0, nullptr, -9, nullptr, QString(), false, 0, TMsgDlgButtons(mbOK));
    const BoxShot s = Inspect(box.get());
    EXPECT_FALSE(s.iconShown);
    EXPECT_TRUE(s.caption.isEmpty());
    // A box of type 0 offers no close button.
    EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

TEST(MsgBox, LongTextGrowsTheBoxUpToTenLines)
{
    BoxShot one, many;
    dlgtest::WhenModal([&](QWidget *w) {
        one = Inspect(w);
        dlgtest::Button(w, "Btn_OK")->click();
    });
    const QStringList shortText{QStringLiteral("Short.")};
    TBaseMsg::DisplayError(nullptr, -100, &shortText);
    dlgtest::FlushDeferredDeletes();

    QStringList lines;
    for (int i = 1; i <= 25; ++i)
        lines << QStringLiteral("Line %1\n").arg(i);
    dlgtest::WhenModal([&](QWidget *w) {
        many = Inspect(w);
        dlgtest::Button(w, "Btn_OK")->click();
    });
    TBaseMsg::DisplayError(nullptr, -100, &lines);
    dlgtest::FlushDeferredDeletes();

    EXPECT_FALSE(one.memoScrolls);
    // 107 is the stored height, kept when one line fits.
    EXPECT_EQ(one.clientHeight, 107); // one line fits the stored height
    EXPECT_TRUE(many.memoScrolls);
    EXPECT_GT(many.clientHeight, one.clientHeight);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(13);
    const qreal lineH = QFontMetricsF(arial).lineSpacing();
    // At least ten lines tall but less than twelve plus 30 pixels, so growth stops near ten lines
    // and the rest scrolls.
    EXPECT_GE(many.memoHeight, 10 * lineH);
    EXPECT_LT(many.memoHeight, 12 * lineH + 30);
    // The memo ends 8 pixels above the bottom strip.
    EXPECT_EQ(many.memo.bottom() + 1 + 8, many.bottom.top());
}

TEST(MsgBox, EmptyButtonSetStillOffersOk)
{
    BoxShot s;
    // An empty set still gets OK, which answers 1.
    EXPECT_EQ(AskAndPress(TMsgDlgButtons(0), "Btn_OK", &s), 1);
    ASSERT_EQ(s.buttons.size(), 1u);
    EXPECT_EQ(s.buttons[0].first, QStringLiteral("Btn_OK"));
}

TEST(MsgBox, ZeroAndUnknownResultsOfQuestionsAreZero)
{
    // The box is closed with 99 by the fallback in AskAndPress, and the question turns that into
    // 0.
    EXPECT_EQ(AskAndPress(mbYes | mbNo, "none"), 0); // closed with 99
}

// ---------------------------------------------------------------------------
// input prompt

struct PromptRun {
    // The outcome of one prompt, plus what the handler saw while it was up.
    bool result = false;
    QString value;
    bool okEnabledAtStart = false;
    QString caption;
};

// The flags go to DisplayEditString in this order; the caption uses id -100 with one parameter,
// the text id -100 with none.
PromptRun Prompt(const QString &def, std::function<void(QWidget *, QLineEdit *)> act,
                 bool allowEmpty = false, bool numeric = false, bool integer = false,
                 bool negative = true, bool zero = true)
{
    PromptRun r;
    // r by reference, act by copy; both are used only inside the DisplayEditString call.
    dlgtest::WhenModal([&r, act](QWidget *w) {
        // Read before act runs, so it shows the state the prompt opened in.
        r.okEnabledAtStart = dlgtest::Button(w, "Btn_OK")->isEnabled();
        r.caption = w->windowTitle();
        auto *edit = w->findChild<QLineEdit *>(QStringLiteral("Txt_Edit"));
        act(w, edit);
    });
    const QStringList cp{QStringLiteral("Nimbrel")};
    r.result = TBaseMsg::DisplayEditString(nullptr, -100, &cp, -100, nullptr, def, r.value,
                                           allowEmpty, numeric, integer, negative, zero);
    dlgtest::FlushDeferredDeletes();
    return r;
}

void PressOK(QWidget *w) { dlgtest::Button(w, "Btn_OK")->click(); }

TEST(InputPrompt, OkReturnsTrimmedTextCancelReturnsNothing)
{
    // Spaces around the default are trimmed off the answer.
    PromptRun ok = Prompt(QStringLiteral("  seven  "), [](QWidget *w, QLineEdit *) { PressOK(w); });
    EXPECT_TRUE(ok.result);
    EXPECT_EQ(ok.value, QStringLiteral("seven"));
    EXPECT_EQ(ok.caption, QStringLiteral("Nimbrel"));

    PromptRun cancel = Prompt(QStringLiteral("x"), [](QWidget *w, QLineEdit *) {
        dlgtest::Button(w, "Btn_Cancel")->click();
    });
    EXPECT_FALSE(cancel.result);
    // Cancel leaves the value empty although the field held "x".
    EXPECT_TRUE(cancel.value.isEmpty());

    PromptRun esc = Prompt(QStringLiteral("x"), [](QWidget *w, QLineEdit *) {
        // Escape answers like Cancel.
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_FALSE(esc.result);
}

TEST(InputPrompt, EnterInTheFieldPressesOk)
{
    PromptRun r = Prompt(QString(), [](QWidget *, QLineEdit *e) {
        e->setFocus();
        // The trailing space is trimmed, giving "abc".
        QTest::keyClicks(e, QStringLiteral("abc "));
        QTest::keyClick(e, Qt::Key_Return);
    });
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.value, QStringLiteral("abc"));
}

TEST(InputPrompt, EnterOnTheFocusedCancelCancels)
{
    PromptRun r = Prompt(QStringLiteral("typed"), [](QWidget *w, QLineEdit *) {
        QPushButton *cancel = dlgtest::Button(w, "Btn_Cancel");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        // Pressing OK as fallback would make the result true, so a Return that did not cancel
        // fails the case.
        if (w->isVisible())
            PressOK(w);
    });
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(r.value.isEmpty());
}

TEST(InputPrompt, LayoutPutsTheEditBesideTheText)
{
    // Flags: empty not allowed, not numeric, not integer, negative and zero allowed.
    const auto p = TBasicDialog::Create<TBaseMsg>(nullptr, 0, nullptr, -100, nullptr, QStringLiteral("v"), false, false,
                                                  false, true, true);
    auto *memo = p->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"));
    auto *edit = p->findChild<QLineEdit *>(QStringLiteral("Txt_Edit"));
    EXPECT_TRUE(p->findChild<QLabel *>(QStringLiteral("Img_Icon"))->isHidden());
    // Without an icon the memo starts at the 8-pixel margin.
    EXPECT_EQ(memo->x(), 8);
    // The edit starts where the memo ends.
    EXPECT_EQ(edit->x(), memo->x() + memo->width());
    EXPECT_EQ(p->width(), edit->x() + edit->width() + 8);
    EXPECT_FALSE(edit->isHidden());
    EXPECT_EQ(edit->text(), QStringLiteral("v"));
}

TEST(InputPrompt, OkFollowsTheTextUnlessEmptyIsAllowed)
{
    bool afterClear = true, afterType = false;
    PromptRun r = Prompt(QString(), [&](QWidget *w, QLineEdit *e) {
        // Blanks only count as empty and keep OK disabled.
        e->setText(QStringLiteral("   "));
        afterClear = dlgtest::Button(w, "Btn_OK")->isEnabled();
        e->setText(QStringLiteral("a"));
        afterType = dlgtest::Button(w, "Btn_OK")->isEnabled();
        PressOK(w);
    });
    EXPECT_FALSE(r.okEnabledAtStart);
    EXPECT_FALSE(afterClear);
    EXPECT_TRUE(afterType);
    EXPECT_EQ(r.value, QStringLiteral("a"));

    // An all-blank default is no answer either.
    PromptRun blank = Prompt(QStringLiteral("   "), [](QWidget *w, QLineEdit *) {
        dlgtest::Button(w, "Btn_Cancel")->click();
    });
    EXPECT_FALSE(blank.okEnabledAtStart);

    // With empty allowed, OK is on from the start and an empty answer comes back as true.
    PromptRun empty = Prompt(QString(), [](QWidget *w, QLineEdit *) { PressOK(w); }, true);
    EXPECT_TRUE(empty.okEnabledAtStart);
    EXPECT_TRUE(empty.result);
    EXPECT_TRUE(empty.value.isEmpty());
}

TEST(InputPrompt, NumericFieldIsFilteredWhileTyping)
{
    // A fixed '.' keeps the expected result the same on any system number format.
    TBaseMsg::SetDecimalSeparatorOverride(QChar::fromLatin1('.'));
    PromptRun r = Prompt(QString(), [](QWidget *w, QLineEdit *e) {
        // The filter acts only on the control that has the focus: make sure
        // the prompt is the active window first, even on a loaded machine.
        QApplication::setActiveWindow(w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        e->setFocus();
        EXPECT_TRUE(e->hasFocus());
        // Typed through the filter, "1a,5" must end as "10.5".
        QTest::keyClicks(e, QStringLiteral("1a,5"));
        PressOK(w);
    }, false, true);
    // Cleared so later tests run without the override.
    TBaseMsg::SetDecimalSeparatorOverride(std::nullopt);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.value, QStringLiteral("10.5"));
}

// A minus sign of a keyboard layout or a document, typed or pasted, is a
// minus sign in a numeric prompt.
TEST(InputPrompt, NumericFieldTakesOtherMinusSigns)
{
    // Three minus-like characters, each tried typed and pasted.
    for (const char16_t minus : {u'\u2212', u'\uFE63', u'\uFF0D'}) {
        for (const bool pasted : {false, true}) {
            // The trace shows the character's code and how it went in.
            SCOPED_TRACE(testing::Message() << int(minus) << (pasted ? " pasted" : " typed"));
            const QString text = QChar(minus) + QStringLiteral("5");
            PromptRun r = Prompt(
                QString(),
                [&](QWidget *w, QLineEdit *e) {
                    QApplication::setActiveWindow(w);
                    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
                    e->setFocus();
                    EXPECT_TRUE(e->hasFocus());
                    if (pasted)
                        uitest::PasteText(e, text);
                    else
                        uitest::TypeText(e, text);
                    PressOK(w);
                },
                false, true);
            EXPECT_TRUE(r.result);
            // Each arrives as the ASCII "-".
            EXPECT_EQ(r.value, QStringLiteral("-5"));
        }
    }
}

// Types `text`, presses OK and answers every error box; returns the error
// texts seen and whether the prompt stayed open after OK.
struct ValidationRun {
    std::vector<QString> errors;
    bool stayedOpen = false;
    bool result = false;
};

// Runs an integer prompt with the given negative and zero rules and collects what OK leads to.
ValidationRun Validate(const QString &text, bool negative, bool zero)
{
    ValidationRun v;
    dlgtest::WhenModal([&v, text](QWidget *prompt) {
        // Set directly, so no typing filter takes part.
        prompt->findChild<QLineEdit *>(QStringLiteral("Txt_Edit"))->setText(text);
        // Every error box that OK raises is read and dismissed; the watcher
        // belongs to the prompt and ends with it.
        auto *watch = new QTimer(prompt);
        // The error boxes run their own modal loop inside PressOK, where the 10 ms timer still
        // fires and reads and closes each one.
        QObject::connect(watch, &QTimer::timeout, prompt, [&v, prompt] {
            QWidget *top = QApplication::activeModalWidget();
            // The prompt itself is also modal and must not be taken for an error box.
            if (top && top != prompt && top->isVisible()) {
                v.errors.push_back(
                    top->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"))->toPlainText());
                dlgtest::Button(top, "Btn_OK")->click();
            }
        });
        watch->start(10);
        PressOK(prompt);
        // Checked after OK has returned: a failed check keeps the prompt open.
        v.stayedOpen = prompt->isVisible();
        // Cancel then ends the prompt so DisplayEditString returns.
        if (v.stayedOpen)
            dlgtest::Button(prompt, "Btn_Cancel")->click();
    });
    QString value;
    // Empty not allowed, numeric and integer; negative and zero as given.
    v.result = TBaseMsg::DisplayEditString(nullptr, -100, -100, QString(), value, false, true,
                                           true, negative, zero);
    dlgtest::FlushDeferredDeletes();
    return v;
}

// Each rule adds its own error in order: "-1.5" without negatives fails as an integer first, then
// as non-negative; 99999999999 fails as an integer.
TEST(InputPrompt, IntegerRulesOnOk)
{
    const struct {
        const char *text;
        bool negative, zero;
        std::vector<const char *> errors;
    } cases[] = {
        {"12", false, false, {}},
        {"-3", true, true, {}},
        {"0", false, true, {}},
        {"1.5", true, true, {"1.5 is not a valid integer number"}},
        {"-3", false, true, {"-3 is not a valid non-negative number"}},
        {"-3", false, false, {"-3 is not a valid positive number"}},
        {"0", false, false, {"0 is not a valid positive number"}},
        {"-1.5", false, true,
         {"-1.5 is not a valid integer number", "-1.5 is not a valid non-negative number"}},
        {"99999999999", true, true, {"99999999999 is not a valid integer number"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ValidationRun v = Validate(QString::fromLatin1(c.text), c.negative, c.zero);
        std::vector<QString> expected;
        for (const char *e : c.errors)
            expected.push_back(QString::fromLatin1(e));
        EXPECT_EQ(v.errors, expected);
        EXPECT_EQ(v.stayedOpen, !expected.empty());
        // A prompt that showed errors stays open and ends as cancelled.
        EXPECT_EQ(v.result, expected.empty());
    }
}

// ---------------------------------------------------------------------------
// small text routines

TEST(MsgText, ReducedFileName)
{
    // Long paths keep a leading part and the file name with "..." between; a 30-character path, a
    // short one and one without a separator stay as they are.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"C:\\Users\\someone\\Documents\\Reports\\a.rtf", "C:\\Users\\...\\a.rtf"},
        {"C:\\abcdefghij\\klmnopqrst\\uvwx.txt", "C:\\abcdefghij\\...\\uvwx.txt"},
        {"C:\\a\\b\\c\\d\\e.txt", "C:\\a\\b\\c\\d\\e.txt"},                     // short
        {"C:\\abcdefghijklmnopqrstuvwx.ab", "C:\\abcdefghijklmnopqrstuvwx.ab"}, // 30 chars
        {"averyveryveryveryverylongname_without_separator.txt",
         "averyveryveryveryverylongname_without_separator.txt"},
        {"D:\\averyveryverylongfoldername\\file.txt", "D:\\averyveryverylongfoldername\\...\\file.txt"},
        {"C:\\averyveryveryveryverylongfilename.txt", "C:\\...\\averyveryveryveryverylongfilename.txt"},
        {"/home/someone/Documents/Reports/a.rtf", "/home/.../a.rtf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TBaseMsg::ReducedFileName(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
    }
}

TEST(MsgText, StringToUnicodeByCharacterSet)
{
    // Bytes and a character set number go in, the expected text comes out; empty bytes give empty
    // text.
    const struct {
        QByteArray bytes;
        int chSet;
        QString out;
    } cases[] = {
        {QByteArray(), 204, QString()},
        {QByteArray("\xE9t\xE9"), 0, QString::fromUtf8("été")},
        {QByteArray("\xC0\xE1"), 204, QString::fromUtf8("Аб")},
        {QByteArray("\xC1\xE2"), 161, QString::fromUtf8("Αβ")},
        {QByteArray("\x82\xA0"), 128, QString::fromUtf8("あ")},
        {QByteArray("\xE0"), 177, QString::fromUtf8("א")},
        {QByteArray("plain"), 1, QStringLiteral("plain")},
        {QByteArray("sym"), 2, QStringLiteral("sym")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chSet);
        // The trace names the character set of a failing case.
        EXPECT_EQ(TBaseMsg::StringToUnicode(c.bytes, c.chSet), c.out);
    }
}

} // namespace
