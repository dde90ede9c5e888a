/*
 * Stores a glossary of design-language texts and their translations, and applies it to a live Qt
 * object tree. Terms sit in per-letter buckets kept in an owning outer list indexed by first
 * UTF-16 unit. All additions and lookups go through BucketOf, so a term is only ever searched in
 * its own bucket. CTUnicodeGlossaryBulkAdd mirrors DoAddTerm's duplicate rule with hash sets built
 * once from the buckets. TranslateFormAtRuntime runs a CTFormTranslator over the tree twice, hints
 * first and captions second, and each pass looks up the current text of each control.
 */
#include "dialogs/UnicodeGlossary.h"

#include "dialogs/BasicDlg.h"
#include "dialogs/Log.h"
#include "platform/RadioGroup.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariant>

// ===========================================================================
// CTUnicodeGlosTerm

CTUnicodeGlosTerm::CTUnicodeGlosTerm(const QString &szTerm, const QString &szTranslation)
    : v_term(szTerm), v_translation(szTranslation)
{
}

bool CTUnicodeGlosTerm::GetTranslationIfEqualsTerm(QString &szTxt) const
{
    // Exact, case-sensitive comparison; on a mismatch szTxt is left as it was.
    if (v_term != szTxt)
        return false;
    szTxt = v_translation;
    return true;
}

bool CTUnicodeGlosTerm::TermLT(const CTUnicodeGlosTerm *t1, const CTUnicodeGlosTerm *t2)
{
    // QString's operator< compares UTF-16 units ordinally.
    return t1->v_term < t2->v_term;
}

// ===========================================================================
// CTUnicodeGlossary: storage

namespace {

// Null when slot i is empty, since removals leave gaps until Pack runs.
CTUnicodeGlosTerm *TermAt(const OwningObjectList *pBucket, int i) { return pBucket->At<CTUnicodeGlosTerm>(i); }

OwningObjectList *BucketAt(const ObjectList &outer, int i)
{
    // Outer slots may be null; every caller checks before use.
    return outer.At<OwningObjectList>(i);
}

// Visits every term; a term for which Visit answers true is removed. Put
// empties the slot before it frees the term, so a lookup made during the
// walk, even in this very glossary, skips the gap.
template <class F> void RemoveTermsWhere(const ObjectList &Buckets, F Visit)
{
    // Count is read on each turn, so a Visit that grows the outer list through a lookup still sees
    // the new buckets.
    for (int b = 0; b < Buckets.Count(); ++b) {
        OwningObjectList *bucket = BucketAt(Buckets, b);
        if (!bucket)
            continue;
        bool removed = false;
        for (int i = 0; i < bucket->Count(); ++i) {
            CTUnicodeGlosTerm *t = TermAt(bucket, i);
            if (t && Visit(t)) {
                bucket->Put(i, nullptr);
                removed = true;
            }
        }
        // Pack runs once per bucket and only after its walk, so indexes stay stable while the loop
        // is running.
        if (removed)
            bucket->Pack();
    }
}

} // namespace

CTUnicodeGlossary::CTUnicodeGlossary() = default;

CTUnicodeGlossary::~CTUnicodeGlossary() = default;

void CTUnicodeGlossary::SetTargetLanguage(std::uint32_t nLangID)
{
    // An unchanged id leaves v_changed alone, so setting the same language never marks the
    // glossary dirty.
    if (nLangID == v_targetLanguage)
        return;
    v_targetLanguage = nLangID;
    v_changed = true;
}

QString CTUnicodeGlossary::TrimText(const QString &s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    // Blanks and every control unit up to 32 are stripped. For example, " \tOK\n" gives b = 2 and
    // e = 4, which yields "OK".
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    // Nothing trimmed returns s itself rather than a substring.
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

char16_t CTUnicodeGlossary::BucketCode(const QString &szText)
{
    // An empty text gives code 0. Only ASCII a to z are folded, so "file" goes to 'F' (70), while
    // "é" keeps its own code.
    char16_t c = szText.isEmpty() ? u'\0' : szText.at(0).unicode();
    if (c >= u'a' && c <= u'z')
        c = char16_t(c - (u'a' - u'A'));
    return c;
}

OwningObjectList *CTUnicodeGlossary::GetLetterEntry(char16_t nCh)
{
    const int code = int(nCh);
    // Grows one empty bucket at a time until index code exists. For example, 'Z' (90) on an empty
    // list adds 91 buckets. A high code such as 0x4E00 adds 19969.
    while (v_letterEntries.Count() <= code)
        v_letterEntries.Add(std::make_unique<OwningObjectList>());
    return BucketAt(v_letterEntries.Items(), code);
}

OwningObjectList *CTUnicodeGlossary::BucketOf(const QString &szText)
{
    // An empty term has no bucket, so it can never be added or found.
    return szText.isEmpty() ? nullptr : GetLetterEntry(BucketCode(szText));
}

int CTUnicodeGlossary::TermCount() const
{
    int n = 0;
    for (int i = 0; i < v_letterEntries.Count(); ++i)
        if (const OwningObjectList *bucket = BucketAt(v_letterEntries.Items(), i))
            for (int j = 0; j < bucket->Count(); ++j)
                if (bucket->Get(j))
                    ++n;
    return n;
}

// ===========================================================================
// adding and looking up

void CTUnicodeGlossary::DoAddTerm(const QString &szTerm, const QString &szTranslation, bool bSkipDuplicate,
                                  CTUnicodeGlosTerm *&pNewTerm)
{
    // Reset first, so every early return reports that nothing was added.
    pNewTerm = nullptr;
    OwningObjectList *bucket = BucketOf(szTerm);
    if (!bucket)
        return;
    if (bSkipDuplicate) {
        for (int i = 0; i < bucket->Count(); ++i) {
            const CTUnicodeGlosTerm *t = TermAt(bucket, i);
            // With an empty szTranslation, any entry with the same term blocks the add. Otherwise
            // only the exact pair does.
            if (t && t->v_term == szTerm && (szTranslation.isEmpty() || t->v_translation == szTranslation))
                return;
        }
    }
    // The bucket takes ownership; the raw pointer stays valid until the term is removed or the
    // glossary is purged.
    pNewTerm = bucket->Add(std::make_unique<CTUnicodeGlosTerm>(szTerm, szTranslation));
    v_changed = true;
}

void CTUnicodeGlossary::AddTermNoNonsense(const QString &szTerm, const QString &szTranslation)
{
    // The caller gets no pointer to the new term.
    CTUnicodeGlosTerm *dummy = nullptr;
    DoAddTerm(szTerm, szTranslation, true, dummy);
}

CTUnicodeGlossaryBulkAdd::CTUnicodeGlossaryBulkAdd(CTUnicodeGlossary &glos) : v_glos(glos)
{
    const ObjectList &buckets = glos.AllLetterEntries();
    for (int b = 0; b < buckets.Count(); ++b) {
        const OwningObjectList *bucket = BucketAt(buckets, b);
        if (!bucket)
            continue;
        for (int i = 0; i < bucket->Count(); ++i) {
            const CTUnicodeGlosTerm *t = TermAt(bucket, i);
            // A term changed in place may sit in another letter's bucket,
            // where the scan of its own bucket would not see it.
            if (!t || CTUnicodeGlossary::BucketCode(t->v_term) != b)
                continue;
            // v_terms answers "term present"; v_pairs answers "term with this translation
            // present". Together they reproduce DoAddTerm's two-case test.
            v_terms.insert(t->v_term);
            v_pairs.insert({t->v_term, t->v_translation});
        }
    }
}

void CTUnicodeGlossaryBulkAdd::AddTermNoNonsense(const QString &szTerm, const QString &szTranslation)
{
    // The rule of DoAddTerm's scan: exact, case-sensitive texts; an empty
    // translation matches any.
    if (szTerm.isEmpty())
        return;
    // Same test as DoAddTerm's scan. ("Save", "") is skipped once any "Save" is known; ("Save",
    // "Sichern") is skipped only when that exact pair is known.
    if (v_terms.contains(szTerm) && (szTranslation.isEmpty() || v_pairs.contains({szTerm, szTranslation})))
        return;
    CTUnicodeGlosTerm *added = nullptr;
    // No scan is needed here: the sets already answered the duplicate question.
    v_glos.DoAddTerm(szTerm, szTranslation, false, added);
    if (!added)
        return;
    // Recorded only after a real add, so an empty term, which DoAddTerm rejects, never enters the
    // sets.
    v_terms.insert(szTerm);
    v_pairs.insert({szTerm, szTranslation});
}

bool CTUnicodeGlossary::AddTermAndTranslation(const QString &szTerm, const QString &szTranslation,
                                              bool bPartOfList, CTUnicodeGlosTerm *&pNewTerm)
{
    // Both texts are trimmed before use, so " Open " and "Open" are the same term.
    const QString term = TrimText(szTerm);
    const QString translation = TrimText(szTranslation);
    // An existing identical pair, or an empty side, returns bPartOfList without touching pNewTerm.
    // This lets list imports go on past rows they skip.
    if (term.isEmpty() || translation.isEmpty() || TranslationsFor(term).contains(translation))
        return bPartOfList;
    CTUnicodeGlosTerm *added = nullptr;
    DoAddTerm(term, translation, false, added);
    if (!added)
        return bPartOfList;
    pNewTerm = added;
    return true;
}

void CTUnicodeGlossary::TranslationsFor(const QString &szTerm, QStringList &pPreAllocatedList)
{
    // The list is cleared even for an empty term, so the caller never sees results from an earlier
    // call.
    pPreAllocatedList.clear();
    const OwningObjectList *bucket = BucketOf(szTerm);
    if (!bucket)
        return;
    for (int i = 0; i < bucket->Count(); ++i) {
        const CTUnicodeGlosTerm *t = TermAt(bucket, i);
        // Several entries may share a term; all their translations are returned in bucket order.
        if (t && t->v_term == szTerm)
            pPreAllocatedList.append(t->v_translation);
    }
}

QStringList CTUnicodeGlossary::TranslationsFor(const QString &szTerm)
{
    QStringList out;
    TranslationsFor(szTerm, out);
    return out;
}

void CTUnicodeGlossary::FindTranslationFor(const QString &szTerm, QString &szTranslation)
{
    szTranslation.clear();
    if (szTerm.isEmpty())
        return;
    const QStringList all = TranslationsFor(szTerm);
    // Only the first of several translations is used; an empty translation counts as found.
    if (!all.isEmpty())
        szTranslation = all.first();
}

bool CTUnicodeGlossary::TermExists(const QString &szTerm, const QString &szTranslation, bool &bIdentical)
{
    const QStringList all = TranslationsFor(szTerm);
    // bIdentical is false both when the term is missing and when it has two or more translations,
    // even if one of them matches.
    bIdentical = all.size() == 1 && all.first() == szTranslation;
    // An entry whose only translation is empty still counts as existing.
    return !all.isEmpty();
}

// ===========================================================================
// bulk operations

void CTUnicodeGlossary::UseTranslationsFrom(CTUnicodeGlossary *pGlos, bool bDeleteEmpty, bool bOnlyIfEmpty)
{
    if (!pGlos)
        return;
    // One list is reused for every term's lookup in pGlos.
    QStringList found;
    RemoveTermsWhere(v_letterEntries.Items(), [&](CTUnicodeGlosTerm *t) {
        // With bOnlyIfEmpty, already translated entries are kept as they are.
        if (bOnlyIfEmpty && !t->v_translation.isEmpty())
            return false;
        pGlos->TranslationsFor(t->v_term, found);
        // A term unknown to pGlos is removed only with bDeleteEmpty; otherwise it keeps its
        // current translation.
        if (found.isEmpty())
            return bDeleteEmpty;
        // Takes the first translation pGlos has, even when that translation is empty.
        t->v_translation = found.first();
        return false;
    });
}

bool CTUnicodeGlossary::HasUntranslatedTerms() const
{
    for (int b = 0; b < v_letterEntries.Count(); ++b)
        if (const OwningObjectList *bucket = BucketAt(v_letterEntries.Items(), b))
            for (int i = 0; i < bucket->Count(); ++i)
                if (const CTUnicodeGlosTerm *t = TermAt(bucket, i); t && t->v_translation.isEmpty())
                    return true;
    return false;
}

void CTUnicodeGlossary::RemoveUntranslatedTerms()
{
    // Only entries whose translation is empty are removed; terms and other entries stay.
    RemoveTermsWhere(v_letterEntries.Items(), [](const CTUnicodeGlosTerm *t) { return t->v_translation.isEmpty(); });
}

void CTUnicodeGlossary::Sort()
{
    for (int b = 0; b < v_letterEntries.Count(); ++b)
        if (OwningObjectList *bucket = BucketAt(v_letterEntries.Items(), b); bucket && bucket->Count() > 1)
            bucket->Sort([](TObject *p1, TObject *p2) {
                // Buckets hold only CTUnicodeGlosTerm, so the downcast holds.
                return CTUnicodeGlosTerm::TermLT(static_cast<CTUnicodeGlosTerm *>(p1),
                                                 static_cast<CTUnicodeGlosTerm *>(p2));
            });
}

void CTUnicodeGlossary::Purge()
{
    v_letterEntries.Clear();
    // SetTargetLanguage may set v_changed, so the reset of the flag must come after this call.
    SetTargetLanguage(0);
    v_changed = false;
}

// ===========================================================================
// translation of a form

namespace {

bool IsSymbolFontFamily(const QString &family)
{
    static const char *const names[] = {"Symbol", "Wingdings", "Wingdings 2", "Wingdings 3", "Webdings",
                                        "Marlett"};
    for (const char *n : names)
        if (family.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool HasSymbolFont(const QObject *c)
{
    // Widgets and actions report their font directly; any other object is checked through a
    // QFont-typed "font" property.
    if (const auto *w = qobject_cast<const QWidget *>(c))
        return IsSymbolFontFamily(w->font().family());
    if (const auto *a = qobject_cast<const QAction *>(c))
        return IsSymbolFontFamily(a->font().family());
    const QVariant v = c->property("font");
    return v.typeId() == QMetaType::QFont && IsSymbolFontFamily(v.value<QFont>().family());
}

// Controls whose children are the toolkit's own parts, not the form's.
bool IsClosedControl(const QObject *c)
{
    // Each of these classes is still translated itself; only the walk below it stops.
    return qobject_cast<const QAbstractItemView *>(c) || qobject_cast<const QComboBox *>(c) ||
           qobject_cast<const QAbstractSpinBox *>(c) || qobject_cast<const QLineEdit *>(c) ||
           qobject_cast<const QTextEdit *>(c) || qobject_cast<const QPlainTextEdit *>(c) ||
           qobject_cast<const QTabBar *>(c) || qobject_cast<const QFileDialog *>(c) ||
           qobject_cast<const QAbstractSlider *>(c);
}

// The tab widget and index when w is one of its pages.
QTabWidget *TabOfPage(const QWidget *w, int &ix)
{
    ix = -1;
    // A QTabWidget keeps its pages in an internal QStackedWidget, so a page's grandparent is the
    // tab widget.
    const auto *stack = qobject_cast<const QStackedWidget *>(w->parentWidget());
    if (!stack)
        return nullptr;
    auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
    if (!tabs)
        return nullptr;
    ix = tabs->indexOf(const_cast<QWidget *>(w));
    // A widget in some other stacked widget gives -1 and null.
    return ix >= 0 ? tabs : nullptr;
}

// The tool tip Qt reports for an action that has none of its own: the text
// without "...", accelerator marks and surrounding blanks.
QString DerivedActionToolTip(const QString &text)
{
    QString s = text;
    // For example, "&Open..." loses "..." here and "&" below, giving "Open".
    s.remove(QLatin1String("..."));
    for (qsizetype i = 0; i < s.size(); ++i)
        if (s.at(i) == QLatin1Char('&'))
            s.remove(i, 1);
    return s.trimmed();
}

class CTFormTranslator
{
public:
    explicit CTFormTranslator(CTUnicodeGlossary &glos) : v_glos(glos) {}

    void Walk(QObject *c, bool bCaptions)
    {
        // Symbol-font controls skip only the caption pass; hints are still translated and the
        // children are still walked below.
        if (!(bCaptions && HasSymbolFont(c))) {
            try {
                if (bCaptions)
                    TranslateCaption(c);
                else
                    TranslateHint(c);
            } catch (...) {
                // The component stays as it was.
                qCDebug(lcDialogs).noquote()
                    << "Not translated:" << c->metaObject()->className() << c->objectName() << CurrentExceptionText();
            }
        }
        // A closed control's children are never visited.
        if (IsClosedControl(c))
            return;
        // Guarded copies: a child list that changes under the walk must not
        // throw it off.
        QList<QPointer<QObject>> kids;
        for (QObject *k : c->children())
            kids.append(k);
        for (const QPointer<QObject> &k : kids)
            if (k)
                Walk(k, bCaptions);
    }

    void ResetPass() { v_done.clear(); }

private:
    // The single, non-empty translation of s.
    bool Lookup(const QString &s, QString &out)
    {
        if (s.isEmpty())
            return false;
        v_glos.TranslationsFor(s, v_work);
        // A term with several translations, or with one empty translation, is never applied.
        if (v_work.size() != 1 || v_work.first().isEmpty())
            return false;
        out = v_work.first();
        return true;
    }

    // Property rule: a non-empty string property replaced by its translation.
    void PropertyRule(QObject *c, const char *name)
    {
        const QVariant v = c->property(name);
        // Properties that are missing, or that hold anything other than a QString, are left as
        // they are.
        if (!v.isValid() || v.typeId() != QMetaType::QString)
            return;
        QString t;
        if (Lookup(v.toString(), t))
            c->setProperty(name, t);
    }

    void TranslateHint(QObject *c)
    {
        if (v_done.contains(c))
            return;
        // Such a button shows its action's texts, so the action is translated instead.
        if (auto *tb = qobject_cast<QToolButton *>(c); tb && tb->defaultAction())
            return; // follows its action
        const bool isWidget = c->isWidgetType();
        auto *action = qobject_cast<QAction *>(c);
        if (isWidget || action) {
            // Read as properties, so a QAction and a QWidget are handled by one path.
            const QString tip = c->property("toolTip").toString();
            const QString status = c->property("statusTip").toString();
            // An action without a tool tip of its own reports its text as one.
            const bool tipMayBeDerived = action && tip == DerivedActionToolTip(action->text());
            // A tip that equals the derived text with no status is skipped, which leaves it to
            // follow the caption pass's translation of the text.
            if (!(tipMayBeDerived && status.isEmpty()))
                TranslateHint(c, tip, status, tipMayBeDerived);
        }
        if (isWidget) {
            // A tab page's tab tool tip is looked up on its own, apart from the page's own hint.
            int ix = -1;
            if (QTabWidget *tabs = TabOfPage(static_cast<QWidget *>(c), ix)) {
                QString t;
                if (Lookup(tabs->tabToolTip(ix), t))
                    tabs->setTabToolTip(ix, t);
            }
        }
    }

    // The hint as its author wrote it: one text for both parts, only the part
    // that is set, or "short|long".
    void TranslateHint(QObject *c, const QString &tip, const QString &status, bool tipMayBeDerived)
    {
        QString t;
        // Both parts empty also lands here; the empty lookup fails and nothing changes.
        if (tip == status) {
            if (Lookup(tip, t))
                TBasicDialog::SetHint(c, t);
        } else if (status.isEmpty()) {
            if (Lookup(tip, t))
                c->setProperty("toolTip", t);
        } else if (tip.isEmpty()) {
            if (Lookup(status, t))
                c->setProperty("statusTip", t);
        } else if (Lookup(tip + QLatin1Char('|') + status, t)) {
            TBasicDialog::SetHint(c, t);
        } else if (tipMayBeDerived && Lookup(status, t)) {
            c->setProperty("statusTip", t);
        }
    }

    void TranslateCaption(QObject *c)
    {
        if (v_done.contains(c))
            return;
        // Matched by class name, not by type, and without regard to case.
        if (QString::fromLatin1(c->metaObject()->className())
                .compare(QLatin1String("CTDimValue"), Qt::CaseInsensitive) == 0) {
            PropertyRule(c, "CaptionTitle");
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(c)) {
            // Signals are blocked so editing the document fires no change handlers in the form.
            QSignalBlocker block(memo);
            TranslateLines(memo->document());
        } else if (auto *rich = qobject_cast<QTextEdit *>(c)) {
            QSignalBlocker block(rich);
            TranslateLines(rich->document());
        } else if (auto *tree = qobject_cast<QTreeWidget *>(c)) {
            if (QTreeWidgetItem *h = tree->headerItem())
                for (int col = 0; col < h->columnCount(); ++col)
                    if (QString t; Lookup(h->text(col), t))
                        h->setText(col, t);
        } else if (auto *grid = qobject_cast<QTableWidget *>(c)) {
            for (int col = 0; col < grid->columnCount(); ++col)
                if (QTableWidgetItem *h = grid->horizontalHeaderItem(col))
                    if (QString t; Lookup(h->text(), t))
                        h->setText(t);
            for (int row = 0; row < grid->rowCount(); ++row)
                if (QTableWidgetItem *h = grid->verticalHeaderItem(row))
                    if (QString t; Lookup(h->text(), t))
                        h->setText(t);
        } else if (auto *combo = qobject_cast<QComboBox *>(c)) {
            QSignalBlocker block(combo);
            // The current index is saved before the items are renamed.
            const int ix = combo->currentIndex();
            for (int i = 0; i < combo->count(); ++i)
                if (QString t; Lookup(combo->itemText(i), t))
                    combo->setItemText(i, t);
            // The saved index is restored only if renaming moved it; signals are still blocked, so
            // handlers see no change.
            if (combo->currentIndex() != ix)
                combo->setCurrentIndex(ix);
        } else if (auto *list = qobject_cast<QListWidget *>(c)) {
            QSignalBlocker block(list);
            const int row = list->currentRow();
            for (int i = 0; i < list->count(); ++i)
                if (QListWidgetItem *item = list->item(i))
                    if (QString t; Lookup(item->text(), t))
                        item->setText(t);
            // Restored the same way as the combo box's index.
            if (list->currentRow() != row)
                list->setCurrentRow(row);
        } else if (auto *dlg = qobject_cast<QFileDialog *>(c)) {
            PropertyRule(dlg, "windowTitle");
            const QStringList filters = dlg->nameFilters();
            QString t;
            // The filters are looked up whole, as "f1;;f2;;...". A translation is then split back
            // by setNameFilter.
            if (Lookup(filters.join(QLatin1String(";;")), t)) {
                // The selection is kept by position, since its text changes with the translation.
                const qsizetype sel = filters.indexOf(dlg->selectedNameFilter());
                dlg->setNameFilter(t);
                const QStringList now = dlg->nameFilters();
                if (sel >= 0 && sel < now.size())
                    dlg->selectNameFilter(now.at(sel));
            }
        } else if (auto *box = qobject_cast<QGroupBox *>(c)) {
            const QList<QRadioButton *> items = platform::RadioGroupItems(box);
            if (!items.isEmpty()) {
                // A radio group: its buttons are its items, translated here once.
                const int ix = platform::RadioGroupItemIndex(box);
                for (QRadioButton *b : items) {
                    if (QString t; Lookup(b->text(), t))
                        b->setText(t);
                    // Marking the buttons stops the walk from translating them again as buttons,
                    // which would look up the already translated text.
                    v_done.insert(b);
                }
                // The checked item is restored if renaming the buttons changed it.
                if (platform::RadioGroupItemIndex(box) != ix)
                    platform::SetRadioGroupItemIndex(box, ix);
            }
            PropertyRule(box, "title");
        } else if (auto *menu = qobject_cast<QMenu *>(c)) {
            PropertyRule(menu, "title");
            // The menu's action carries the same text, so it is skipped when the walk reaches it.
            v_done.insert(menu->menuAction()); // mirrors the title
        } else if (qobject_cast<QToolBar *>(c) || qobject_cast<QDockWidget *>(c)) {
            // Menus are matched above; otherwise, being popup windows, they would fall into the
            // window case below.
            PropertyRule(c, "windowTitle"); // shown when floating
        } else if (qobject_cast<QLabel *>(c) || qobject_cast<QAction *>(c)) {
            PropertyRule(c, "text");
        } else if (auto *button = qobject_cast<QAbstractButton *>(c)) {
            // The tool button follows its action here too, so the action is translated instead.
            if (auto *tb = qobject_cast<QToolButton *>(button); tb && tb->defaultAction())
                return; // follows its action
            PropertyRule(button, "text");
        } else if (auto *w = qobject_cast<QWidget *>(c)) {
            int ix = -1;
            // A tab page is handled by its tab text; only a top-level window falls back to its
            // windowTitle.
            if (QTabWidget *tabs = TabOfPage(w, ix)) {
                if (QString t; Lookup(tabs->tabText(ix), t))
                    tabs->setTabText(ix, t);
            } else if (w->isWindow()) {
                PropertyRule(w, "windowTitle");
            }
        }
    }

    // Each line (text block) with exactly one translation is replaced,
    // keeping the block's character format.
    void TranslateLines(QTextDocument *doc)
    {
        if (!doc)
            return;
        // Both flags are saved so they can be restored after the replacements.
        const bool undo = doc->isUndoRedoEnabled();
        const bool modified = doc->isModified();
        // Undo is off so the replacements stay out of the user's undo history.
        doc->setUndoRedoEnabled(false);
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            QString t;
            if (!Lookup(block.text(), t))
                continue;
            // A looked-up line is never empty, so it has a first fragment.
            const QTextCharFormat fmt = block.begin().fragment().charFormat();
            // The cursor selects the whole block, and insertText replaces it using the first
            // fragment's format.
            QTextCursor cur(block);
            cur.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cur.insertText(t, fmt);
            // A translation with line breaks adds blocks: go on after them.
            block = cur.block();
        }
        doc->setUndoRedoEnabled(undo);
        // The modified flag is restored, so the translation does not mark the document as edited.
        doc->setModified(modified);
    }

    CTUnicodeGlossary &v_glos;
    // This list is reused for every lookup in the walk.
    QStringList v_work;     // reused for every lookup of the walk
    // Only the caption pass fills this set.
    QSet<QObject *> v_done; // translated in this pass already
};

} // namespace

void CTUnicodeGlossary::TranslateFormAtRuntime(QObject *pTopControl)
{
    if (!pTopControl)
        return;
    try {
        CTFormTranslator tr(*this);
        // The hint pass runs while captions still hold their design text, which is what the
        // derived-tip test for actions compares against.
        tr.Walk(pTopControl, false);
        // Cleared between passes, so the caption pass starts with no marks.
        tr.ResetPass();
        // An exception escaping one control is caught in Walk. Anything that reaches here ends the
        // remaining walk, and controls not yet reached keep their texts.
        tr.Walk(pTopControl, true);
    } catch (...) {
        // Nothing is shown to the user: what was not translated keeps its design text.
        qCDebug(lcDialogs).noquote() << "Translation of" << pTopControl->objectName()
                                     << "stopped:" << CurrentExceptionText();
    }
}
