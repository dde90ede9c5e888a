/*
 * Tests the About box, the license disclaimer dialog and the rich text writer read back through
 * ReadRichText. The AboutTest fixture builds dialogs through TBasicDialog::Create and keeps them
 * in m_dialogs until TearDown. It also installs a URL opener that only records each link click,
 * and sets the application name that the dialogs show. TearDown resets every static hook a test
 * may have set, then flushes deferred deletes so no dialog outlives its test. The Paragraphs,
 * FormatOf and AlignmentOf helpers read text, character formats and block alignment back from a
 * QTextDocument, for both the dialogs and the round-trip tests.
 */
#include "common/DesktopOpenerStandIn.h"
#include "common/MessageBoxReader.h"
#include "common/TranslatedTexts.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MsgMan.h"
#include "platform/QtCanvas.h"
#include "platform/RichText.h"
#include "report/RTFOutput.h"
#include "service/ApplicationUtils.h"
#include "service/FrmAbout.h"
#include "service/FrmLicense.h"
#include "service/VersionUtils.h"

#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The program's icon lives in its resources; a test binary pulls them in
// explicitly (outside any namespace).
static void InitProgramResources()
{
    // Only the icon test calls this, so it alone makes sure the nimbrel resources are registered
    // before it asks for the program icon.
    Q_INIT_RESOURCE(nimbrel);
}

namespace {

// Gives each block's text in document order. Empty blocks in the middle stay, which the disclaimer
// tests use as blank lines, but trailing empty ones go: blocks "a", "", "b", "" give {"a", "",
// "b"}.
QStringList Paragraphs(const QTextDocument *doc)
{
    QStringList list;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        list << b.text();
    // A document with only empty blocks gives an empty list.
    while (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

// Returns the format of the first character of the first match. A cursor's charFormat describes
// the character before it, so for "xBold" and "Bold" the match is at 1, the cursor goes to 2 and
// the format is that of 'B'.
QTextCharFormat FormatOf(const QTextDocument *doc, const QString &szText)
{
    // Searches the plain text, so the text must not span a paragraph break.
    const int pos = int(doc->toPlainText().indexOf(szText));
    EXPECT_GE(pos, 0) << szText.toStdString();
    // QTextCursor needs a non-const document, but the cursor here only reads.
    QTextCursor c(const_cast<QTextDocument *>(doc));
    // If the text is missing, the failure is recorded and position 0 is clamped to 1, so the
    // format of the document's first character comes back.
    c.setPosition(std::max(0, pos) + 1);
    return c.charFormat();
}

// Takes the first block that contains the text and masks the alignment to its horizontal bits, so
// vertical flags never change the comparison.
Qt::Alignment AlignmentOf(const QTextDocument *doc, const QString &szText)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (b.text().contains(szText))
            return b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    ADD_FAILURE() << "no paragraph with " << szText.toStdString();
    // Empty flags after a recorded failure when no block matches.
    return {};
}

// One recorded call of the URL opener: the address and the parent widget the dialog passed.
struct OpenedLink
{
    QUrl url;
    QWidget *parent;
};

class AboutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A message form is made only when none exists yet. m_messages then owns it for this test.
        if (!DlgForm)
            m_messages = std::make_unique<TDlgForm>(); // message 8: the program's name
        // Clicks on links now only append to m_opened. The lambda returns true for every URL, and
        // no desktop program is started.
        TFrm_AboutBox::SetUrlOpener([this](const QUrl &url, QWidget *parent) {
            m_opened.push_back({url, parent});
            return true;
        });
        // The dialogs show this name, and the disclaimer tests substitute it for "$1".
        QCoreApplication::setApplicationName(QStringLiteral("Nimbrel Program"));
    }
    void TearDown() override
    {
        // The hooks are static, and some tests capture their own locals in them (the upgrade
        // test's owners vector), so they must be cleared before those locals are gone.
        TFrm_AboutBox::SetUrlOpener({});
        TFrm_AboutBox::SetUpgradeOpener({});
        TBasicDialog::SetLoadedHook({});
        m_dialogs.clear();
        // Dialogs that were run are released: they go now, not in a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The distributor's links, as a glossary gives them, on every dialog
    // that loads (the hidden version form too).
    static void GiveDistributorLinks()
    {
        // Runs for every dialog that loads. A form without these labels is left alone.
        TBasicDialog::SetLoadedHook([](QWidget *form) {
            if (auto *l = form->findChild<QLabel *>("Lbl_WWWDistrib"))
                l->setText("www.distrib.example");
            if (auto *l = form->findChild<QLabel *>("Lbl_MailDistrib"))
                l->setText("info@distrib.example");
        });
    }

    // Defaults give a blank data version, no disclaimer callback and message 8 as the title, which
    // is one line long.
    TFrm_AboutBox *MakeAbout(const QString &szData = QStringLiteral(" "), TNotifyEvent cb = {}, int nTitle = 8)
    {
        return Keep(TBasicDialog::Create<TFrm_AboutBox>(nullptr, nTitle, szData, std::move(cb)));
    }

    // The fixture frees the dialog at the end of the test.
    template <class T> T *Keep(TOwnedDialog<T> dlg)
    {
        // The raw pointer is taken before ownership moves into m_dialogs, so the test can keep
        // using the dialog until TearDown.
        T *p = dlg.get();
        m_dialogs.emplace_back(std::move(dlg));
        return p;
    }

    template <class T>
    static T *Child(QWidget *dlg, const char *name)
    {
        T *w = dlg->findChild<T *>(QString::fromLatin1(name));
        // A non-fatal failure that names the missing child, so the output shows which widget the
        // dialog lacked.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    std::unique_ptr<TDlgForm> m_messages;
    std::vector<OpenedLink> m_opened;
    // Holds dialogs of every derived type as TOwnedDialog<TBasicDialog>. Clearing it in TearDown
    // frees them.
    std::vector<TOwnedDialog<TBasicDialog>> m_dialogs;
};

} // namespace

TEST_F(AboutTest, ShowsProductVersionLanguageAndDataVersion)
{
    TFrm_AboutBox *dlg = MakeAbout(QStringLiteral(" "));
    EXPECT_EQ(dlg->windowTitle(), "About");
    EXPECT_EQ(Child<QPlainTextEdit>(dlg, "Lbl_ProductName")->toPlainText(), "Nimbrel Program");
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_Version")->text(),
              "Version " + CTVersionUtils::GetVersionStringEx(" - ", ""));
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_Language")->text(), CTLangSupport::ID2String(LanguageID, true, false));
    EXPECT_FALSE(Child<QLabel>(dlg, "Lbl_Language")->text().isEmpty());
    // A blank data version is shown unchanged: the label holds the single space.
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_VersionAndConfig")->text(), " ");
    // A blank data version gets no "Database" caption.
    EXPECT_TRUE(Child<QLabel>(dlg, "Lbl_DataVersion")->isHidden());

    // A non-blank data version shows the "Database" caption and the text as given.
    TFrm_AboutBox *withData = MakeAbout(QStringLiteral("4.2 Europe"));
    EXPECT_FALSE(Child<QLabel>(withData, "Lbl_DataVersion")->isHidden());
    EXPECT_EQ(Child<QLabel>(withData, "Lbl_DataVersion")->text(), "Database");
    EXPECT_EQ(Child<QLabel>(withData, "Lbl_VersionAndConfig")->text(), "4.2 Europe");

    // Each button's caption and long hint. OK has an empty hint.
    const struct {
        const char *name;
        const char *text;
        const char *hint;
    } texts[] = {
        {"Btn_Update", "Upgrade...", "Check for program upgrades"},
        {"Btn_License", "Disclaimer...", "Show disclaimer"},
        {"Btn_OK", "&OK", ""},
    };
    for (const auto &t : texts) {
        auto *b = Child<QPushButton>(dlg, t.name);
        EXPECT_EQ(b->text(), t.text);
        EXPECT_EQ(TBasicDialog::LongHint(b), t.hint);
    }
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_Corvane1")->text(), "This is a product of");
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_Corvane2")->text(), "Corvane");
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_Halbrit1")->text(), "Developed by");
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_WWWCorvane")->text(), TFrm_AboutBox::kCorvaneWWW);
    EXPECT_EQ(Child<QLabel>(dlg, "Lbl_WWWHalbrit")->text(), TFrm_AboutBox::kHalbritWWW);
    // The icon label is fixed at 32 x 32 and must hold a pixmap.
    EXPECT_EQ(Child<QLabel>(dlg, "Img_ProgramIcon")->size(), QSize(32, 32));
    EXPECT_FALSE(Child<QLabel>(dlg, "Img_ProgramIcon")->pixmap().isNull());
}

// The box shows the program's own icon at 32 x 32, whether the program set it
// as the application's icon (as its start does) or not.
TEST_F(AboutTest, ShowsTheProgramsOwnIcon)
{
    InitProgramResources();
    const QIcon own = CTApplicationUtils::ProgramIcon();
    ASSERT_FALSE(own.isNull());
    // Pixels are compared in one format, so the comparison does not depend on how each pixmap
    // stores them.
    const QImage expected = own.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage generic = QApplication::style()
                               ->standardIcon(QStyle::SP_ComputerIcon)
                               .pixmap(32, 32)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    // If the program's icon looked like the style's generic one, the comparisons below would not
    // tell them apart.
    ASSERT_NE(expected, generic);
    // Saved here and restored at the end, so later tests see the application icon unchanged.
    const QIcon saved = QApplication::windowIcon();
    // Checks both starts: no application icon at all, and the program's own icon set as the
    // application icon.
    for (bool setByTheProgram : {false, true}) {
        SCOPED_TRACE(setByTheProgram);
        QApplication::setWindowIcon(setByTheProgram ? own : QIcon());
        auto *icon = Child<QLabel>(MakeAbout(), "Img_ProgramIcon");
        EXPECT_EQ(icon->size(), QSize(32, 32));
        EXPECT_EQ(icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), expected);
    }
    QApplication::setWindowIcon(saved);
}

TEST_F(AboutTest, DistributorPanelIsEmptyWithoutGlossaryTexts)
{
    TFrm_AboutBox *dlg = MakeAbout();
    // With no loaded hook, each of these eight distributor widgets must be both hidden and empty.
    for (const char *name : {"Lbl_Distrib1", "Lbl_Distrib2", "Lbl_Distrib3", "Lbl_DistribTel", "Lbl_WWWDistrib",
                             "Img_WWWDistrib", "Lbl_MailDistrib", "Img_MailDistrib"}) {
        auto *w = Child<QLabel>(dlg, name);
        EXPECT_TRUE(w->isHidden()) << name;
        EXPECT_TRUE(w->text().isEmpty()) << name;
    }
    // The maker's and developer's lines stay.
    EXPECT_FALSE(Child<QLabel>(dlg, "Img_WWWCorvane")->isHidden());
    EXPECT_FALSE(Child<QLabel>(dlg, "Lbl_WWWHalbrit")->isHidden());
}

TEST_F(AboutTest, LinkLinesAreCentredWithTheirIcons)
{
    // What a glossary would supply for a distributor.
    TBasicDialog::SetLoadedHook([](QWidget *form) {
        // An empty Lbl_Distrib2 and the "<r-t>" text of Lbl_Distrib3 are both expected to hide
        // their lines, while Lbl_Distrib1 stays visible.
        const std::pair<const char *, const char *> texts[] = {
            {"Lbl_Distrib1", "Distrib Ltd"}, {"Lbl_Distrib2", ""}, {"Lbl_Distrib3", "<r-t>"},
            {"Lbl_WWWDistrib", "www.distrib.example"}, {"Lbl_MailDistrib", "info@distrib.example"}};
        for (const auto &[name, text] : texts)
            if (auto *l = form->findChild<QLabel *>(QString::fromLatin1(name)))
                l->setText(QString::fromUtf8(text));
    });
    TFrm_AboutBox *dlg = MakeAbout();
    EXPECT_FALSE(Child<QLabel>(dlg, "Lbl_Distrib1")->isHidden());
    EXPECT_TRUE(Child<QLabel>(dlg, "Lbl_Distrib2")->isHidden());
    EXPECT_TRUE(Child<QLabel>(dlg, "Lbl_Distrib3")->isHidden());

    const std::pair<const char *, const char *> lines[] = {{"Lbl_WWWDistrib", "Img_WWWDistrib"},
                                                           {"Lbl_MailDistrib", "Img_MailDistrib"},
                                                           {"Lbl_WWWCorvane", "Img_WWWCorvane"},
                                                           {"Lbl_WWWHalbrit", "Img_WWWHalbrit"}};
    for (const auto &[labelName, iconName] : lines) {
        auto *label = Child<QLabel>(dlg, labelName);
        auto *icon = Child<QLabel>(dlg, iconName);
        EXPECT_FALSE(icon->isHidden()) << iconName;
        EXPECT_EQ(icon->size(), QSize(16, 16)) << iconName;
        // The whole text fits, and the row (icon, gap, text) is centred.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << labelName;
        // Icon x 100 and label x 120 give a gap of 120 - 100 - 16 = 4.
        const int gap = label->x() - icon->x() - 16;
        EXPECT_GT(gap, 0) << labelName;
        const int rowW = 16 + gap + label->width();
        // Integer division as in the layout: a parent 300 wide and a row 201 wide give icon x (300
        // - 201) / 2 = 49.
        EXPECT_EQ(icon->x(), (label->parentWidget()->width() - rowW) / 2) << labelName;
    }
}

TEST_F(AboutTest, LinksOpenTheirAddressesFromLabelAndIcon)
{
    // Without these texts the distributor lines would be hidden, and clicks on them could not be
    // tested.
    GiveDistributorLinks();
    TFrm_AboutBox *dlg = MakeAbout();
    dlg->show();
    // Clicks reach only a window that has been exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    const struct {
        const char *widget;
        const char *url;
    } cases[] = {
        {"Lbl_WWWDistrib", "http://www.distrib.example"},  {"Img_WWWDistrib", "http://www.distrib.example"},
        {"Lbl_MailDistrib", "mailto:info@distrib.example"}, {"Img_MailDistrib", "mailto:info@distrib.example"},
        {"Lbl_WWWCorvane", "http://www.corvane.example"},  {"Img_WWWCorvane", "http://www.corvane.example"},
        {"Lbl_WWWHalbrit", "http://www.halbrit.example"},  {"Img_WWWHalbrit", "http://www.halbrit.example"},
    };
    for (const auto &c : cases) {
        // Cleared for each widget so that exactly one open per click can be counted.
        m_opened.clear();
        auto *w = Child<QLabel>(dlg, c.widget);
        EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor) << c.widget;
        // The point (4, 4) lies inside both a 16 x 16 icon and its label, so the same click works
        // for either.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4));
        ASSERT_EQ(m_opened.size(), 1u) << c.widget;
        EXPECT_EQ(m_opened[0].url, QUrl(QString::fromLatin1(c.url))) << c.widget;
        // The dialog passes itself as parent, so anything the opener shows sits over the About
        // box.
        EXPECT_EQ(m_opened[0].parent, dlg) << c.widget;
    }
    // Plain texts open nothing.
    m_opened.clear();
    // A click at the label's centre, on text that has no link.
    QTest::mouseClick(Child<QLabel>(dlg, "Lbl_Corvane1"), Qt::LeftButton);
    EXPECT_TRUE(m_opened.empty());
    dlg->hide();
}

// With the desktop's opener (a stand-in on PATH): a link that nothing opens
// gives a warning whose text holds its address, to be copied from it.
TEST_F(AboutTest, LinksThatOpenNothingShowTheirAddress)
{
    // Clearing the recording opener lets clicks reach the xdg-open that DesktopOpenerStandIn
    // provides for each case.
    TFrm_AboutBox::SetUrlOpener({});
    GiveDistributorLinks();
    TFrm_AboutBox *dlg = MakeAbout();
    // Only this label is translated, so its message can be compared with TranslatedText below.
    TranslateLabels(dlg, {Child<QLabel>(dlg, "Lbl_ErrLinkOpen")});
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));

    const struct
    {
        const char *label;
        const char *url;
        // The text expected in the warning. A mail link shows the bare address, without "mailto:".
        const char *shown;
    } links[] = {
        {"Lbl_WWWDistrib", "http://www.distrib.example", "http://www.distrib.example"},
        {"Lbl_MailDistrib", "mailto:info@distrib.example", "info@distrib.example"},
        {"Lbl_WWWCorvane", "http://www.corvane.example", "http://www.corvane.example"},
        {"Lbl_WWWHalbrit", "http://www.halbrit.example", "http://www.halbrit.example"},
    };
    const struct
    {
        const char *name;
        const char *script;
    } openers[] = {{"no xdg-open", nullptr},
                   {"no program for it", DesktopOpenerStandIn::kNoProgram},
                   {"opened", DesktopOpenerStandIn::kOpens}};
    for (const auto &o : openers) {
        for (const auto &l : links) {
            SCOPED_TRACE(std::string(o.name) + " " + l.label);
            // A new opener for each click, so Argument reports only this click's address.
            DesktopOpenerStandIn opener(o.script);
            ASSERT_TRUE(opener.IsValid());
            const MessageBoxReader boxes(mtWarning, 10);
            QTest::mouseClick(Child<QLabel>(dlg, l.label), Qt::LeftButton, {}, QPoint(4, 4));
            const bool opens = o.script == DesktopOpenerStandIn::kOpens;
            if (opens) {
                // The opener's argument is checked only when it opens, and it must be the full
                // URL, "mailto:" included.
                EXPECT_EQ(opener.Argument(), QString::fromLatin1(l.url));
            }
            const QString told =
                TranslatedText(QStringLiteral("No program on this computer could open the address below. Copy it "
                                              "into a web browser or an e-mail program.\n\n%1"))
                    .arg(QString::fromLatin1(l.shown));
            // One warning, holding the address, is expected when nothing opens. No warning is
            // expected when the address opens.
            EXPECT_EQ(DesktopOpenerStandIn::Told(boxes.Texts(), !opens), opens ? QStringList() : QStringList{told});
            // The text must be selectable so the address can be copied out of the box.
            EXPECT_TRUE(boxes.TextsSelectable());
        }
    }
    dlg->hide();
}

TEST_F(AboutTest, WithoutDisclaimerCallbackOKIsCentred)
{
    TFrm_AboutBox *dlg = MakeAbout(" ", {});
    auto *ok = Child<QPushButton>(dlg, "Btn_OK");
    EXPECT_TRUE(Child<QPushButton>(dlg, "Btn_License")->isHidden());
    // With the disclaimer button hidden, OK sits at (parent width - button width) / 2, using
    // integer division.
    EXPECT_EQ(ok->x(), (ok->parentWidget()->width() - ok->width()) / 2);
}

TEST_F(AboutTest, DisclaimerButtonCallsBackWithTheAboutBox)
{
    std::vector<QObject *> senders;
    // The callback records each sender. The test expects one call per click, with the About box
    // itself as sender.
    TFrm_AboutBox *dlg = MakeAbout(" ", [&senders](QObject *s) { senders.push_back(s); });
    auto *license = Child<QPushButton>(dlg, "Btn_License");
    EXPECT_FALSE(license->isHidden());
    dlg->show();
    QTest::mouseClick(license, Qt::LeftButton);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], dlg);
    EXPECT_TRUE(dlg->isVisible()); // the About box stays open
    dlg->hide();
}

TEST_F(AboutTest, UpgradeButtonOpensTheUpgradeDialogOverTheAboutBox)
{
    std::vector<QWidget *> owners;
    // The opener records the owner it is given. The About box must pass itself and stay open.
    TFrm_AboutBox::SetUpgradeOpener([&owners](QWidget *owner) { owners.push_back(owner); });
    TFrm_AboutBox *dlg = MakeAbout();
    dlg->show();
    auto *update = Child<QPushButton>(dlg, "Btn_Update");
    ASSERT_TRUE(update->isEnabled());
    QTest::mouseClick(update, Qt::LeftButton);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0], dlg);
    EXPECT_TRUE(dlg->isVisible());
    dlg->hide();
}

TEST_F(AboutTest, TwoLineProductNameMovesUpToTheIcon)
{
    TFrm_AboutBox *oneLine = MakeAbout(" ", {}, 8);
    auto *pnl1 = Child<QWidget>(oneLine, "Pnl_ProductName");
    // One line of product name sits below the top of the icon.
    EXPECT_GT(pnl1->y(), Child<QLabel>(oneLine, "Img_ProgramIcon")->y());

    // Message 1 is a long sentence that wraps.
    TFrm_AboutBox *twoLines = MakeAbout(" ", {}, 1);
    auto *memo = Child<QPlainTextEdit>(twoLines, "Lbl_ProductName");
    // Guards the premise: message 1 must really wrap, or the check below would test nothing.
    ASSERT_GT(TBasicDialog::MemoLineCount(memo), 1);
    // A wrapped name moves its panel up so that its top lines up with the icon's top.
    EXPECT_EQ(Child<QWidget>(twoLines, "Pnl_ProductName")->y(), Child<QLabel>(twoLines, "Img_ProgramIcon")->y());
}

TEST_F(AboutTest, OKClosesWithOne)
{
    TFrm_AboutBox *dlg = MakeAbout();
    QPushButton *ok = Child<QPushButton>(dlg, "Btn_OK");
    // Execute runs a modal loop. The zero-delay timer clicks OK only once that loop is running,
    // and Execute must then return 1.
    QTimer::singleShot(0, ok, [ok] { ok->click(); });
    EXPECT_EQ(dlg->Execute(), 1);
}

// ---- the disclaimer ----

TEST_F(AboutTest, FreeSoftwareDisclaimerShowsHeadingAndFourParagraphs)
{
    // true asks for the free software variant, which starts with a bold heading.
    auto *dlg = Keep(TBasicDialog::Create<TFrm_License>(nullptr, true));
    EXPECT_EQ(dlg->windowTitle(), "License Agreement");
    auto *box = Child<QTextEdit>(dlg, "RE_License");
    EXPECT_TRUE(box->isReadOnly());
    // The hidden label holds the text of the first paragraph, with "$1" where the program name
    // goes.
    const QString freeText = Child<QLabel>(dlg, "Lbl_Free")->text();
    ASSERT_TRUE(freeText.contains("$1"));
    QString expectedFirst = freeText;
    expectedFirst.replace("$1", "Nimbrel Program");

    const QStringList paras = Paragraphs(box->document());
    // Heading and four paragraphs, each followed by one empty block except the last.
    const QStringList expected = {"Free Software Disclaimer", "", expectedFirst, "",
                                  Child<QLabel>(dlg, "Lbl_Second")->text(), "",
                                  Child<QLabel>(dlg, "Lbl_Third")->text(), "",
                                  Child<QLabel>(dlg, "Lbl_Fourth")->text()};
    EXPECT_EQ(paras, expected);
    // The standard first paragraph must not appear; its first 20 characters are enough to detect
    // it.
    EXPECT_FALSE(box->toPlainText().contains(Child<QLabel>(dlg, "Lbl_First")->text().left(20)));
    EXPECT_EQ(FormatOf(box->document(), "Free Software Disclaimer").fontWeight(), QFont::Bold);
    EXPECT_NE(FormatOf(box->document(), "Nimbrel Program is free").fontWeight(), QFont::Bold);

    // One close button.
    auto *ok = Child<QPushButton>(dlg, "Btn_OK");
    // The dialog has a single button, OK captioned as Close.
    EXPECT_TRUE(Child<QPushButton>(dlg, "Btn_Cancel")->isHidden());
    EXPECT_EQ(ok->text(), "&Close");

    // The document itself: A4 with 1.5 cm margins, written by our writer.
    const QByteArray &doc = dlg->DocumentBytes();
    EXPECT_TRUE(doc.startsWith("{\\rtf1"));
    // RTF measures in twips, 1440 per inch: 21.0 cm gives 11906, 29.7 cm gives 16838 and 1.5 cm
    // gives 850, each rounded.
    for (const char *word : {"\\paperw11906", "\\paperh16838", "\\margl850", "\\margr850", "\\margt850", "\\margb850"})
        EXPECT_TRUE(doc.contains(word)) << word;
}

TEST_F(AboutTest, StandardDisclaimerStartsWithTheProgramTitle)
{
    // false asks for the standard variant, whose first paragraph is the program title in bold.
    auto *dlg = Keep(TBasicDialog::Create<TFrm_License>(nullptr, false));
    auto *box = Child<QTextEdit>(dlg, "RE_License");
    QString first = Child<QLabel>(dlg, "Lbl_First")->text();
    ASSERT_TRUE(first.contains("$1"));
    first.replace("$1", "Nimbrel Program");
    const QStringList paras = Paragraphs(box->document());
    // Asserted first, so that paras[2] can be read.
    ASSERT_GE(paras.size(), 3);
    EXPECT_EQ(paras[0], "Nimbrel Program");
    EXPECT_EQ(paras[2], first);
    EXPECT_FALSE(box->toPlainText().contains("Free Software Disclaimer"));
    EXPECT_FALSE(box->toPlainText().contains("$1"));
    EXPECT_EQ(FormatOf(box->document(), "Nimbrel Program").fontWeight(), QFont::Bold);
}

// ---- documents of our writer, read back ----

TEST(RichTextRoundTrip, WriterDocumentReadsBackWithStylesColoursAndAlignment)
{
    using namespace platform;
    QByteArray bytes;
    {
        // The inner scope ends the writer and then the buffer, so everything CTRTFOutput writes,
        // including anything written as it is destroyed, is in bytes before they are read.
        QBuffer stream(&bytes);
        stream.open(QIODevice::WriteOnly);
        CTRTFOutput out(&stream, "Round trip", nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
        TFont normal;
        normal.SetName("Arial");
        normal.SetSize(11);
        out.SetNormalFontCharacteristics(&normal);
        // Each style run must come back with its own flag and colour and with the normal font set
        // just above.
        out.TextStyle("Bold red", fsBold, clRed, 0);
        out.TextWriteln();
        out.TextStyle("Italic", fsItalic, clWindowText, 0);
        out.TextStyle(" under", fsUnderline, clBlue, 0);
        out.TextStyle(" struck", fsStrikeOut, clGreen, 0);
        out.TextWriteln();
        // Braces and a backslash are RTF control characters, so reading them back as literal text
        // shows that the writer escapes them.
        out.TextCenter("Centre {braces} \\ back", 0, clWindowText);
        // Characters outside ASCII must survive the writer's encoding unchanged.
        out.TextRight(QString::fromUtf8("Right caf\u00e9 \u20ac \u03a9"), fsBold, clWindowText);
        out.TextWrite("Tab");
        // The last argument 2 gives two tabs before "bed", as the expected "Tab\t\tbed" shows.
        out.TextStyle("bed", 0, clWindowText, 2);
        out.TextWriteln();
        // A character outside the Basic Multilingual Plane, which takes two UTF-16 units, and an
        // embedded newline that becomes a paragraph break.
        out.TextWrite(QString::fromUtf8("two \U0001F600\nlines"));
        out.TextWriteln();
    }
    QTextDocument doc;
    ASSERT_TRUE(ReadRichText(bytes, &doc));
    const QStringList paras = Paragraphs(&doc);
    const QStringList expected = {"Bold red", "Italic under struck", "Centre {braces} \\ back",
                                  QString::fromUtf8("Right caf\u00e9 \u20ac \u03a9"), "Tab\t\tbed",
                                  QString::fromUtf8("two \U0001F600"), "lines"};
    EXPECT_EQ(paras, expected);

    const struct {
        const char *text;
        bool bold, italic, underline, strike;
        // An invalid colour means the run must carry no foreground property at all.
        QColor color; // invalid: the automatic colour
    } runs[] = {
        {"Bold red", true, false, false, false, QColor(255, 0, 0)},
        {"Italic", false, true, false, false, QColor()},
        {" under", false, false, true, false, QColor(0, 0, 255)},
        {" struck", false, false, false, true, QColor(0, 128, 0)},
        {"Centre", false, false, false, false, QColor()},
        {"Right", true, false, false, false, QColor()},
    };
    for (const auto &r : runs) {
        const QTextCharFormat f = FormatOf(&doc, r.text);
        EXPECT_EQ(f.fontWeight() == QFont::Bold, r.bold) << r.text;
        EXPECT_EQ(f.fontItalic(), r.italic) << r.text;
        EXPECT_EQ(f.fontUnderline(), r.underline) << r.text;
        EXPECT_EQ(f.fontStrikeOut(), r.strike) << r.text;
        // Every run keeps the normal font, 11 points and Arial, whatever its style.
        EXPECT_DOUBLE_EQ(f.fontPointSize(), 11.0) << r.text;
        EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"Arial"}) << r.text;
        if (r.color.isValid())
            EXPECT_EQ(f.foreground().color(), r.color) << r.text;
        else
            EXPECT_FALSE(f.hasProperty(QTextFormat::ForegroundBrush)) << r.text;
    }
    // Text written without an alignment reads back left aligned, and so do the tabbed lines.
    EXPECT_EQ(AlignmentOf(&doc, "Bold red"), Qt::AlignLeft);
    EXPECT_EQ(AlignmentOf(&doc, "Centre"), Qt::AlignHCenter);
    EXPECT_EQ(AlignmentOf(&doc, "Right"), Qt::AlignRight);
    EXPECT_EQ(AlignmentOf(&doc, "Tab"), Qt::AlignLeft);
}

TEST(RichTextRoundTrip, FontSizesAndFacesOfTheDocumentFonts)
{
    using namespace platform;
    const int sizes[] = {8, 10, 14, 24};
    // A separate document for each size, so each one tests only its own normal font.
    for (const int size : sizes) {
        QByteArray bytes;
        {
            QBuffer stream(&bytes);
            stream.open(QIODevice::WriteOnly);
            CTRTFOutput out(&stream, "Sizes", nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
            TFont normal;
            normal.SetName("Courier New");
            normal.SetSize(size);
            out.SetNormalFontCharacteristics(&normal);
            out.TextWrite("sized");
            out.TextWriteln();
        }
        QTextDocument doc;
        ASSERT_TRUE(ReadRichText(bytes, &doc));
        // trimmed drops the newline of the closing paragraph.
        EXPECT_EQ(doc.toPlainText().trimmed(), "sized");
        const QTextCharFormat f = FormatOf(&doc, "sized");
        EXPECT_DOUBLE_EQ(f.fontPointSize(), double(size));
        // The face must come back alone as the only family, not with fallbacks added.
        EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"Courier New"});
    }
}
