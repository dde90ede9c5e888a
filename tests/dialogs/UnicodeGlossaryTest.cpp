/*
 * Exercises the glossary that maps design-language UI texts to translations, first as a container
 * and then as a translator of live Qt widget trees. The container tests check that terms go into
 * buckets indexed by their first UTF-16 unit, with only ASCII letters folded to upper case. They
 * also check that the bucket list grows densely up to the highest unit seen, and how adding,
 * lookup, merging, pruning, sorting and purging behave. The form tests fill one glossary with
 * German pairs in a fixture, install it as the static dialog loaded hook, and check which widget
 * texts TranslateFormAtRuntime replaces and which it leaves alone. Because the hook is static and
 * captures the fixture's glossary, TearDown must clear it.
 */
#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/UnicodeGlossary.h"
#include "platform/RadioGroup.h"

#include "DialogTestUtil.h"
#include "ui_GlossaryTestForm.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

// A value frame as the walk knows it by its class name.
class CTDimValue : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString CaptionTitle READ CaptionTitle WRITE SetCaptionTitle)
public:
    using QWidget::QWidget;
    // Exposed as the CaptionTitle Q_PROPERTY; the value-frame test checks that this property is
    // translated while the widget's windowTitle is not.
    QString CaptionTitle() const { return v_caption; }
    void SetCaptionTitle(const QString &s) { v_caption = s; }

private:
    // Plain storage behind CaptionTitle; it starts empty.
    QString v_caption;
};

namespace {

// Wraps the overload of TranslationsFor that returns a list, so checks can compare against a
// QStringList literal; the overload that fills a caller's list is tested on its own below.
QStringList Translations(CTUnicodeGlossary &g, const QString &term)
{
    return g.TranslationsFor(term);
}

// ---------------------------------------------------------------------------
// the glossary itself

TEST(UnicodeGlosTerm, GetTranslationIfEqualsTermIsExactAndCaseSensitive)
{
    // GetTranslationIfEqualsTerm rewrites its argument in place on an exact match and returns
    // true; on a mismatch it returns false and leaves the string untouched, as the lower-case
    // &file shows.
    CTUnicodeGlosTerm t(QStringLiteral("&File"), QStringLiteral("&Datei"));
    QString s = QStringLiteral("&file");
    EXPECT_FALSE(t.GetTranslationIfEqualsTerm(s));
    EXPECT_EQ(s, QStringLiteral("&file"));
    s = QStringLiteral("&File");
    EXPECT_TRUE(t.GetTranslationIfEqualsTerm(s));
    EXPECT_EQ(s, QStringLiteral("&Datei"));
}

TEST(UnicodeGlosTerm, TermLTIsOrdinalOnUtf16Units)
{
    struct Case
    {
        const char16_t *a, *b;
        bool less;
    };
    // Each case gives a, b and the expected result of a < b; the comparison uses raw UTF-16 units,
    // so the supplementary character, stored as a surrogate pair starting 0xD83D, sorts below
    // U+FFFD although its code point is higher.
    const Case cases[] = {
        {u"B", u"a", true},       // upper case before lower case
        {u"a", u"a", false},      // strict
        {u"ab", u"abc", true},    // prefix first
        {u"\u00e9", u"z", false}, // é (233) after z (122)
        {u"\U0001F600", u"\uFFFD", true}, // surrogate unit 0xD83D below 0xFFFD
    };
    for (const Case &c : cases) {
        CTUnicodeGlosTerm a(QString::fromUtf16(c.a), QString());
        CTUnicodeGlosTerm b(QString::fromUtf16(c.b), QString());
        // The streamed term names the failing case in the message.
        EXPECT_EQ(CTUnicodeGlosTerm::TermLT(&a, &b), c.less) << QString::fromUtf16(c.a).toStdString();
    }
}

TEST(UnicodeGlossary, NewGlossaryIsEmpty)
{
    // A default glossary has no buckets at all, target language 0, no file name and a clear
    // changed flag.
    CTUnicodeGlossary g;
    EXPECT_EQ(g.TargetLanguage(), 0u);
    EXPECT_EQ(g.AllLetterEntries().Count(), 0);
    EXPECT_FALSE(g.Changed());
    EXPECT_TRUE(g.FileName().isEmpty());
    EXPECT_FALSE(g.HasUntranslatedTerms());
}

TEST(UnicodeGlossary, TargetLanguageSetsChangedOnlyWhenItDiffers)
{
    CTUnicodeGlossary g;
    g.SetTargetLanguage(0);
    EXPECT_FALSE(g.Changed());
    // Changed is raised only by a real change: setting 0 on a fresh glossary, and setting 1031
    // again after SetChanged(false), both leave it false.
    g.SetTargetLanguage(1031);
    EXPECT_TRUE(g.Changed());
    EXPECT_EQ(g.TargetLanguage(), 1031u);
    g.SetChanged(false);
    g.SetTargetLanguage(1031);
    EXPECT_FALSE(g.Changed());
}

TEST(UnicodeGlossary, BucketsFoldOnlyAsciiLettersAndGrowDensely)
{
    CTUnicodeGlossary g;
    // BucketOf creates buckets on demand: wet and Wet share the bucket for 'W' (87), and the list
    // then holds 88 entries, indices 0 to 87, nearly all empty.
    EXPECT_EQ(g.BucketOf(QStringLiteral("wet")), g.BucketOf(QStringLiteral("Wet")));
    EXPECT_EQ(g.AllLetterEntries().Count(), int('W') + 1);
    // é is not folded to É.
    EXPECT_NE(g.BucketOf(QStringLiteral("\u00e9t\u00e9")), g.BucketOf(QStringLiteral("\u00c9t\u00e9")));
    // Folding is ASCII only, so é (0xE9) and É (0xC9) get separate buckets and the list grows to
    // 0xE9 + 1 = 234 entries.
    EXPECT_EQ(g.AllLetterEntries().Count(), 0xE9 + 1);
    // An empty text has no first unit, so it maps to no bucket.
    EXPECT_EQ(g.BucketOf(QString()), nullptr);
}

TEST(UnicodeGlossary, LookingUpATextStartingWithTheEuroSignGrowsTo8365Buckets)
{
    CTUnicodeGlossary g;
    // A lookup alone creates buckets: the euro sign is unit 0x20AC = 8364, so the list becomes
    // 8365 entries, all still empty since nothing was added.
    EXPECT_TRUE(g.TranslationsFor(QStringLiteral("\u20ac 5")).isEmpty());
    EXPECT_EQ(g.AllLetterEntries().Count(), 8365);
    // Every bucket, including the one for 0x20AC, is an owning list with no terms.
    for (int i = 0; i < g.AllLetterEntries().Count(); ++i)
        ASSERT_EQ(static_cast<OwningObjectList *>(g.AllLetterEntries().Get(i))->Count(), 0);
    // Asking for a lower code does not shrink it.
    g.GetLetterEntry(u'A');
    // GetLetterEntry for 'A' (65) finds an existing bucket and does not trim the list.
    EXPECT_EQ(g.AllLetterEntries().Count(), 8365);
}

TEST(UnicodeGlossary, TermsOutsideTheBasicPlaneUseTheirFirstUnit)
{
    CTUnicodeGlossary g;
    const QString smile = QString::fromUtf16(u"\U0001F600 happy");
    // U+1F600 is stored as the surrogate pair D83D DE00, so the term goes into bucket 0xD83D and
    // the list grows to 0xD83D + 1 entries.
    g.AddTermNoNonsense(smile, QStringLiteral("froh"));
    EXPECT_EQ(g.AllLetterEntries().Count(), 0xD83D + 1);
    EXPECT_EQ(g.GetLetterEntry(0xD83D)->Count(), 1);
    EXPECT_EQ(Translations(g, smile), QStringList{QStringLiteral("froh")});
}

TEST(UnicodeGlossary, AddTermNoNonsenseSkipsRepeatsAndEmptyRetranslations)
{
    CTUnicodeGlossary g;
    const QString term = QStringLiteral("&Cancel");
    // The first add of a new pair sets Changed; it is cleared so the next calls can be checked for
    // not setting it.
    g.AddTermNoNonsense(term, QStringLiteral("&Abbrechen"));
    EXPECT_TRUE(g.Changed());
    g.SetChanged(false);

    // An empty translation for a term that already exists, and an exact repeat of a stored pair,
    // are both dropped without touching Changed.
    g.AddTermNoNonsense(term, QString());
    g.AddTermNoNonsense(term, QStringLiteral("&Abbrechen"));
    EXPECT_EQ(g.TermCount(), 1);
    EXPECT_FALSE(g.Changed());
    // FindTranslationFor writes the first matching translation into its out parameter.
    QString t;
    g.FindTranslationFor(term, t);
    EXPECT_EQ(t, QStringLiteral("&Abbrechen"));

    // A different translation for the same term is stored as a second entry, so TermCount counts
    // entries, not distinct terms, and TranslationsFor returns them in insertion order.
    g.AddTermNoNonsense(term, QStringLiteral("Abbru&ch"));
    EXPECT_EQ(g.TermCount(), 2);
    EXPECT_TRUE(g.Changed());
    EXPECT_EQ(Translations(g, term), (QStringList{QStringLiteral("&Abbrechen"), QStringLiteral("Abbru&ch")}));

    // Now ambiguous: a form keeps the design text.
    QLabel lbl(term);
    // With two translations the form walk has no single choice, so the label keeps its design
    // text.
    g.TranslateFormAtRuntime(&lbl);
    EXPECT_EQ(lbl.text(), term);
}

TEST(UnicodeGlossary, AnUntranslatedTermIsKeptOnceAndALaterTranslationAdded)
{
    CTUnicodeGlossary g;
    // The second empty add repeats the first and is skipped, leaving one entry that counts as
    // untranslated.
    g.AddTermNoNonsense(QStringLiteral("Help"), QString());
    g.AddTermNoNonsense(QStringLiteral("Help"), QString());
    EXPECT_EQ(g.TermCount(), 1);
    EXPECT_TRUE(g.HasUntranslatedTerms());
    // A real translation is added as its own entry, behind the untranslated one.
    g.AddTermNoNonsense(QStringLiteral("Help"), QStringLiteral("Hilfe"));
    EXPECT_EQ(Translations(g, QStringLiteral("Help")), (QStringList{QString(), QStringLiteral("Hilfe")}));
}

TEST(UnicodeGlossary, DoAddTermWithoutSkippingAddsRepeatsAndReportsTheEntry)
{
    CTUnicodeGlossary g;
    CTUnicodeGlosTerm *added = nullptr;
    // An empty term is refused: no entry, no Changed, and added stays null.
    g.DoAddTerm(QString(), QStringLiteral("x"), false, added);
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(g.TermCount(), 0);
    EXPECT_FALSE(g.Changed());
    g.DoAddTerm(QStringLiteral("Yes"), QStringLiteral("Ja"), false, added);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->TermText(), QStringLiteral("Yes"));
    // With the fourth argument false no repeat check is made, so the same pair is stored twice.
    g.DoAddTerm(QStringLiteral("Yes"), QStringLiteral("Ja"), false, added);
    EXPECT_EQ(g.TermCount(), 2);
    // With it true the repeat is skipped and added comes back null, although it held the previous
    // entry before the call.
    g.DoAddTerm(QStringLiteral("Yes"), QStringLiteral("Ja"), true, added);
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(g.TermCount(), 2);
}

TEST(UnicodeGlossary, AddTermAndTranslationTrimsAndRefusesEmptyOrKnownPairs)
{
    struct Case
    {
        const char *term, *translation;
        bool partOfList;
        bool result;
        bool adds;
    };
    // The cases run in order against one glossary, so each case sees what earlier ones added, and
    // expected tracks the running TermCount. partOfList changes only the return value: a skipped
    // known pair or empty translation then reports true but still adds nothing.
    const Case cases[] = {
        {" \tNew\r\n", "  Neu ", false, true, true},
        {"New", "Neu", false, false, false},   // already there after trimming
        {"New", "Neu", true, true, false},     // skipped, but no failure in a list
        {"   ", "Leer", false, false, false},  // blank term
        {"Blank", " \t ", false, false, false}, // blank translation
        {"Blank", "", true, true, false},
        {"New", "Neu2", false, true, true},    // another translation: added unchecked
    };
    CTUnicodeGlossary g;
    int expected = 0;
    for (const Case &c : cases) {
        // A fresh local marker is the sentinel: if added still points at it afterwards, the call
        // did not write the out parameter.
        CTUnicodeGlosTerm marker(QStringLiteral("marker"), QString());
        CTUnicodeGlosTerm *const sentinel = &marker;
        CTUnicodeGlosTerm *added = sentinel;
        const bool r = g.AddTermAndTranslation(QString::fromLatin1(c.term), QString::fromLatin1(c.translation),
                                               c.partOfList, added);
        EXPECT_EQ(r, c.result) << c.term << " / " << c.translation;
        if (c.adds) {
            ++expected;
            ASSERT_NE(added, sentinel);
            // The stored term is the trimmed text, so the tab-and-CRLF-wrapped New is stored as
            // New, which is why the plain New in the next case counts as known.
            EXPECT_EQ(added->TermText(), CTUnicodeGlossary::TrimText(QString::fromLatin1(c.term)));
        } else {
            EXPECT_EQ(added, sentinel) << "pNewTerm is set only when an entry was added";
        }
        EXPECT_EQ(g.TermCount(), expected);
    }
    // Translations are trimmed too: "  Neu " is stored as Neu.
    EXPECT_EQ(Translations(g, QStringLiteral("New")), (QStringList{QStringLiteral("Neu"), QStringLiteral("Neu2")}));
}

TEST(UnicodeGlossary, TranslationsForReusesTheGivenListAndMatchesExactly)
{
    CTUnicodeGlossary g;
    g.AddTermNoNonsense(QStringLiteral("Open"), QStringLiteral("Offen"));
    g.AddTermNoNonsense(QStringLiteral("open"), QStringLiteral("oeffnen"));
    // AddTermNoNonsense does not trim, so this is a separate term that a lookup of Open must not
    // return.
    g.AddTermNoNonsense(QStringLiteral("Open "), QStringLiteral("trailing"));
    g.AddTermNoNonsense(QStringLiteral("Open"), QStringLiteral("Auf"));

    // The out list starts with a stale entry to show TranslationsFor clears it before filling, and
    // also when nothing matches.
    QStringList work{QStringLiteral("stale")};
    g.TranslationsFor(QStringLiteral("Open"), work);
    EXPECT_EQ(work, (QStringList{QStringLiteral("Offen"), QStringLiteral("Auf")}));
    g.TranslationsFor(QString(), work);
    EXPECT_TRUE(work.isEmpty());
    // Matching is exact, so a different case finds nothing.
    g.TranslationsFor(QStringLiteral("OPEN"), work);
    EXPECT_TRUE(work.isEmpty());

    QString t = QStringLiteral("stale");
    g.FindTranslationFor(QStringLiteral("Open"), t);
    EXPECT_EQ(t, QStringLiteral("Offen"));
    // A miss empties the out string instead of keeping the old value.
    g.FindTranslationFor(QStringLiteral("Closed"), t);
    EXPECT_TRUE(t.isEmpty());
}

TEST(UnicodeGlossary, TermExistsTellsWhetherTheOnlyTranslationIsIdentical)
{
    CTUnicodeGlossary g;
    g.AddTermNoNonsense(QStringLiteral("One"), QStringLiteral("Eins"));
    g.AddTermNoNonsense(QStringLiteral("Two"), QStringLiteral("Zwei"));
    g.AddTermNoNonsense(QStringLiteral("Two"), QStringLiteral("Zwo"));
    struct Case
    {
        const char *term, *translation;
        bool exists, identical;
    };
    const Case cases[] = {
        {"One", "Eins", true, true},
        {"One", "Uno", true, false},
        {"Two", "Zwei", true, false}, // two translations: never identical
        {"Three", "Drei", false, false},
    };
    for (const Case &c : cases) {
        // identical starts opposite to the expected value, so each case proves TermExists writes
        // it.
        bool identical = !c.identical;
        EXPECT_EQ(g.TermExists(QString::fromLatin1(c.term), QString::fromLatin1(c.translation), identical), c.exists)
            << c.term;
        EXPECT_EQ(identical, c.identical) << c.term;
    }
}

TEST(UnicodeGlossary, UseTranslationsFromFillsReplacesAndDeletes)
{
    // Each case starts from this glossary: Alpha and Delta untranslated, Beta and Gamma
    // translated, Changed cleared.
    auto makeOwn = [](CTUnicodeGlossary &g) {
        g.AddTermNoNonsense(QStringLiteral("Alpha"), QString());
        g.AddTermNoNonsense(QStringLiteral("Beta"), QStringLiteral("old beta"));
        g.AddTermNoNonsense(QStringLiteral("Gamma"), QStringLiteral("own gamma"));
        g.AddTermNoNonsense(QStringLiteral("Delta"), QString());
        g.SetChanged(false);
    };
    // The source knows Alpha twice and Beta once, but neither Gamma nor Delta.
    CTUnicodeGlossary other;
    other.AddTermNoNonsense(QStringLiteral("Alpha"), QStringLiteral("alpha 1"));
    other.AddTermNoNonsense(QStringLiteral("Alpha"), QStringLiteral("alpha 2"));
    other.AddTermNoNonsense(QStringLiteral("Beta"), QStringLiteral("new beta"));

    struct Case
    {
        bool deleteEmpty, onlyIfEmpty;
        QStringList alpha, beta, gamma, delta;
    };
    // Read the cases as: with onlyIfEmpty only untranslated entries take the source's first
    // translation; with deleteEmpty entries the source lacks are removed, except that with
    // onlyIfEmpty as well the translated Gamma survives and only the untranslated Delta goes.
    const Case cases[] = {
        {false, false, {"alpha 1"}, {"new beta"}, {"own gamma"}, {""}},
        {false, true, {"alpha 1"}, {"old beta"}, {"own gamma"}, {""}},
        // Entries the other glossary does not know go, translated or not.
        {true, false, {"alpha 1"}, {"new beta"}, {}, {}},
        {true, true, {"alpha 1"}, {"old beta"}, {"own gamma"}, {}},
    };
    for (const Case &c : cases) {
        CTUnicodeGlossary g;
        makeOwn(g);
        g.UseTranslationsFrom(&other, c.deleteEmpty, c.onlyIfEmpty);
        EXPECT_EQ(Translations(g, QStringLiteral("Alpha")), c.alpha);
        EXPECT_EQ(Translations(g, QStringLiteral("Beta")), c.beta);
        EXPECT_EQ(Translations(g, QStringLiteral("Gamma")), c.gamma);
        EXPECT_EQ(Translations(g, QStringLiteral("Delta")), c.delta);
        // Merging leaves Changed clear in every case, even when entries were replaced or removed.
        EXPECT_FALSE(g.Changed());
        // A null source changes nothing, even with deleteEmpty set.
        g.UseTranslationsFrom(nullptr, true, false);
        EXPECT_EQ(Translations(g, QStringLiteral("Alpha")), c.alpha);
    }
}

TEST(UnicodeGlossary, UseTranslationsFromItselfKeepsEveryEntry)
{
    CTUnicodeGlossary g;
    g.AddTermNoNonsense(QStringLiteral("Bx"), QString());
    g.AddTermNoNonsense(QStringLiteral("Bx"), QStringLiteral("bx"));
    g.AddTermNoNonsense(QStringLiteral("By"), QStringLiteral("by"));
    // Merging from itself finds every term, so deleteEmpty removes nothing and the count stays at
    // three.
    g.UseTranslationsFrom(&g, true, false);
    EXPECT_EQ(g.TermCount(), 3);
    // Every entry of a term takes its first translation.
    EXPECT_EQ(Translations(g, QStringLiteral("Bx")), (QStringList{QString(), QString()}));
    EXPECT_EQ(Translations(g, QStringLiteral("By")), QStringList{QStringLiteral("by")});
}

TEST(UnicodeGlossary, RemoveUntranslatedTermsClosesTheGaps)
{
    CTUnicodeGlossary g;
    // cc joins the C bucket because ASCII letters are folded, so the bucket holds four entries
    // with untranslated ones at positions 0 and 2.
    g.AddTermNoNonsense(QStringLiteral("Ca"), QString());
    g.AddTermNoNonsense(QStringLiteral("Cb"), QStringLiteral("cb"));
    g.AddTermNoNonsense(QStringLiteral("cc"), QString());
    g.AddTermNoNonsense(QStringLiteral("Cd"), QStringLiteral("cd"));
    g.SetChanged(false);
    ASSERT_TRUE(g.HasUntranslatedTerms());
    // Removal keeps the survivors in their order and, like merging, leaves Changed clear.
    g.RemoveUntranslatedTerms();
    EXPECT_FALSE(g.HasUntranslatedTerms());
    EXPECT_FALSE(g.Changed());
    const OwningObjectList *bucket = g.GetLetterEntry(u'C');
    ASSERT_EQ(bucket->Count(), 2);
    EXPECT_EQ(static_cast<CTUnicodeGlosTerm *>(bucket->Get(0))->TermText(), QStringLiteral("Cb"));
    EXPECT_EQ(static_cast<CTUnicodeGlosTerm *>(bucket->Get(1))->TermText(), QStringLiteral("Cd"));
}

TEST(UnicodeGlossary, SortOrdersEachBucketOrdinally)
{
    CTUnicodeGlossary g;
    // The terms go into the 'B' and 'Z' buckets in insertion order; the translation is irrelevant
    // here.
    for (const char *t : {"bx", "Bb", "b", "Ba", "Zed", "B"})
        g.AddTermNoNonsense(QString::fromLatin1(t), QStringLiteral("-"));
    // Sort uses the ordinal comparison within each bucket, so upper-case B terms precede
    // lower-case ones and a prefix precedes its extensions.
    g.Sort();
    const OwningObjectList *bucket = g.GetLetterEntry(u'B');
    QStringList order;
    for (int i = 0; i < bucket->Count(); ++i)
        order << static_cast<CTUnicodeGlosTerm *>(bucket->Get(i))->TermText();
    EXPECT_EQ(order, (QStringList{"B", "Ba", "Bb", "b", "bx"}));
    EXPECT_EQ(g.GetLetterEntry(u'Z')->Count(), 1);
}

TEST(UnicodeGlossary, PurgeEmptiesEverythingAndClearsChanged)
{
    CTUnicodeGlossary g;
    g.SetTargetLanguage(1031);
    // The CJK term forces a bucket list of 0x4E2D + 1 entries, so a count of zero after Purge
    // shows the buckets themselves are removed, not just emptied.
    g.AddTermNoNonsense(QStringLiteral("\u4e2d"), QStringLiteral("Mitte"));
    g.SetFileName(QStringLiteral("/tmp/x.xml"));
    g.Purge();
    EXPECT_EQ(g.TargetLanguage(), 0u);
    EXPECT_FALSE(g.Changed());
    EXPECT_EQ(g.AllLetterEntries().Count(), 0);
    EXPECT_EQ(g.TermCount(), 0);
    // The file name belongs to the file operations.
    EXPECT_EQ(g.FileName(), QStringLiteral("/tmp/x.xml"));
    // The purged glossary is usable again at once.
    g.AddTermNoNonsense(QStringLiteral("After"), QStringLiteral("Danach"));
    EXPECT_EQ(Translations(g, QStringLiteral("After")), QStringList{QStringLiteral("Danach")});
}

// ---------------------------------------------------------------------------
// translating forms

class TGlossaryTestDlg : public TBasicDialog
{
public:
    explicit TGlossaryTestDlg(QWidget *AOwner = nullptr) : TBasicDialog(AOwner, false, this) {}
    Ui::TGlossaryTestForm ui;
    // Holds the window title as SetupWindow saw it, so the test can tell whether translation ran
    // before the dialog's own set-up.
    QString titleSeenBySetup;

protected:
    // Builds the designer form into the dialog; the first form test shows the loaded hook runs
    // after this and before SetupWindow.
    void LoadForm() override { ui.setupUi(this); }
    void SetupWindow() override
    {
        // The base set-up runs first, then the title is captured.
        TBasicDialog::SetupWindow();
        titleSeenBySetup = windowTitle();
    }
};

// German for the test form; some terms deliberately ambiguous, empty,
// differently cased or chained.
void FillGerman(CTUnicodeGlossary &g)
{
    // Pairs are added in order with AddTermNoNonsense, so the two Chart lines make Chart ambiguous
    // and Second is left with only an untranslated entry.
    const std::pair<const char16_t *, const char16_t *> pairs[] = {
        {u"Glossary test", u"Glossartest"},
        {u"&Name:", u"&Name (de):"},
        {u"Name of the point", u"Name des Punkts"},
        {u"Dry", u"Trocken"},
        {u"wet", u"nass"}, // differs from "Wet" only in case
        {u"Mixed", u"Gemischt"},
        {u"&Apply", u"&Anwenden"},
        {u"Apply|Apply the changes now", u"Anwenden|Die \u00c4nderungen jetzt anwenden"},
        {u"Show &grid", u"&Gitter zeigen"},
        {u"Units", u"Einheiten"},
        {u"SI units", u"SI-Einheiten"},
        {u"SI-Einheiten", u"translated twice"},
        {u"IP units", u"IP-Einheiten"},
        {u"Omega", u"Omega (de)"},
        {u"Symbol box", u"Symbolkasten"},
        {u"Inner", u"Innen"},
        {u"First", u"Erstes"},
        {u"Second", u""}, // only an empty translation
        {u"Point", u"Punkt"},
        {u"Temperature", u"Temperatur"},
        {u"Value", u"Wert"},
        {u"Unit", u"Einheit"},
        {u"Row", u"Zeile"},
        {u"General", u"Allgemein"},
        {u"General settings", u"Allgemeine Einstellungen"},
        {u"On the page", u"Auf der Seite"},
        {u"Chart", u"Diagramm"},
        {u"Chart", u"Grafik"}, // ambiguous
        {u"First line", u"Erste Zeile"},
        {u"Second line", u"Zweite Zeile"},
        {u"Bold line", u"Fette Zeile"},
        {u"&Open", u"\u00d6&ffnen"},
        {u"Open|Open a file", u"\u00d6ffnen|Eine Datei \u00f6ffnen"},
        {u"&Save", u"&Speichern"},
        {u"&Cancel", u"&Abbrechen"},
        {u"Reject changes and close window", u"\u00c4nderungen verwerfen und Fenster schlie\u00dfen"},
    };
    for (const auto &[term, translation] : pairs)
        g.AddTermNoNonsense(QString::fromUtf16(term), QString::fromUtf16(translation));
}

class FormTranslation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The glossary is filled before the hook is installed, so every dialog created in a test
        // comes up translated.
        FillGerman(glos);
        // The hook is static on TBasicDialog and captures this fixture's glossary, so TearDown
        // clears it before the glossary is destroyed.
        TBasicDialog::SetLoadedHook([this](QWidget *pTop) { glos.TranslateFormAtRuntime(pTop); });
    }
    void TearDown() override { TBasicDialog::SetLoadedHook(nullptr); }

    CTUnicodeGlossary glos;
};

TEST_F(FormTranslation, ARealFormComesUpTranslatedThroughTheLoadedHook)
{
    // By the time Create returns, the hook has translated the form.
    auto dlg = TBasicDialog::Create<TGlossaryTestDlg>();
    const Ui::TGlossaryTestForm &ui = dlg->ui;

    // Window caption, translated before the dialog's own set-up.
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Glossartest"));
    EXPECT_EQ(dlg->titleSeenBySetup, QStringLiteral("Glossartest"));

    // Labels and buttons keep accelerators as the glossary has them.
    EXPECT_EQ(ui.Lbl_Name->text(), QStringLiteral("&Name (de):"));
    EXPECT_EQ(ui.Btn_Apply->text(), QStringLiteral("&Anwenden"));
    EXPECT_EQ(ui.Chb_Grid->text(), QStringLiteral("&Gitter zeigen"));
    EXPECT_TRUE(ui.Lbl_Empty->text().isEmpty());
    // An edit's text is data, not a caption.
    EXPECT_EQ(ui.Txt_Value->text(), QStringLiteral("Dry"));

    // Hints: a single text, and a "short|long" pair looked up whole.
    EXPECT_EQ(ui.Lbl_Name->toolTip(), QStringLiteral("Name des Punkts"));
    EXPECT_EQ(ui.Lbl_Name->statusTip(), QStringLiteral("Name des Punkts"));
    // The translation of the whole short|long hint is split at the bar: the first part becomes the
    // tool tip and the rest the status tip.
    EXPECT_EQ(ui.Btn_Apply->toolTip(), QStringLiteral("Anwenden"));
    EXPECT_EQ(ui.Btn_Apply->statusTip(), QString::fromUtf16(u"Die \u00c4nderungen jetzt anwenden"));

    // Radio group: items once (no chained second translation), item kept, title.
    EXPECT_EQ(platform::RadioGroupItemTexts(ui.Grb_Units),
              (QStringList{QStringLiteral("SI-Einheiten"), QStringLiteral("IP-Einheiten")}));
    // SI units becomes SI-Einheiten and is not looked up again although SI-Einheiten has its own
    // entry; the checked item index 1 survives the text change.
    EXPECT_EQ(platform::RadioGroupItemIndex(ui.Grb_Units), 1);
    EXPECT_EQ(ui.Grb_Units->title(), QStringLiteral("Einheiten"));

    // A symbol-font box keeps its caption; its hint and what it holds are translated.
    EXPECT_EQ(ui.Box_Symbol->title(), QStringLiteral("Omega"));
    EXPECT_EQ(ui.Box_Symbol->toolTip(), QStringLiteral("Symbolkasten"));
    EXPECT_EQ(ui.Lbl_Inner->text(), QStringLiteral("Innen"));

    // Combo box: case matters, item 2 stays selected.
    EXPECT_EQ(ui.Cbx_Kind->itemText(0), QStringLiteral("Trocken"));
    // Wet stays because only lower-case wet is in the glossary.
    EXPECT_EQ(ui.Cbx_Kind->itemText(1), QStringLiteral("Wet"));
    EXPECT_EQ(ui.Cbx_Kind->itemText(2), QStringLiteral("Gemischt"));
    EXPECT_EQ(ui.Cbx_Kind->currentIndex(), 2);
    EXPECT_EQ(ui.Cbx_Kind->currentText(), QStringLiteral("Gemischt"));

    // List box: an empty translation is not applied; the current row is kept.
    EXPECT_EQ(ui.Lbx_Items->item(0)->text(), QStringLiteral("Erstes"));
    // Second has only an empty translation, which is not applied.
    EXPECT_EQ(ui.Lbx_Items->item(1)->text(), QStringLiteral("Second"));
    EXPECT_EQ(ui.Lbx_Items->currentRow(), 1);

    // List view and grid: header labels only, never the items or cells.
    EXPECT_EQ(ui.Lvw_Points->headerItem()->text(0), QStringLiteral("Punkt"));
    EXPECT_EQ(ui.Lvw_Points->headerItem()->text(1), QStringLiteral("Temperatur"));
    EXPECT_EQ(ui.Lvw_Points->topLevelItem(0)->text(0), QStringLiteral("Point"));
    EXPECT_EQ(ui.Grd_Values->horizontalHeaderItem(0)->text(), QStringLiteral("Wert"));
    EXPECT_EQ(ui.Grd_Values->horizontalHeaderItem(1)->text(), QStringLiteral("Einheit"));
    EXPECT_EQ(ui.Grd_Values->verticalHeaderItem(0)->text(), QStringLiteral("Zeile"));
    EXPECT_EQ(ui.Grd_Values->item(0, 0)->text(), QStringLiteral("Value"));

    // Tab pages: tab text and tab hint; an ambiguous tab text stays.
    EXPECT_EQ(ui.Pg_Main->tabText(0), QStringLiteral("Allgemein"));
    EXPECT_EQ(ui.Pg_Main->tabToolTip(0), QStringLiteral("Allgemeine Einstellungen"));
    // Chart has two translations, so the second tab keeps its design text.
    EXPECT_EQ(ui.Pg_Main->tabText(1), QStringLiteral("Chart"));
    EXPECT_EQ(ui.Lbl_OnPage->text(), QStringLiteral("Auf der Seite"));

    // Memos line by line; the rich memo keeps its formatting.
    EXPECT_EQ(ui.Mmo_Notes->toPlainText(), QStringLiteral("Erste Zeile\nZweite Zeile\nUnknown"));
    // Rewriting the plain memo leaves no undo step behind.
    EXPECT_FALSE(ui.Mmo_Notes->document()->isUndoAvailable());
    const QTextBlock first = ui.Mmo_Rich->document()->firstBlock();
    EXPECT_EQ(first.text(), QStringLiteral("Fette Zeile"));
    // The rich memo's first line is translated without losing its bold weight; the unknown second
    // line is left as it is.
    EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
    EXPECT_EQ(first.next().text(), QStringLiteral("Plain line"));

    // Actions: caption and hint.
    EXPECT_EQ(ui.ACF_Open->text(), QString::fromUtf16(u"\u00d6&ffnen"));
    EXPECT_EQ(ui.ACF_Open->toolTip(), QString::fromUtf16(u"\u00d6ffnen"));
    EXPECT_EQ(ui.ACF_Open->statusTip(), QString::fromUtf16(u"Eine Datei \u00f6ffnen"));
    EXPECT_EQ(ui.ACF_Save->text(), QStringLiteral("&Speichern"));
    // ACF_Save has no status tip, and it stays empty after translation.
    EXPECT_TRUE(ui.ACF_Save->statusTip().isEmpty());

    // The embedded bottom frame's controls are reached through the frame.
    EXPECT_EQ(ui.Frm_Bottom->Btn_Cancel()->text(), QStringLiteral("&Abbrechen"));
    EXPECT_EQ(ui.Frm_Bottom->Btn_Cancel()->statusTip(),
              QString::fromUtf16(u"\u00c4nderungen verwerfen und Fenster schlie\u00dfen"));
    // &OK has no entry in FillGerman, so the OK button keeps its text.
    EXPECT_EQ(ui.Frm_Bottom->Btn_OK()->text(), QStringLiteral("&OK"));
}

TEST_F(FormTranslation, ADialogLoadedWithoutAHookStaysInTheDesignLanguage)
{
    // The fixture installed the hook; clearing it shows the translation in the other tests comes
    // from the hook.
    TBasicDialog::SetLoadedHook(nullptr);
    auto dlg = TBasicDialog::Create<TGlossaryTestDlg>();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Glossary test"));
    EXPECT_EQ(dlg->ui.Btn_Apply->text(), QStringLiteral("&Apply"));
    // Translating it afterwards gives the same as the hook would.
    glos.TranslateFormAtRuntime(dlg.get());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Glossartest"));
    EXPECT_EQ(dlg->ui.Btn_Apply->text(), QStringLiteral("&Anwenden"));
}

TEST_F(FormTranslation, TheProgramsMessageBoxComesUpTranslated)
{
    // These terms are added before the box is created, so the hook finds them when it translates
    // the box.
    glos.AddTermNoNonsense(QStringLiteral("Error"), QStringLiteral("Fehler"));
    glos.AddTermNoNonsense(QStringLiteral("&OK"), QStringLiteral("&Jawohl"));
    QString title, ok;
    // The callback receives the message box, records its title and OK text, and clicks OK to close
    // it.
    dlgtest::WhenModal([&](QWidget *box) {
        title = box->windowTitle();
        if (QPushButton *b = dlgtest::Button(box, "Btn_OK")) {
            ok = b->text();
            b->click();
        }
    });
    const QStringList params{QStringLiteral("Something went wrong")};
    TBaseMsg::DisplayError(nullptr, -100, &params);
    // Deferred deletions left by the closed box are flushed before the checks.
    dlgtest::FlushDeferredDeletes();
    EXPECT_EQ(title, QStringLiteral("Fehler"));
    EXPECT_EQ(ok, QStringLiteral("&Jawohl"));
}

TEST_F(FormTranslation, StatusBarPanelsOfTheBottomFrameAreTranslated)
{
    TFraBottomPanelExt frame;
    // Panel 0's text is set through the frame's static helper, and the check before translation
    // proves it holds the design text.
    TFraBottomPanelExt::SetHintText(QStringLiteral("Name of the point"), frame.Ctl_StatusBar(), 0);
    const QList<QLabel *> panels = StatusBarPanels(frame.Ctl_StatusBar());
    ASSERT_FALSE(panels.isEmpty());
    ASSERT_EQ(panels.first()->text(), QStringLiteral("Name of the point"));
    glos.TranslateFormAtRuntime(&frame);
    EXPECT_EQ(panels.first()->text(), QStringLiteral("Name des Punkts"));
    // Close the window has no glossary entry, so Lbl_RO's tool tip stays as it is.
    EXPECT_EQ(frame.Lbl_RO()->toolTip(), QStringLiteral("Close the window"));
}

TEST_F(FormTranslation, ASymbolFontLabelKeepsItsCaptionButNotItsHintOrChildren)
{
    QWidget form;
    auto *sym = new QLabel(QStringLiteral("Omega"), &form);
    sym->setFont(QFont(QStringLiteral("Symbol")));
    // SetHint sets both the tool tip and the status tip, as the checks after translation show.
    TBasicDialog::SetHint(sym, QStringLiteral("Symbol box"));
    auto *child = new QLabel(QStringLiteral("Inner"), sym);
    child->setFont(QFont(QStringLiteral("Arial")));
    // A child that inherits the symbol font is a symbol-font control too.
    auto *inheriting = new QLabel(QStringLiteral("Inner"), sym);
    glos.TranslateFormAtRuntime(&form);
    EXPECT_EQ(sym->text(), QStringLiteral("Omega"));
    EXPECT_EQ(sym->toolTip(), QStringLiteral("Symbolkasten"));
    EXPECT_EQ(sym->statusTip(), QStringLiteral("Symbolkasten"));
    EXPECT_EQ(child->text(), QStringLiteral("Innen"));
    EXPECT_EQ(inheriting->text(), QStringLiteral("Inner"));
}

TEST_F(FormTranslation, AControlWithAnEmptyCaptionIsNotLookedUp)
{
    // A separate empty glossary is used so that the bucket count reveals whether any lookup
    // happened.
    CTUnicodeGlossary empty;
    QWidget form;
    form.setWindowTitle(QString());
    auto *lbl = new QLabel(&form);
    lbl->setToolTip(QString());
    empty.TranslateFormAtRuntime(&form);
    EXPECT_TRUE(lbl->text().isEmpty());
    // No lookup happened, so no bucket was made.
    EXPECT_EQ(empty.AllLetterEntries().Count(), 0);
    // A null form is accepted and does nothing.
    empty.TranslateFormAtRuntime(nullptr);
    EXPECT_EQ(empty.AllLetterEntries().Count(), 0);
}

TEST_F(FormTranslation, MenusToolBarsAndTheirActions)
{
    glos.AddTermNoNonsense(QStringLiteral("&File"), QStringLiteral("&Datei"));
    // &Datei has its own entry, so a second lookup of the menu title would show up as translated
    // twice.
    glos.AddTermNoNonsense(QStringLiteral("&Datei"), QStringLiteral("translated twice"));
    glos.AddTermNoNonsense(QStringLiteral("Main"), QStringLiteral("Haupt"));
    QMainWindow win;
    win.setWindowTitle(QStringLiteral("Glossary test"));
    QMenu *file = win.menuBar()->addMenu(QStringLiteral("&File"));
    auto *open = new QAction(QStringLiteral("&Open"), &win);
    open->setToolTip(QStringLiteral("Open"));
    open->setStatusTip(QStringLiteral("Open a file"));
    file->addAction(open);
    // An action with a long hint only: its tool tip is its text.
    glos.AddTermNoNonsense(QStringLiteral("Save the file"), QStringLiteral("Die Datei speichern"));
    auto *save = new QAction(QStringLiteral("&Save"), &win);
    save->setStatusTip(QStringLiteral("Save the file"));
    file->addAction(save);
    QToolBar *bar = win.addToolBar(QStringLiteral("Main"));
    bar->addAction(open);
    // The tool bar gives the open action a tool button, whose tool tip is checked after
    // translation.
    auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(open));
    ASSERT_NE(button, nullptr);

    glos.TranslateFormAtRuntime(&win);

    EXPECT_EQ(win.windowTitle(), QStringLiteral("Glossartest"));
    EXPECT_EQ(file->title(), QStringLiteral("&Datei"));
    EXPECT_EQ(file->menuAction()->text(), QStringLiteral("&Datei"));
    EXPECT_EQ(open->text(), QString::fromUtf16(u"\u00d6&ffnen"));
    EXPECT_EQ(open->statusTip(), QString::fromUtf16(u"Eine Datei \u00f6ffnen"));
    EXPECT_EQ(save->text(), QStringLiteral("&Speichern"));
    EXPECT_EQ(save->statusTip(), QStringLiteral("Die Datei speichern"));
    // Save had no tool tip set, so its tool tip follows its translated text without the
    // accelerator.
    EXPECT_EQ(save->toolTip(), QStringLiteral("Speichern"));
    // The tool button shows its action's texts.
    EXPECT_EQ(button->toolTip(), QString::fromUtf16(u"\u00d6ffnen"));
    // The tool bar's window title Main is translated as well.
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Haupt"));
}


TEST_F(FormTranslation, AValueFrameNamedCTDimValueHasOnlyItsCaptionTitleTranslated)
{
    QWidget form;
    auto *dim = new CTDimValue(&form);
    // CaptionTitle is set through its accessor, while the window title holds a text that must stay
    // untranslated.
    dim->SetCaptionTitle(QStringLiteral("Temperature"));
    dim->setWindowTitle(QStringLiteral("Units")); // not its caption
    dim->setToolTip(QStringLiteral("General settings"));
    auto *inner = new QLabel(QStringLiteral("Point"), dim);
    glos.TranslateFormAtRuntime(&form);
    EXPECT_EQ(dim->CaptionTitle(), QStringLiteral("Temperatur"));
    EXPECT_EQ(dim->windowTitle(), QStringLiteral("Units"));
    EXPECT_EQ(dim->toolTip(), QStringLiteral("Allgemeine Einstellungen"));
    EXPECT_TRUE(dim->statusTip().isEmpty()); // only the part that was set
    // The frame's child label is still translated.
    EXPECT_EQ(inner->text(), QStringLiteral("Punkt"));
}

TEST_F(FormTranslation, AFileDialogHasItsTitleAndItsWholeFilterTranslated)
{
    // The filter is looked up as one string with its ;; separators, and its translation is split
    // back into separate filters.
    glos.AddTermNoNonsense(QStringLiteral("Save report"), QStringLiteral("Bericht speichern"));
    glos.AddTermNoNonsense(QStringLiteral("Rich text (*.rtf);;All files (*)"),
                           QStringLiteral("RTF-Text (*.rtf);;Alle Dateien (*)"));
    // A part of the filter alone is never looked up.
    glos.AddTermNoNonsense(QStringLiteral("All files (*)"), QStringLiteral("wrong"));
    QWidget form;
    auto *dlg = new QFileDialog(&form, QStringLiteral("Save report"));
    dlg->setOption(QFileDialog::DontUseNativeDialog);
    dlg->setNameFilter(QStringLiteral("Rich text (*.rtf);;All files (*)"));
    // After translation the selection moves to the translated counterpart of the selected filter.
    dlg->selectNameFilter(QStringLiteral("All files (*)"));
    glos.TranslateFormAtRuntime(&form);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Bericht speichern"));
    EXPECT_EQ(dlg->nameFilters(),
              (QStringList{QStringLiteral("RTF-Text (*.rtf)"), QStringLiteral("Alle Dateien (*)")}));
    EXPECT_EQ(dlg->selectedNameFilter(), QStringLiteral("Alle Dateien (*)"));
}

} // namespace

#include "UnicodeGlossaryTest.moc"
