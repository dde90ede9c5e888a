/*
 * Loads the stored version form into the CTVersionUtils base; construction only allocates the form
 * object.
 */
#include "service/FrmVersion.h"

#include "ui_Frm_Version.h"

TFrm_Version::TFrm_Version(QWidget *AOwner)
    : CTVersionUtils(AOwner)
    , ui(std::make_unique<Ui::TFrm_Version>())
{
}

TFrm_Version::~TFrm_Version() = default;

void TFrm_Version::LoadForm()
{
    ui->setupUi(this);
}
