#pragma once
// Translations of user-interface terms into one target language, and the
// translation of whole forms at run time.
//
// A term is a design-language text exactly as it stands in a stored form,
// "&" accelerator marks included. Terms are grouped in buckets by their
// first UTF-16 unit (a to z counted as A to Z); matching is always exact and
// case-sensitive on the whole text. A term may carry several translations:
// such a term is never applied to a form, nor is a term whose only
// translation is empty.
//
// TranslateFormAtRuntime(pTop) walks pTop and every QObject below it (child
// order is creation order, the order of a stored form), first translating
// hints, then captions. What counts as the caption of which class:
//   window (isWindow)                 windowTitle
//   QLabel, QAbstractButton           text
//   QGroupBox                         title; with QRadioButton children it is
//                                     a radio group: the buttons' texts as its
//                                     items (the checked item kept), then title
//   QAction                           text
//   QMenu                             title
//   QToolBar, QDockWidget             windowTitle
//   page of a QTabWidget              its tab text
//   QComboBox, QListWidget            item texts (the current item kept)
//   QPlainTextEdit, QTextEdit         each line (text block), formatting kept
//   QTreeWidget, QTableWidget         header labels only
//   QFileDialog                       windowTitle, then its filters looked up
//                                     whole as "f1;;f2;;..."
//   class named CTDimValue            its property "CaptionTitle"
// Status-bar panels are QLabels on the bar and are reached as labels.
// Nothing is walked inside the toolkit's own parts of composite controls
// (item views, combo boxes, edits, spin boxes, tab bars, file dialogs).
//
// Hints: a control's hint is its `toolTip` (short) and `statusTip` (long),
// see TBasicDialog::SetHint. It is looked up whole, as the form's author
// wrote it: the single text when both are equal (a translation then goes to
// both through SetHint, so a translated "short|long" splits), the one part
// that is set when the other is empty, else "short|long". An action that has
// no tool tip of its own shows its text as one; for it the long hint alone
// is tried when "short|long" is unknown. A tab page's tab tool tip is a
// further hint of the page.
//
// Symbol fonts: a control whose font is a symbol font (Symbol, Wingdings,
// Wingdings 2, Wingdings 3, Webdings, Marlett: fonts whose glyphs are not
// letters) keeps its caption; its hint is still translated and the objects
// below it are still walked.

#include "dialogs/ObjList.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

class QObject;

// One term and its translation.
class CTUnicodeGlosTerm : public TObject
{
public:
    CTUnicodeGlosTerm(const QString &szTerm, const QString &szTranslation);

    const QString &TermText() const { return v_term; }
    void SetTermText(const QString &s) { v_term = s; }
    const QString &TranslationText() const { return v_translation; }
    void SetTranslationText(const QString &s) { v_translation = s; }

    // When the term equals szTxt exactly, szTxt becomes the translation and
    // the result is true.
    bool GetTranslationIfEqualsTerm(QString &szTxt) const;

    // Ordinal order of the terms' UTF-16 units; false for equal terms.
    static bool TermLT(const CTUnicodeGlosTerm *t1, const CTUnicodeGlosTerm *t2);

    QString v_term;
    QString v_translation;
};

class CTUnicodeGlossary : public TObject
{
public:
    CTUnicodeGlossary();
    ~CTUnicodeGlossary() override;
    CTUnicodeGlossary(const CTUnicodeGlossary &) = delete;
    CTUnicodeGlossary &operator=(const CTUnicodeGlossary &) = delete;

    std::uint32_t TargetLanguage() const { return v_targetLanguage; }
    // Stores the id and sets Changed when it differs.
    void SetTargetLanguage(std::uint32_t nLangID);
    bool Changed() const { return v_changed; }
    void SetChanged(bool b) { v_changed = b; }
    const QString &FileName() const { return v_fileName; }
    void SetFileName(const QString &s) { v_fileName = s; }

    // The buckets, indexed by the first unit of their terms (a to z as A to
    // Z); entries are OwningObjectLists of CTUnicodeGlosTerm: the glossary
    // owns its buckets and each bucket its terms.
    const ObjectList &AllLetterEntries() const { return v_letterEntries.Items(); }
    // The bucket of code nCh; the outer list grows to nCh + 1 buckets as
    // needed.
    OwningObjectList *GetLetterEntry(char16_t nCh);
    // The bucket a text belongs to (growing the outer list); null for an
    // empty text.
    OwningObjectList *BucketOf(const QString &szText);

    // Adds one entry; with bSkipDuplicate nothing is added when the term is
    // already there with this translation, or szTranslation is empty and the
    // term is already there. pNewTerm is the new entry, or null.
    void DoAddTerm(const QString &szTerm, const QString &szTranslation, bool bSkipDuplicate,
                   CTUnicodeGlosTerm *&pNewTerm);
    // DoAddTerm with duplicate skipping. It scans the term's bucket; for
    // many additions in a row see CTUnicodeGlossaryBulkAdd.
    void AddTermNoNonsense(const QString &szTerm, const QString &szTranslation);
    // Checked add of the trimmed texts: false when either is empty or the
    // pair is already there (true instead when bPartOfList). pNewTerm is set
    // only when an entry was added.
    bool AddTermAndTranslation(const QString &szTerm, const QString &szTranslation, bool bPartOfList,
                               CTUnicodeGlosTerm *&pNewTerm);

    // Every translation of the term, in bucket order, empty ones included.
    // The pre-allocated form clears the list first and reuses it.
    QStringList TranslationsFor(const QString &szTerm);
    void TranslationsFor(const QString &szTerm, QStringList &pPreAllocatedList);
    // The first translation, or empty.
    void FindTranslationFor(const QString &szTerm, QString &szTranslation);
    // True when the term has translations; bIdentical tells, when it has
    // exactly one, whether that one equals szTranslation.
    bool TermExists(const QString &szTerm, const QString &szTranslation, bool &bIdentical);

    // Takes translations from pGlos for every entry (only the untranslated
    // ones with bOnlyIfEmpty); with bDeleteEmpty an entry pGlos does not know
    // is removed. Changed is not touched. A null pGlos changes nothing.
    void UseTranslationsFrom(CTUnicodeGlossary *pGlos, bool bDeleteEmpty, bool bOnlyIfEmpty);
    bool HasUntranslatedTerms() const;
    void RemoveUntranslatedTerms();
    // Sorts each bucket by TermLT.
    void Sort();
    // Empties the glossary: no buckets, language 0, not changed.
    void Purge();

    // Number of entries over all buckets.
    int TermCount() const;

    // Trims blanks and control characters (units up to 32) at both ends.
    static QString TrimText(const QString &s);
    // The bucket code of a text: its first unit, a to z raised to A to Z.
    static char16_t BucketCode(const QString &szText);

    // Translates pTopControl and everything below it (see the top of this
    // file). Never throws; a null control is left alone.
    void TranslateFormAtRuntime(QObject *pTopControl);

private:
    std::uint32_t v_targetLanguage = 0;
    OwningObjectList v_letterEntries;
    bool v_changed = false;
    QString v_fileName;
};

// AddTermNoNonsense for a run of additions, such as the rows of one file:
// the same entries, in the same order, but in time linear on average, as
// it looks duplicates up in sets of what the glossary holds instead of
// scanning a bucket. The sets are taken when it is made and kept up to
// date only by its own additions: while it lives, nothing else may change
// the glossary or its terms.
class CTUnicodeGlossaryBulkAdd
{
public:
    explicit CTUnicodeGlossaryBulkAdd(CTUnicodeGlossary &glos);
    CTUnicodeGlossaryBulkAdd(const CTUnicodeGlossaryBulkAdd &) = delete;
    CTUnicodeGlossaryBulkAdd &operator=(const CTUnicodeGlossaryBulkAdd &) = delete;

    void AddTermNoNonsense(const QString &szTerm, const QString &szTranslation);

private:
    CTUnicodeGlossary &v_glos;
    // Terms, and term-translation pairs, that AddTermNoNonsense would find
    // in their own bucket.
    QSet<QString> v_terms;
    QSet<std::pair<QString, QString>> v_pairs;
};
