#pragma once
// Approval of this program's translation by an affiliate of the maker: name
// and e-mail address go into a one-line approval record that is uploaded to
// the build's service server under a fresh unique name.
//
//   TBasicDialog::Create<TFrmApproveTranslation>(owner)->Execute();
//
// OK validates the address, sends the record and closes only when it was
// sent; the names are remembered for the next time either way.

#include "dialogs/BasicDlg.h"

#include <QString>

#include <cstdint>
#include <memory>

class QLabel;

namespace platform {
class Registry;
}

namespace Ui {
class TFrmApproveTranslation;
}

class TFrmApproveTranslation : public TBasicDialog
{
    Q_OBJECT
public:
    explicit TFrmApproveTranslation(QWidget *AOwner = nullptr);
    ~TFrmApproveTranslation() override;

    // The approval record line, CR LF included:
    // <approval program="P" nr="N" language="L" firstname="F" lastname="S" email="E" />
    // Program and names are made safe for XML; version and language are not.
    static QString ApprovalRecord(const QString &szProgram, const QString &szVersion,
                                  std::uint32_t nLanguageID, const QString &szFirstName,
                                  const QString &szLastName, const QString &szEmail);
    // The address test of the validation: an "@" with something before it, a
    // "." after it but not right after it, and that first "." not last.
    static bool IsValidEmail(const QString &szEmail);
    // A new unique upload name: "{GUID}.txt".
    static QString NewTargetName();

    void GlobalOnEnter(QObject *Sender);

protected:
    void LoadForm() override;
    void SetupWindow() override;
    bool ValidateWindow() override;

private:
    // The maker's common key of the current user, opened for writing
    // (created when missing) or for reading; none when it does not open.
    static std::unique_ptr<platform::Registry> OpenCommonKey(bool bForWriting);
    bool SendApproval();
    // The label's caption with every "$1" replaced; an information box when
    // bIsHint, else an error box.
    void ShowLabelMessage(const QLabel *pLabel, const QString &szParam, bool bIsHint);

    std::unique_ptr<Ui::TFrmApproveTranslation> ui;
};
