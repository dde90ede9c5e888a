#pragma once
// The disclaimer ("License Agreement"): the disclaimer text written as a
// rich-text document through the RTF writer and shown in a read-only box.
// The texts live on hidden labels so that they are translated with the form.
//
//   auto dlg = TBasicDialog::Create<TFrm_License>(owner, true);
//   dlg->Execute();   // the dialog is released

#include "dialogs/BasicDlg.h"

#include <QByteArray>

#include <memory>

namespace Ui {
class TFrm_License;
}

class TFrm_License : public TBasicDialog
{
    Q_OBJECT
public:
    TFrm_License(QWidget *AOwner, bool IsFreeSoftware);
    ~TFrm_License() override;

    bool FreeSoftware() const { return v_FreeSoftware; }
    // The document loaded into RE_License.
    const QByteArray &DocumentBytes() const { return v_document; }

protected:
    void LoadForm() override;
    void SetupWindow() override;

private:
    bool v_FreeSoftware;
    QByteArray v_document;
    std::unique_ptr<Ui::TFrm_License> ui;
};
