#pragma once
// Base class of every dialog: two-phase construction, modal run with a result
// code, validated close, the process-wide loaded hook and dialog utilities.
//
// Building a dialog:
//   class TMyDlg : public TBasicDialog {
//       Q_OBJECT
//   public:
//       explicit TMyDlg(QWidget *AOwner) : TBasicDialog(AOwner, false, this) {}
//   protected:
//       void LoadForm() override { ui.setupUi(this); }   // apply the .ui form
//       void SetupWindow() override { TBasicDialog::SetupWindow(); ... }
//       Ui::TMyDlg ui;
//   };
//   auto dlg = TBasicDialog::Create<TMyDlg>(parent);     // constructs and loads
//   int rc = dlg->Execute();                             // modal; dlg is released
//
// Create gives the dialog in a TOwnedDialog, which frees it unless it was
// run: Execute hands the dialog to the deferred release, which frees it
// when the event loop next runs.
//
// C++ does not dispatch virtual calls from a base constructor, so loading
// (LoadForm, Loaded, the loaded hook, SetupWindow, RefreshWindow) is a second
// phase run by Create<T>() (or Load()). Data a dialog needs in SetupWindow
// must be stored by its constructor.
//
// Buttons: a form wires Btn_OK / Btn_Cancel `clicked()` to the slots
// Btn_OKClick() / Btn_CancelClick() with <connections> in its .ui file. uic
// connects to member functions, so the form's top widget must be of the
// dialog's class: declare it as a custom widget in the .ui
// (<customwidget><class>TMyDlg</class><extends>QDialog</extends>
//  <header>area/MyDlg.h</header></customwidget>), as BaseMsg.ui does.
// Escape and the window's close box end in reject(), which closes with 2.
//
// Ownership: a control belongs to the nearest enclosing widget of one of
// our own classes (a dialog or a frame); Qt's containers (group boxes,
// plain panels) own nothing. So a Btn_Cancel inside an embedded frame is the
// frame's, not the dialog's.
//
// Hints: a control's hint lives in Qt's own properties, used everywhere:
// `toolTip` holds the short hint and `statusTip` the long hint (the text a
// status bar shows). A hint "short|long" is split with SetHint(); a hint
// without "|" puts the same text in both. LongHint() reads `statusTip`.
//
// "OnEnter" handlers: SetOnEnter(ctl, fn) calls fn(ctl) when ctl gets the
// focus; InitMouseHints() makes every such handler also run when the mouse
// enters the control, so a status-bar hint follows focus and pointer alike.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

class QAbstractButton;
class QKeyEvent;
class QShowEvent;
class QLineEdit;
class QListWidget;
class QPainter;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class TBasicDialog;
template <class T> class TOwnedDialog;

// The loaded hook: called with every dialog right after its form is applied
// and before its set-up (the glossary translation installs itself here).
using CTBasicDialogLoadedHook = std::function<void(QWidget *pTopControl)>;

// Event filter carrying a control's "OnEnter" handler; see SetOnEnter().
class CTEnterHandler : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QObject *Sender)>;
    CTEnterHandler(QWidget *pCtl, Handler fn);
    void SetHandler(Handler fn) { v_fn = std::move(fn); }
    bool HasHandler() const { return static_cast<bool>(v_fn); }
    void SetOnMouseEnter(bool b) { v_onMouseEnter = b; }
    bool OnMouseEnter() const { return v_onMouseEnter; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Handler v_fn;
    bool v_onMouseEnter = false;
};

class TBasicDialog : public QDialog
{
    Q_OBJECT
public:
    // Result codes.
    enum : int { mrOK = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

    // Borders of a dialog form (see SetupDialogForm).
    enum TFormBorder { fbFixed, fbSizeable };

    // UIAdjustmentFlags bits.
    enum : std::uint32_t {
        uiaSystemFont = 2,  // replace "Arial" by the system font on Execute
        uiaDpiAware = 4,    // declare the process pixel-density aware
        uiaScaleForm = 8    // with 2: scale the form by the font-height ratio
    };

    // First phase only: stores the fields. Every dialog passes itself as Root.
    explicit TBasicDialog(QWidget *AOwner = nullptr, bool ReadOnly = false,
                          TBasicDialog *Root = nullptr);
    ~TBasicDialog() override;

    // Constructs a dialog and runs its second phase (load).
    template <class T, class... A> static TOwnedDialog<T> Create(A &&...args)
    {
        static_assert(std::is_base_of_v<TBasicDialog, T>, "T must derive from TBasicDialog");
        TOwnedDialog<T> dlg(new T(std::forward<A>(args)...));
        dlg->Load();
        return dlg;
    }

    // Second phase: LoadForm(), then Loaded(). Runs once; later calls do nothing.
    void Load();
    bool IsLoaded() const { return v_loaded; }

    // Runs modally and returns v_retCode; the dialog is released afterwards
    // (deleteLater), so the caller must not use or free it after this call.
    int Execute();
    // Hands the dialog to the deferred release: it is freed when the event
    // loop next runs (deleteLater). Execute ends with it.
    void Release();
    bool IsReleased() const { return v_released; }

    // Closes with nRetCode; 1 only when ValidateWindow() agrees.
    void DoCloseWindow(int nRetCode);

    virtual void SetupWindow();
    virtual bool ValidateWindow();
    virtual void RefreshWindow();

    bool ReadOnly() const { return v_readOnly; }
    int RetCode() const { return v_retCode; }
    TBasicDialog *TypedSelf() const { return v_typedSelf; }

    // Event handler for number edits: filters the sender's text.
    void NrFieldChange(QObject *Sender);

    // ---- class operations ----
    static void SetLoadedHook(CTBasicDialogLoadedHook pMtd);
    static void CallLoadedHook(QWidget *pTopControl);

    static void SetHint(QObject *pCtl, const QString &szHint);
    static QString LongHint(const QObject *pCtl);
    static QString ShortHint(const QObject *pCtl);

    static void SetOnEnter(QWidget *pCtl, CTEnterHandler::Handler fn);
    static void InitMouseHints(QWidget *pForm);

    static void DoNrFieldChange(QObject *Sender);
    // True when keys typed now go to pCtl: the application's focus widget,
    // or, while no window is active (a modal box closed and nothing gave its
    // owner back the activation), the focus widget of pCtl's own window, to
    // which the toolkit still routes the keys.
    static bool IsActiveControl(const QWidget *pCtl);
    static void EnableWinControl(QWidget *pCtl, bool bEnab, bool bAlsoNonWinControls);
    // Labels and bevel lines count as controls without a window handle.
    static bool IsWinControl(const QWidget *pCtl);

    static void MoveAllLbxItems(QListWidget *pFromLbx, QListWidget *pToLbx);
    static void MoveSelLbxItems(QListWidget *pFromLbx, QListWidget *pToLbx);
    // Stores the computed extent in the dynamic property "horizontalExtent"
    // and returns it.
    static int CalcLbxHorzScrollbar(QListWidget *pLbx, int nStartAtIx);

    static void CopyListItem(const QTreeWidgetItem *pFrom, QTreeWidgetItem *pTo);
    static void MoveAllLvwItems(QTreeWidget *pFromLvw, QTreeWidget *pToLvw);
    static void MoveSelLvwItems(QTreeWidget *pFromLvw, QTreeWidget *pToLvw);
    static void CalculateListColumnWidths(QTreeWidget *pLvw, int nMaxColW);

    static void SafeFocusControl(QWidget *pCtl);
    static void ShowInMemo(const QString &szStr, QPlainTextEdit *pMemo, int nMaxLines);
    // Number of display lines of the memo's text at its current width.
    static int MemoLineCount(const QPlainTextEdit *pMemo);

    static void MouseWheelDown(QWidget *pControl, Qt::KeyboardModifiers nShift, bool &bHandled);
    static void MouseWheelUp(QWidget *pControl, Qt::KeyboardModifiers nShift, bool &bHandled);

    static void GradientRect(QPainter *pCanvas, int nWidth, int nHeight, const QColor &nFromRGB,
                             const QColor &nToRGB, bool bHorizontal);
    static void FlipHorizontally(QWidget *pRoot);

    // The font every form and frame of ours is laid out for: "Arial" at 13
    // pixels.
    static QFont FormFont();
    // A dialog form as it is stored: FormFont(), a title bar with the system
    // menu and close box, and the border: fbFixed keeps the form at nSize
    // (its present size when nSize is empty) for good; fbSizeable adds a
    // maximize box and starts the form at nSize.
    static void SetupDialogForm(QWidget *pForm, TFormBorder nBorder, QSize nSize = QSize());

    // The adjustments DoUIAdjustments makes (the uia bits); none at start.
    static inline std::uint32_t UIAdjustmentFlags = 0;
    static void SetUIAdjustments(std::uint32_t nOredValues);
    static std::uint32_t UIAdjustments();
    static void DoUIAdjustments(QWidget *pForm);

    // Rounding multiply-divide: round(a * b / c), halves away from zero.
    static int MulDiv(int a, int b, int c);

public slots:
    void Btn_OKClick();
    void Btn_CancelClick();

protected:
    // Applies the stored form (uic's setupUi); the base has none.
    virtual void LoadForm();
    // Runs after the form is applied: constraints, loaded hook, SetupWindow.
    virtual void Loaded();

    void showEvent(QShowEvent *e) override;
    void reject() override;
    void accept() override;
    // Enter presses the push button that has the focus; the default button
    // answers only when the focus is elsewhere.
    void keyPressEvent(QKeyEvent *e) override;
    // A direct QDialog::done(r) also ends the run with r as the result.
    void done(int r) override;

    int v_retCode;
    bool v_readOnly;
    TBasicDialog *v_typedSelf;

private:
    bool v_loaded = false;
    bool v_closing = false;
    bool v_released = false;
};

// A dialog made by TBasicDialog::Create, owned by this handle until it is
// released (Execute releases it) or goes with its Qt owner; the handle frees
// a dialog that neither happened to when the handle goes, and leaves the
// others alone. release() hands the dialog over without freeing it.
template <class T> class TOwnedDialog
{
public:
    TOwnedDialog() = default;
    explicit TOwnedDialog(T *pDlg) : v_dlg(pDlg) {}
    TOwnedDialog(TOwnedDialog &&o) noexcept : v_dlg(o.release()) {}
    // Takes over the handle of a dialog of a derived class.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    TOwnedDialog(TOwnedDialog<U> &&o) noexcept : v_dlg(o.release())
    {}
    TOwnedDialog &operator=(TOwnedDialog &&o) noexcept
    {
        if (this != &o) {
            reset();
            v_dlg = o.release();
        }
        return *this;
    }
    TOwnedDialog(const TOwnedDialog &) = delete;
    TOwnedDialog &operator=(const TOwnedDialog &) = delete;
    ~TOwnedDialog() { reset(); }

    // Null once the dialog is gone (freed by its owner or by the deferred
    // release).
    T *get() const { return v_dlg.data(); }
    T *operator->() const { return get(); }
    T &operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

    T *release()
    {
        T *p = v_dlg.data();
        v_dlg.clear();
        return p;
    }
    // Frees the dialog now unless it was released.
    void reset()
    {
        T *p = release();
        if (p && !p->IsReleased())
            delete p;
    }

private:
    QPointer<T> v_dlg;
};

// Gives the window a modal dialog belongs to the activation and its focused
// control back when the dialog closes. A window manager does that itself;
// without one, X lets the input focus fall to the root window, so keys reach
// the program only under the pointer and no control shows the focus. Held
// around every modal run (TBasicDialog::Execute does so); asking an active
// window to activate again is harmless.
class CTModalFocusKeeper
{
public:
    // pOwner: the modal dialog's owner; none: the window active now.
    explicit CTModalFocusKeeper(QWidget *pOwner);
    ~CTModalFocusKeeper();
    CTModalFocusKeeper(const CTModalFocusKeeper &) = delete;
    CTModalFocusKeeper &operator=(const CTModalFocusKeeper &) = delete;

private:
    QPointer<QWidget> v_window;
    QPointer<QWidget> v_focus;
};
