#pragma once
// The build's identity (version number, suffix, build kind, configuration
// name, online-service server id) lives in the hidden form Frm_Version
// (resources/forms/Frm_Version.ui) as dynamic properties of the form, so a
// build is re-labelled by editing that form alone:
//   Tag          version number, its decimal digits are the version parts
//   HelpFile     version suffix (e.g. a pre-release mark)
//   HelpContext  build kind: 1 online-service download, 2 approval build
//   HelpKeyword  configuration name (empty for the default configuration)
//   BorderWidth  online-service server id
//
// Every query loads a fresh form and reads one property; nothing is cached.
// The form is a widget, so the queries need the QApplication and its thread:
// without them (or with a form that lacks the property) a query answers as
// for an unreadable identity: 0, an empty text, neither build kind.

#include "dialogs/BasicDlg.h"

#include <QDate>
#include <QString>
#include <QVariant>

class CTVersionUtils : public TBasicDialog
{
    Q_OBJECT
public:
    static int GetVersion();
    // The version number; szSuffix receives the version suffix.
    static int GetVersionEx(QString &szSuffix);
    // "2.3.0" for 230, without suffix.
    static QString GetVersionString();
    // The version text with the suffix framed by szSfxPre and szSfxPost.
    static QString GetVersionStringEx(const QString &szSfxPre, const QString &szSfxPost);
    // nVer div 100 "." (nVer div 10) mod 10 "." nVer mod 10; then, only for a
    // non-empty suffix, szSfxPre + szSfx + szSfxPost.
    static QString VersionString(int nVer, const QString &szSfx, const QString &szSfxPre,
                                 const QString &szSfxPost);
    // "2.3.0" -> 230: the dots removed, the rest read as a decimal integer;
    // anything else gives 0.
    static int String2Version(const QString &szStr);

    static bool IsTesseloDownload();
    static bool IsApprovalVersion();
    static QString ConfigurationName();
    static int TesseloServerID();

    // A date in the style of the current user-interface language: the
    // locale's long date form for languages shown with a Unicode font, else
    // "d MMMM yyyy"; month names from the default QLocale.
    static QString DateAsString(const QDate &nDate);

protected:
    // Only TFrm_Version is ever constructed.
    explicit CTVersionUtils(QWidget *AOwner);

private:
    // Loads a fresh Frm_Version and returns one of its stored properties
    // (invalid when the form cannot be loaded here).
    static QVariant StoredProperty(const char *szName);
};

// A device database this program does not carry.
class Cls_KmxVersionInfo
{
public:
    Cls_KmxVersionInfo() = delete;
    static QString GetCorvaneVersion() { return QString(); }
    static bool HasKmx() { return false; }
};
