#include "service/AutoUpgrade.h"

#include "ui_FrmAutoUpgrade.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>

// ---- LTVersionEntry ----------------------------------------------------------

LTVersionEntry::LTVersionEntry(std::int32_t nVersion, const QString &szDescription,
                               std::int32_t nFileSize, const QString &szFileName,
                               std::int32_t nCompanyDbVer, std::int32_t nCentralDbVer,
                               const QString &szCountries, std::uint32_t nLanguageID,
                               bool bDftConfig, const QString &szConfig)
    : v_version(nVersion), v_config(bDftConfig ? QString() : szConfig), v_dftConfig(bDftConfig),
      v_languageID(nLanguageID), v_countries(szCountries), v_centralDbVer(nCentralDbVer),
      v_companyDbVer(nCompanyDbVer), v_fileName(szFileName), v_fileSize(nFileSize)
{
    QString d = szDescription;
    d.replace(QStringLiteral("&#10;"), QStringLiteral("\r\n"));
    d.replace(QStringLiteral("&#xA;"), QStringLiteral("\r\n"));
    v_description = d;
    const qsizetype cr = d.indexOf(QLatin1Char('\r'));
    v_shortDescription = cr < 0 ? d : d.left(cr);
}

bool LTVersionEntry::HasCountries() const
{
    return !v_countries.isEmpty();
}

bool LTVersionEntry::HasCountry(std::uint32_t nCountryCode) const
{
    const QString code = QString::number(nCountryCode);
    const QStringList tokens = v_countries.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return tokens.contains(code);
}

// ---- TFrmAutoUpgrade ---------------------------------------------------------

TFrmAutoUpgrade::TFrmAutoUpgrade(QWidget *AOwner)
    : QWidget(AOwner), v_versions(new ObjectList), ui(std::make_unique<Ui::TFrmAutoUpgrade>())
{
    ui->setupUi(this);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    // Only the group titles are bold; their contents are not.
    for (QGroupBox *grb : {ui->Grb_Current, ui->Grb_Download}) {
        for (QWidget *child : grb->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            QFont cf = child->font();
            cf.setBold(false);
            child->setFont(cf);
        }
    }
}

TFrmAutoUpgrade::~TFrmAutoUpgrade()
{
    ObjectList::ReleaseList(v_versions);
    delete v_updateHelper;
    v_updateHelper = nullptr;
}
