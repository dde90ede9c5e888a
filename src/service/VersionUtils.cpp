/*
 * Turns the hidden version form's dynamic properties into version numbers, texts and build flags.
 * Every query goes through StoredProperty, which loads a fresh form for one property, and
 * IntegerOf, which reads an absent or non-numeric value as 0. VersionString and String2Version
 * convert between the number and its dotted text without touching the form.
 */
#include "service/VersionUtils.h"

#include "dialogs/LangSupport.h"
#include "service/FrmVersion.h"

#include <QApplication>
#include <QLocale>
#include <QThread>

#include <memory>

CTVersionUtils::CTVersionUtils(QWidget *AOwner)
    : TBasicDialog(AOwner, false, this)
{
}

QVariant CTVersionUtils::StoredProperty(const char *szName)
{
    // Widgets exist only with a QApplication and only in its thread.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Without a QApplication, or off its thread, the invalid QVariant makes every query answer 0,
    // an empty text or neither build kind.
    if (!app || QThread::currentThread() != app->thread())
        return QVariant();
    // The form is never shown and has nothing pending, so it is freed at once
    // rather than later: a deferred release would pile up wherever no event
    // loop runs.
    const auto form = TBasicDialog::Create<TFrm_Version>(nullptr);
    return form->property(szName);
}

namespace {

int IntegerOf(const QVariant &v)
{
    bool ok = false;
    const int n = v.toInt(&ok);
    // An invalid QVariant or a text such as "abc" fails toInt, so it reads as 0 rather than as a
    // stray number.
    return ok ? n : 0;
}

} // namespace

int CTVersionUtils::GetVersion()
{
    return IntegerOf(StoredProperty("Tag"));
}

int CTVersionUtils::GetVersionEx(QString &szSuffix)
{
    szSuffix = StoredProperty("HelpFile").toString();
    return GetVersion();
}

QString CTVersionUtils::GetVersionString()
{
    return VersionString(GetVersion(), QString(), QStringLiteral(" - "), QString());
}

QString CTVersionUtils::GetVersionStringEx(const QString &szSfxPre, const QString &szSfxPost)
{
    QString suffix;
    const int version = GetVersionEx(suffix);
    return VersionString(version, suffix, szSfxPre, szSfxPost);
}

QString CTVersionUtils::VersionString(int nVer, const QString &szSfx, const QString &szSfxPre,
                                      const QString &szSfxPost)
{
    // Each of the last two decimal digits becomes one part: 230 gives "2.3.0", and 1234 gives
    // "12.3.4".
    QString text = QString::number(nVer / 100) + QLatin1Char('.') + QString::number((nVer / 10) % 10)
                   + QLatin1Char('.') + QString::number(nVer % 10);
    if (!szSfx.isEmpty())
        text += szSfxPre + szSfx + szSfxPost;
    return text;
}

int CTVersionUtils::String2Version(const QString &szStr)
{
    QString digits = szStr;
    // "2.3.0" becomes "230", so 230; "2.3.x" fails and gives 0. "1.10.0" gives 1100, which
    // VersionString prints as "11.0.0".
    digits.remove(QLatin1Char('.'));
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    return ok ? n : 0;
}

bool CTVersionUtils::IsTesseloDownload()
{
    // Only HelpContext 1 counts here and only 2 for IsApprovalVersion; any other value, 0
    // included, is neither build kind.
    return IntegerOf(StoredProperty("HelpContext")) == 1;
}

bool CTVersionUtils::IsApprovalVersion()
{
    return IntegerOf(StoredProperty("HelpContext")) == 2;
}

QString CTVersionUtils::ConfigurationName()
{
    return StoredProperty("HelpKeyword").toString();
}

int CTVersionUtils::TesseloServerID()
{
    return IntegerOf(StoredProperty("BorderWidth"));
}

QString CTVersionUtils::DateAsString(const QDate &nDate)
{
    const QLocale locale;
    if (CTLangSupport::UseUnicodeFont(LanguageID))
        return locale.toString(nDate, QLocale::LongFormat);
    return locale.toString(nDate, QStringLiteral("d MMMM yyyy"));
}
