#pragma once
// Message texts by id, the modal message box and input prompt, and the
// number <-> text conversions used by every dialog.

#include "dialogs/BasicDlg.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TBaseMsg;
}

class QPushButton;

// Delivers the text of one message id through szResult.
using MM_ObtainStringFunc = std::function<void(int nMsgNr, QString &szResult)>;

// One registry entry: a text function serving the ids v_minIx .. v_maxIx.
class CTStringObtain
{
public:
    CTStringObtain(int nMinIx, int nMaxIx, MM_ObtainStringFunc pFunc)
        : v_minIx(nMinIx), v_maxIx(nMaxIx), v_func(std::move(pFunc))
    {
    }
    bool Holds(int nIx) const { return nIx >= v_minIx && nIx <= v_maxIx; }

    std::int32_t v_minIx;
    std::int32_t v_maxIx;
    MM_ObtainStringFunc v_func;
};

// An ordered registry of text functions, searched from the front; a new
// entry goes to the front unless one of its ends lies in an existing range.
// The process has one (StringObtainList()); tests may build their own.
class CTStringObtainList
{
public:
    // False (and no change) when nMinMsgNr or nMaxMsgNr is already served.
    bool AddObtainStringFunc(MM_ObtainStringFunc pFunc, int nMinMsgNr, int nMaxMsgNr);
    // Text of an id with $1, $2, ... replaced by the parameters; id -100
    // joins the parameters, which are the text as it is.
    QString GetUnicodeString(int nMsgNr, const QStringList *pParams) const;
    int Count() const { return int(v_entries.size()); }

private:
    std::deque<CTStringObtain> v_entries;
};

// The process-wide registry; ids -12 .. -1 are registered on first use.
CTStringObtainList &StringObtainList();

// Button set of a message box.
using TMsgDlgButtons = std::uint16_t;
enum TMsgDlgBtn : std::uint16_t {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9
};

// Dialog types (icon and caption of the box).
enum : int { mtError = 16, mtQuestion = 32, mtWarning = 48, mtInformation = 64 };

// The message box and the one-line input prompt. So that no box traps or
// hides anything from the user: a box without buttons offers OK; Escape or a
// close request on a box without Cancel, Abort or No closes it with 2; a row
// of buttons wider than the box widens the box; the prompt's OK starts
// disabled for an all-blank default unless empty input is allowed.
class TBaseMsg : public TBasicDialog
{
    Q_OBJECT
public:
    TBaseMsg(QWidget *AOwner, int nCaptionMsgNr, const QStringList *pCaptionParams, int nMsgNr,
             const QStringList *pParams, const QString &szDefaultValue, bool bForEdit,
             int nDlgType, TMsgDlgButtons nDlgBtns);
    // Input prompt: the rule flags are in place before the layout runs.
    TBaseMsg(QWidget *AOwner, int nCaptionMsgNr, const QStringList *pCaptionParams, int nMsgNr,
             const QStringList *pParams, const QString &szDefaultValue, bool bEditAllowEmpty,
             bool bEditNumericOnly, bool bEditIntegerOnly, bool bEditAllowNegative,
             bool bEditAllowZero);
    ~TBaseMsg() override;

    // ---- message texts ----
    static QString GetUnicodeString(int nMsgNr, const QStringList *pParams);
    static void AddObtainStringFunc(MM_ObtainStringFunc pFunc, int nMinMsgNr, int nMaxMsgNr);

    // ---- message boxes ----
    static void DisplayError(QObject *pParent, int nMsgNr, const QStringList *pParams);
    static void DisplayWarning(QObject *pParent, int nMsgNr, const QStringList *pParams);
    static void DisplayHint(QObject *pParent, int nMsgNr, const QStringList *pParams);
    static int DisplayQuestion(QObject *pParent, int nMsgNr, TMsgDlgButtons pButtons);
    static int DisplayQuestionEx(QObject *pParent, int nMsgNr, const QStringList *pParams,
                                 TMsgDlgButtons pButtons);
    static bool DisplayEditString(QObject *pParent, int nCaptionMsgNr,
                                  const QStringList *pCaptionParams, int nMsgNr,
                                  const QStringList *pParams, const QString &szDefaultValue,
                                  QString &szEditedValue, bool bEditAllowEmpty,
                                  bool bEditNumericOnly, bool bEditIntegerOnly,
                                  bool bEditAllowNegative, bool bEditAllowZero);
    static bool DisplayEditString(QObject *pParent, int nCaptionMsgNr, int nMsgNr,
                                  const QString &szDefaultValue, QString &szEditedValue,
                                  bool bEditAllowEmpty, bool bEditNumericOnly,
                                  bool bEditIntegerOnly, bool bEditAllowNegative,
                                  bool bEditAllowZero);

    // ---- small text routines ----
    static QString ReducedFileName(const QString &szFileName);
    // A form's message text with "$1" .. "$9" replaced by the parameters at
    // one pass, for a box with id -100: a parameter holding a placeholder
    // (a file name may hold "$2") stays as it is.
    static QString FillInParams(const QString &szText, const QStringList &Params);
    // chSet is a font character set (0 ANSI, 1 default, 128 Shift-JIS, 161
    // Greek, 204 Russian, ...).
    static QString StringToUnicode(const QByteArray &szStr, int chSet);

    // ---- number text ----
    // Str2Number and CheckNumber take the minus signs U+2212, U+FE63 and
    // U+FF0D (typed with some keyboard layouts, pasted from documents) as "-".
    static double Str2Number(const QString &szValue);
    static QString Number2Str(double nValue, int nPrecision);
    static QString Number2FmtStr(double nValue, int nWidth, int nDigits);
    static QString CheckNumber(const QString &szValue);
    // The user's decimal separator, read at each call; tests may override it.
    static QChar DecimalSeparator();
    static void SetDecimalSeparatorOverride(std::optional<QChar> chSep);

    int CaptionMsgNr() const { return v_captionMsgNr; }
    int MsgNr() const { return v_msgNr; }
    int DlgType() const { return v_dlgType; }
    TMsgDlgButtons DlgBtns() const { return v_dlgBtns; }
    bool ForEdit() const { return v_forEdit; }
    QString EditText() const;

public slots:
    void Btn_YesClick();
    void Btn_NoClick();
    void Btn_AbortClick();
    void Btn_RetryClick();
    void Btn_IgnoreClick();
    void Btn_AllClick();
    void Btn_YesToAllClick();
    void Btn_NoToAllClick();
    void Txt_EditChange();

protected:
    void LoadForm() override;
    void SetupWindow() override;
    bool ValidateWindow() override;
    void reject() override;
    // The copy keys copy what the mouse selected in the message.
    void keyPressEvent(QKeyEvent *e) override;

private:
    static int ShowMsgBox(QObject *pParent, int nMsgNr, const QStringList *pParams, int nDlgType,
                          TMsgDlgButtons nDlgBtns);
    QPushButton *ButtonForBit(TMsgDlgButtons bit) const;
    // The ten buttons, in the order of the form.
    std::array<QPushButton *, 10> Buttons() const;
    // The layout's steps, g being the gap of the form. The box's and the
    // prompt's own parts give the client width the rest is laid out for.
    int LayoutMessageBox(int g);
    int LayoutPrompt(int g);
    // The memo sized to the text, the client height to the memo.
    void FitToMessage(int g, int clientW);
    // From the right: Cancel rightmost, OK leftmost.
    void PlaceButtons(int g, int clientW);
    void FocusDefaultButton();

    std::int32_t v_captionMsgNr;
    const QStringList *v_captionParams;
    std::int32_t v_msgNr;
    const QStringList *v_params;
    QString v_defaultValue;
    bool v_forEdit;
    std::int32_t v_dlgType;
    TMsgDlgButtons v_dlgBtns;
    bool v_editAllowEmpty = false;
    bool v_editNumericOnly = false;
    bool v_editIntegerOnly = false;
    bool v_editAllowNegative = false;
    bool v_editAllowZero = false;

    std::unique_ptr<Ui::TBaseMsg> ui;
};

// The widget that owns message boxes for pParent: the first window up its
// owner chain, else none (the application).
QWidget *MsgOwnerForm(QObject *pParent);
