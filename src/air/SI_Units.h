#pragma once

// Process-wide table of physical dimensions and their display units.
// Values are held internally in one unit per dimension (index 0 of its list);
// display value = internal value / scale (+ offset for absolute values).
// The captions come from the hidden form "Units in Effect" so that they are
// translated with the other forms.
//
// The table is built by TU_Form::InitializeUnits(), which needs a running
// QApplication (it loads the form): the program entry calls it once the
// application object exists. Until then, and after CleanupUnits(), every
// query answers with a neutral default (empty text, 0, value unchanged).

#include "dialogs/BasicDlg.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

class QGroupBox;

namespace Ui {
class TU_Form;
}

enum U_RepUnit : int {
    U_None,
    U_Airflow,
    U_Current,
    U_Density,
    U_Energy,
    U_Enthalpy,
    U_HeatTransfer,
    U_Length,
    U_MediumLength,
    U_ShortLength,
    U_Mass,
    U_ShortMass,
    U_Power,
    U_Pressure,
    U_Humidity,
    U_RotationalSpeed,
    U_Sound,
    U_Speed,
    U_Surface,
    U_Temperature,
    U_Tension,
    U_Volume,
    U_Appl1,
    U_Appl2,
    U_Appl3,
    U_Appl4,
    U_Appl5,
    U_Appl6,
    U_Appl7,
    U_Appl8,
    U_Appl9
};

constexpr int U_RepUnitCount = U_Appl9 + 1;

// Where the caption of a unit is kept, so that it is translated with a form.
enum class TUnitCaption {
    UnitsForm,  // a radio button of the dimension's group on "Units in Effect"
    MainWindow, // a hidden label of the main window, which adds the unit at set-up
    None,       // no caption (the application dimensions)
};

// A display unit as the program defines it. Its position in its dimension's
// list is its index, and the settings store that index ("Units<n>"): a unit
// is only ever appended to its dimension, never inserted nor removed, or the
// stored choices would name other units.
struct TUnitDef
{
    const char *v_Key; // object name of the control that carries the caption
    TUnitCaption v_From;
    int v_Digits;
    long double v_Scale;
    long double v_Offset;
};

// Every display unit of a dimension, in index order: those of the form
// first, then those the main window adds.
std::span<const TUnitDef> UnitDefs(U_RepUnit TheUnit);
// Index of the unit with that key in its dimension; -1 for none.
int UnitIndexByKey(U_RepUnit TheUnit, std::string_view Key);

// Subscriber of a dimension: (subscribed object, old index, old caption,
// new index, new caption).
using U_DimChange = std::function<void(QObject *TheObject, int CurrIndex, const QString &CurrUnitStr,
                                       int NewIndex, const QString &NewUnitStr)>;

// One display unit.
class CTDimData
{
public:
    CTDimData(const QString &Caption, int Digits, long double Scale, long double Offset);

    // Display to internal value.
    long double ConvertToDefault(long double TheVal, bool bIsAbsoluteValue) const;
    // Internal to display value.
    long double ConvertFromDefault(long double TheVal, bool bIsAbsoluteValue) const;

    int v_Digits;
    long double v_Scale;
    long double v_Offset;
    QString v_Caption;
};

// One physical dimension with its display units; unit 0 is the internal one.
class CTUnitData
{
public:
    explicit CTUnitData(const QString &Caption);

    void AddDimension(std::unique_ptr<CTDimData> NewDim);
    // Removes unit nIndex; ignored outside [0, count).
    void DeleteDimension(int nIndex);
    int Count() const { return static_cast<int>(v_Dimensions.size()); }
    bool ValidIndex(int nIndex) const { return nIndex >= 0 && nIndex < Count(); }

    int v_CurrentDim = 0;
    std::vector<std::unique_ptr<CTDimData>> v_Dimensions;
    QString v_Caption;
};

// Subscribers of one dimension, in registration order (entry i of each list
// belongs together).
class CTDimChangeReg
{
public:
    std::vector<QObject *> v_objects;
    std::vector<U_DimChange> v_procedures;
    // Watches each object so that one destroyed without unsubscribing is
    // dropped instead of being called (a null object is never dropped).
    std::vector<QPointer<QObject>> v_guards;

    int IndexOf(const QObject *TheObject) const;
    void RemoveAt(int i);
    // Drops entries whose object no longer exists.
    void Prune();
};

// Hidden form "Units in Effect": one radio group per dimension U_None ...
// U_Volume; loading it builds the unit table. Its class operations are the
// interface of the unit table.
class TU_Form : public TBasicDialog
{
    Q_OBJECT
public:
    explicit TU_Form(QWidget *AOwner = nullptr);
    ~TU_Form() override;

    // The radio groups in U_RepUnit order (U_None ... U_Volume).
    QList<QGroupBox *> RadioGroups() const;

    static void InitializeUnits();
    static void CleanupUnits();

    static QString UnitString(U_RepUnit TheUnit);
    static QString GetSpecificString(U_RepUnit TheUnit, int TheIndex);
    static void SetSpecificString(U_RepUnit TheUnit, int TheIndex, const QString &Caption);
    static QString GetDefaultString(U_RepUnit TheUnit);
    static QString GetCurrentString(U_RepUnit TheUnit);
    static int DimensionCount(U_RepUnit TheUnit);
    static int GetNewIndex(U_RepUnit TheUnit);
    static void SetNewIndex(U_RepUnit TheUnit, int nIndex, bool bUpdateSubscribers);
    static int GetDigits(U_RepUnit TheUnit, int TheDimIndex);
    static void SetDigits(U_RepUnit TheUnit, int TheDimIndex, int TheDigits);
    // A scale of zero or a scale or offset that is not finite would turn
    // every value into infinity or NaN: such a unit is not added.
    static void AddDimension(U_RepUnit TheUnit, const QString &TheCaption, int TheDigits, long double TheScale,
                             long double TheOffset);
    static void DeleteDimension(U_RepUnit TheUnit, int nIndex);
    // Appends the units whose captions the main window's hidden labels carry
    // (UnitDefs, TUnitCaption::MainWindow) to dimensions that hold exactly
    // the units before them, so that each takes its own index.
    static void AddMainWindowUnits(const QWidget *Window);

    static double ConvertValue(double TheValue, U_RepUnit TheUnit, int FromDimIndex, int ToDimIndex,
                               bool bIsAbsoluteValue);
    static double RedimValue(double TheValue, U_RepUnit FromUnit, U_RepUnit ToUnit);

    static double GetDimensionedValue(const QString &TheValue, U_RepUnit TheUnit, bool bIsAbsoluteValue);
    static QString PutDimensionedValue(double TheValue, U_RepUnit TheUnit, int ThePrecision, bool bIsAbsoluteValue);
    static QString PutFmtDimensionedValue(double TheValue, U_RepUnit TheUnit, int TheWidth, bool bIsAbsoluteValue);

    static void AssignControl(U_RepUnit pUnit, QGroupBox *pCtl);
    static void DoDimensionChange(U_RepUnit pUnit, QGroupBox *pCtl);

    static void RegisterDimChange(QObject *TheObject, U_DimChange TheProc, U_RepUnit TheUnit);
    static void UnregisterDimChange(QObject *TheObject, U_DimChange TheProc, U_RepUnit TheUnit);

    // False when a choice could not be stored.
    static bool SaveSettingsToRegistry(const QString &szRegRoot);
    static void LoadSettingsFromRegistry(const QString &szRegRoot);

protected:
    void LoadForm() override;
    void Loaded() override;

private:
    std::unique_ptr<Ui::TU_Form> ui;
};
