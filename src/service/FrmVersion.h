#pragma once
// The hidden form that carries the build's identity; see VersionUtils.h.

#include "service/VersionUtils.h"

#include <memory>

namespace Ui {
class TFrm_Version;
}

class TFrm_Version : public CTVersionUtils
{
    Q_OBJECT
public:
    // First phase only; TBasicDialog::Create<TFrm_Version>(AOwner) also loads
    // the stored form.
    explicit TFrm_Version(QWidget *AOwner);
    ~TFrm_Version() override;

protected:
    void LoadForm() override;

private:
    std::unique_ptr<Ui::TFrm_Version> ui;
};
