/*
 * Holds the process-wide unit table: for each dimension, its display units, which one is chosen,
 * and the objects to tell when that choice changes. The constant definitions below fix each unit's
 * index, scale, offset and digits. Loading the hidden form fills the table with translated
 * radio-button captions, and AddMainWindowUnits later appends units whose captions come from the
 * main window's labels. Every static TU_Form query goes through Unit() or Register(), so an
 * out-of-range dimension or an unbuilt table yields a neutral answer instead of a crash. The
 * chosen indices are saved to and restored from the user's registry keys "Units1" onward.
 */
#include "air/SI_Units.h"

#include "air/Log.h"
#include "dialogs/BaseMsgMan.h"
#include "platform/RadioGroup.h"
#include "platform/Registry.h"

#include "ui_U_Form.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include <array>
#include <cfloat>
#include <cmath>

namespace {

constexpr auto F = TUnitCaption::UnitsForm;
constexpr auto W = TUnitCaption::MainWindow;

// The display units of each dimension in index order (see TUnitDef: append
// only). The calorie is 4.1868 kJ for energy and enthalpy but 4.184 for power
// and heat transfer.
constexpr TUnitDef kNone[] = {{"RB_None", F, 1, 1.0L, 0.0L}};
// Each scale is the size of one display unit in the internal unit. For example, 36 m3/h times
// 1/3.6 is 10 l/s, and 2 m3/s times 1000 is 2000 l/s.
constexpr TUnitDef kAirflow[] = {
    {"RB_AirFlow_ls", F, 1, 1.0L, 0.0L},
    {"RB_AirFlow_m3h", F, 0, 1.0L / 3.6L, 0.0L},
    {"RB_AirFlow_m3s", F, 3, 1000.0L, 0.0L}, // to the litre per second
    {"Dim_Flow", W, 1, 0.4719474432644405L, 0.0L}, // l/s per CFM
};
constexpr TUnitDef kCurrent[] = {{"RB_Current_A", F, 1, 1.0L, 0.0L}};
constexpr TUnitDef kDensity[] = {
    {"RB_Density_kgm3", F, 3, 1.0L, 0.0L},
    {"RB_Density_kgl", F, 4, 1000.0L, 0.0L},
    {"Dim_Density", W, 3, 16.01846L, 0.0L},
};
constexpr TUnitDef kEnergy[] = {
    {"RB_Energy_kJ", F, 1, 1.0L, 0.0L},
    {"RB_Energy_kWh", F, 1, 3600.0L, 0.0L},
    {"RB_Energy_kcal", F, 0, 4.1868L, 0.0L},
};
constexpr TUnitDef kEnthalpy[] = {
    {"RB_Enthalpy_kJkg", F, 1, 1.0L, 0.0L},
    {"RB_Enthalpy_kcalkg", F, 1, 4.1868L, 0.0L},
    {"Dim_Enthalpy", W, 1, 2.326L, 0.0L},
};
constexpr TUnitDef kHeatTransfer[] = {
    {"RB_HeatTransfer_Wm2", F, 1, 1.0L, 0.0L},
    {"RB_HeatTransfer_kcalhm2", F, 1, 4.184L / 3.6L, 0.0L},
};
constexpr TUnitDef kLength[] = {
    {"RB_Length_m", F, 3, 1.0L, 0.0L},
    {"Dim_ft", W, 1, 0.3048L, 0.0L},
};
constexpr TUnitDef kMediumLength[] = {{"RB_MLength_cm", F, 1, 1.0L, 0.0L}};
constexpr TUnitDef kShortLength[] = {
    {"RB_SLength_mm", F, 0, 1.0L, 0.0L},
    {"RB_SLength_inch", F, 1, 25.4L, 0.0L},
};
constexpr TUnitDef kMass[] = {
    {"RB_Mass_kg", F, 3, 1.0L, 0.0L},
    {"RB_Mass_lbs", F, 3, 0.45359237L, 0.0L},
};
constexpr TUnitDef kShortMass[] = {{"RB_SMass_g", F, 0, 1.0L, 0.0L}};
constexpr TUnitDef kPower[] = {
    {"RB_Power_kW", F, 1, 1.0L, 0.0L},
    {"RB_Power_kcalh", F, 0, 4.184L / 3600.0L, 0.0L},
};
constexpr TUnitDef kPressure[] = {
    {"RB_Pressure_Pa", F, 1, 1.0L, 0.0L},
    {"RB_Pressure_mBar", F, 3, 100.0L, 0.0L},
    {"RB_Pressure_mmH2O", F, 3, 9.80665L, 0.0L},
    {"Dim_Pressure", W, 1, 249.08890833L, 0.0L}, // Pa per inch of water
};
constexpr TUnitDef kHumidity[] = {
    {"RB_Humidity_kgkg", F, 4, 1.0L, 0.0L},
    {"RB_Humidity_gkg", F, 1, 0.001L, 0.0L},
    {"RB_Humidity_lbslbs", F, 4, 1.0L, 0.0L},
    {"Dim_Humidity", W, 1, 1.0L / 7000.0L, 0.0L}, // kg/kg per grain per pound
};
constexpr TUnitDef kRotationalSpeed[] = {{"RB_RSpeed_RPM", F, 0, 1.0L, 0.0L}};
constexpr TUnitDef kSound[] = {{"RB_Sound_dB", F, 0, 1.0L, 0.0L}};
constexpr TUnitDef kSpeed[] = {
    {"RB_Speed_ms", F, 0, 1.0L, 0.0L},
    {"RB_Speed_kmh", F, 3, 1.0L / 3.6L, 0.0L},
};
constexpr TUnitDef kSurface[] = {{"RB_Surface_m2", F, 3, 1.0L, 0.0L}};
// Fahrenheit is the only unit here with an offset. Absolute 212 °F becomes (212 − 32) × 5/9 = 100
// °C, while a temperature difference of 18 °F ignores the offset and becomes 10 °C.
constexpr TUnitDef kTemperature[] = {
    {"RB_Temp_C", F, 1, 1.0L, 0.0L},
    {"RB_Temp_F", F, 1, 5.0L / 9.0L, 32.0L},
};
constexpr TUnitDef kTension[] = {{"RB_Tension_V", F, 0, 1.0L, 0.0L}};
constexpr TUnitDef kVolume[] = {{"RB_Volume_m3", F, 3, 1.0L, 0.0L}};
// The nine application dimensions share this entry. Its empty key and None caption source mean
// Loaded gives each of them a single captionless internal unit.
constexpr TUnitDef kAppl[] = {{"", TUnitCaption::None, 1, 1.0L, 0.0L}};

// By ordinal; U_Appl1 ... U_Appl9 share one definition.
constexpr std::array<std::span<const TUnitDef>, U_RepUnitCount> kUnitDefs = {
    kNone,         kAirflow,     kCurrent, kDensity,     kEnergy,  kEnthalpy, kHeatTransfer, kLength,
    kMediumLength, kShortLength, kMass,    kShortMass,   kPower,   kPressure, kHumidity,     kRotationalSpeed,
    kSound,        kSpeed,       kSurface, kTemperature, kTension, kVolume,   kAppl,         kAppl,
    kAppl,         kAppl,        kAppl,    kAppl,        kAppl,    kAppl,     kAppl,
};

// The form builds its units first, the main window appends its own after
// them: a dimension's units from the form come before the window's.
constexpr bool FormUnitsFirst()
{
    // In each dimension, once a main-window unit has been seen, any later form unit fails the
    // check. Loaded stops at the first non-form definition, so such a form unit would never be
    // built, and a window unit would take its index.
    for (const auto &defs : kUnitDefs) {
        bool window = false;
        for (const TUnitDef &d : defs) {
            if (d.v_From == TUnitCaption::MainWindow)
                window = true;
            else if (window)
                return false;
        }
    }
    return true;
}
static_assert(FormUnitsFirst(), "units are appended: a form unit after a window unit would take its index");

// A function-local static, so the table exists on first use. Its entries stay null until Loaded
// runs and again after CleanupUnits, and every query treats a null entry as "no table".
std::array<std::unique_ptr<CTUnitData>, U_RepUnitCount> &UnitDataTable()
{
    static std::array<std::unique_ptr<CTUnitData>, U_RepUnitCount> table;
    return table;
}

std::array<CTDimChangeReg, U_RepUnitCount> &DimChangeRegTable()
{
    static std::array<CTDimChangeReg, U_RepUnitCount> regs;
    return regs;
}

// The bounds check lets callers pass any int cast to U_RepUnit without indexing past the arrays.
bool ValidUnit(U_RepUnit TheUnit) { return TheUnit >= 0 && TheUnit < U_RepUnitCount; }

CTUnitData *Unit(U_RepUnit TheUnit) { return ValidUnit(TheUnit) ? UnitDataTable()[TheUnit].get() : nullptr; }

// The subscriber registers live apart from the unit table. Subscriptions therefore survive Loaded
// and CleanupUnits, which only reset the table.
CTDimChangeReg *Register(U_RepUnit TheUnit) { return ValidUnit(TheUnit) ? &DimChangeRegTable()[TheUnit] : nullptr; }

// Keeps a converted value a finite double when the input was one.
double ToDouble(long double x)
{
    // Only finite values are clamped, so infinity and NaN pass through unchanged. For example,
    // 1e308 kg/kg shown in g/kg is divided by 0.001, giving 1e311, which becomes DBL_MAX instead
    // of infinity.
    if (std::isfinite(x) && std::fabs(x) > static_cast<long double>(DBL_MAX))
        return x < 0 ? -DBL_MAX : DBL_MAX;
    return static_cast<double>(x);
}

// Calls the subscribers of a dimension in registration order. A subscriber
// may subscribe or unsubscribe while being called: walk a copy and skip
// entries that are gone by the time their turn comes.
void NotifySubscribers(U_RepUnit TheUnit, int oldIndex, const QString &oldCaption, int newIndex,
                       const QString &newCaption)
{
    CTDimChangeReg &reg = DimChangeRegTable()[TheUnit];
    // Pruning first lets the copy, and the IndexOf check against the live register, ignore objects
    // that are already destroyed.
    reg.Prune();
    const CTDimChangeReg snapshot = reg;
    for (size_t i = 0; i < snapshot.v_objects.size(); ++i) {
        QObject *obj = snapshot.v_objects[i];
        // An entry is skipped if an earlier subscriber in this round unregistered it, or if its
        // object was destroyed during the round. A null object has no guard to check, so it is
        // still called.
        if (reg.IndexOf(obj) < 0 || (obj && snapshot.v_guards[i].isNull()))
            continue;
        if (snapshot.v_procedures[i])
            snapshot.v_procedures[i](obj, oldIndex, oldCaption, newIndex, newCaption);
    }
}

} // namespace

std::span<const TUnitDef> UnitDefs(U_RepUnit TheUnit)
{
    // An invalid dimension gives an empty span, so UnitIndexByKey returns -1 for it.
    return ValidUnit(TheUnit) ? kUnitDefs[static_cast<size_t>(TheUnit)] : std::span<const TUnitDef>();
}

int UnitIndexByKey(U_RepUnit TheUnit, std::string_view Key)
{
    const std::span<const TUnitDef> defs = UnitDefs(TheUnit);
    for (size_t i = 0; i < defs.size(); ++i)
        if (Key == defs[i].v_Key)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// CTDimData

CTDimData::CTDimData(const QString &Caption, int Digits, long double Scale, long double Offset)
    : v_Digits(Digits), v_Scale(Scale), v_Offset(Offset), v_Caption(Caption)
{
}

long double CTDimData::ConvertToDefault(long double TheVal, bool bIsAbsoluteValue) const
{
    // An absolute value first has the offset removed, then is scaled to the internal unit. A
    // difference is only scaled.
    return (bIsAbsoluteValue ? TheVal - v_Offset : TheVal) * v_Scale;
}

long double CTDimData::ConvertFromDefault(long double TheVal, bool bIsAbsoluteValue) const
{
    // This is the exact inverse of ConvertToDefault. AddDimension on TU_Form refuses a zero scale,
    // so the division is not by zero for units added through it.
    return TheVal / v_Scale + (bIsAbsoluteValue ? v_Offset : 0.0L);
}

// ---------------------------------------------------------------------------
// CTUnitData

CTUnitData::CTUnitData(const QString &Caption) : v_Caption(Caption) {}

void CTUnitData::AddDimension(std::unique_ptr<CTDimData> NewDim)
{
    if (NewDim)
        v_Dimensions.push_back(std::move(NewDim));
}

void CTUnitData::DeleteDimension(int nIndex)
{
    // Out-of-range indices are ignored. Erasing shifts every later unit down by one, so any stored
    // index beyond nIndex now names a different unit.
    if (ValidIndex(nIndex))
        v_Dimensions.erase(v_Dimensions.begin() + nIndex);
}

// ---------------------------------------------------------------------------
// CTDimChangeReg

int CTDimChangeReg::IndexOf(const QObject *TheObject) const
{
    for (size_t i = 0; i < v_objects.size(); ++i)
        if (v_objects[i] == TheObject)
            return static_cast<int>(i);
    return -1;
}

void CTDimChangeReg::RemoveAt(int i)
{
    // All three lists are erased at the same position, so entry i of each still belongs to the
    // same subscriber.
    v_objects.erase(v_objects.begin() + i);
    v_procedures.erase(v_procedures.begin() + i);
    v_guards.erase(v_guards.begin() + i);
}

void CTDimChangeReg::Prune()
{
    // Iterating backwards means removing entry i does not shift the entries still to be checked.
    for (int i = static_cast<int>(v_objects.size()) - 1; i >= 0; --i)
        if (v_objects[i] && v_guards[i].isNull())
            RemoveAt(i);
}

// ---------------------------------------------------------------------------
// TU_Form

TU_Form::TU_Form(QWidget *AOwner) : TBasicDialog(AOwner, false, this), ui(std::make_unique<Ui::TU_Form>()) {}

TU_Form::~TU_Form() = default;

void TU_Form::LoadForm() { ui->setupUi(this); }

QList<QGroupBox *> TU_Form::RadioGroups() const
{
    // HumidityUnits comes last on the form but serves U_Humidity.
    return {ui->NoneUnits,      ui->AirFlowUnits,  ui->CurrentUnits,  ui->DensityUnits, ui->EnergyUnits,
            ui->EnthalpyUnits,  ui->HeatTransferUnits, ui->LengthUnits, ui->MLengthUnits, ui->SLengthUnits,
            ui->MassUnits,      ui->SMassUnits,    ui->PowerUnits,    ui->PressureUnits, ui->HumidityUnits,
            ui->RSpeedUnits,    ui->SoundUnits,    ui->SpeedUnits,    ui->SurfaceUnits, ui->TempUnits,
            ui->TensionUnits,   ui->VolumeUnits};
}

void TU_Form::Loaded()
{
    // Translation (through the loaded hook) happens in the inherited step, so
    // the captions read below are the translated ones.
    TBasicDialog::Loaded();

    auto &table = UnitDataTable();
    for (auto &entry : table)
        entry.reset();

    const QList<QGroupBox *> groups = RadioGroups();
    // groups[n] relies on RadioGroups returning the groups in U_RepUnit order. If a group is
    // missing or out of place, the units would get another dimension's captions.
    for (int n = U_None; n <= U_Volume; ++n) {
        const QGroupBox *group = groups[n];
        auto unit = std::make_unique<CTUnitData>(group->title());
        for (const TUnitDef &d : kUnitDefs[static_cast<size_t>(n)]) {
            // This stops at the first main-window unit. AddMainWindowUnits appends those later,
            // once the main window exists.
            if (d.v_From != TUnitCaption::UnitsForm)
                break;
            const auto *item = group->findChild<QRadioButton *>(QLatin1StringView(d.v_Key));
            // A radio button that is not found gives an empty caption, but the unit is still added
            // so later indices stay aligned with kUnitDefs.
            const QString caption = item ? item->text() : QString();
            unit->AddDimension(std::make_unique<CTDimData>(caption, d.v_Digits, d.v_Scale, d.v_Offset));
        }
        table[static_cast<size_t>(n)] = std::move(unit);
    }
    // The dimensions U_Appl1 … U_Appl9 follow U_Volume directly and get the fixed captions "Appl1"
    // to "Appl9".
    for (int n = 1; n <= 9; ++n) {
        const auto appl = static_cast<size_t>(U_Volume + n);
        auto unit = std::make_unique<CTUnitData>(QStringLiteral("Appl%1").arg(n));
        for (const TUnitDef &d : kUnitDefs[appl])
            unit->AddDimension(std::make_unique<CTDimData>(QString(), d.v_Digits, d.v_Scale, d.v_Offset));
        table[appl] = std::move(unit);
    }
}

void TU_Form::InitializeUnits()
{
    // The table comes from a form, and forms need the application object.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // The table lives in static storage, so it outlasts the form instance that built it.
    TBasicDialog::Create<TU_Form>(nullptr)->Release();
}

void TU_Form::CleanupUnits()
{
    for (auto &entry : UnitDataTable())
        entry.reset();
}

QString TU_Form::UnitString(U_RepUnit TheUnit)
{
    const CTUnitData *u = Unit(TheUnit);
    return u ? u->v_Caption : QString();
}

QString TU_Form::GetSpecificString(U_RepUnit TheUnit, int TheIndex)
{
    const CTUnitData *u = Unit(TheUnit);
    if (!u || u->Count() == 0)
        return QString();
    // An invalid index falls back to the internal unit's caption rather than to empty text; only a
    // missing or empty dimension gives empty text.
    if (!u->ValidIndex(TheIndex))
        TheIndex = 0;
    return u->v_Dimensions[static_cast<size_t>(TheIndex)]->v_Caption;
}

void TU_Form::SetSpecificString(U_RepUnit TheUnit, int TheIndex, const QString &Caption)
{
    CTUnitData *u = Unit(TheUnit);
    if (u && u->ValidIndex(TheIndex))
        u->v_Dimensions[static_cast<size_t>(TheIndex)]->v_Caption = Caption;
}

QString TU_Form::GetDefaultString(U_RepUnit TheUnit) { return GetSpecificString(TheUnit, 0); }

QString TU_Form::GetCurrentString(U_RepUnit TheUnit) { return GetSpecificString(TheUnit, GetNewIndex(TheUnit)); }

int TU_Form::DimensionCount(U_RepUnit TheUnit)
{
    const CTUnitData *u = Unit(TheUnit);
    return u ? u->Count() : 0;
}

int TU_Form::GetNewIndex(U_RepUnit TheUnit)
{
    const CTUnitData *u = Unit(TheUnit);
    return u ? u->v_CurrentDim : 0;
}

void TU_Form::SetNewIndex(U_RepUnit TheUnit, int nIndex, bool bUpdateSubscribers)
{
    CTUnitData *u = Unit(TheUnit);
    if (!u || !u->ValidIndex(nIndex))
        return;
    const int oldIndex = u->v_CurrentDim;
    // The old caption is read before the index changes, so subscribers receive both the unit that
    // was in effect and the new one. They are notified even when nIndex equals the current index.
    const QString oldCaption = GetSpecificString(TheUnit, oldIndex);
    u->v_CurrentDim = nIndex;
    if (bUpdateSubscribers)
        NotifySubscribers(TheUnit, oldIndex, oldCaption, nIndex, GetSpecificString(TheUnit, nIndex));
}

int TU_Form::GetDigits(U_RepUnit TheUnit, int TheDimIndex)
{
    const CTUnitData *u = Unit(TheUnit);
    if (!u || u->Count() == 0)
        return 0;
    if (!u->ValidIndex(TheDimIndex))
        TheDimIndex = 0;
    return u->v_Dimensions[static_cast<size_t>(TheDimIndex)]->v_Digits;
}

void TU_Form::SetDigits(U_RepUnit TheUnit, int TheDimIndex, int TheDigits)
{
    CTUnitData *u = Unit(TheUnit);
    if (u && u->ValidIndex(TheDimIndex))
        u->v_Dimensions[static_cast<size_t>(TheDimIndex)]->v_Digits = TheDigits;
}

void TU_Form::AddDimension(U_RepUnit TheUnit, const QString &TheCaption, int TheDigits, long double TheScale,
                           long double TheOffset)
{
    CTUnitData *u = Unit(TheUnit);
    // A scale of zero, or a scale or offset that is not finite, is refused here; every other
    // caller-supplied unit is accepted.
    if (!u || TheScale == 0.0L || !std::isfinite(TheScale) || !std::isfinite(TheOffset))
        return;
    u->AddDimension(std::make_unique<CTDimData>(TheCaption, TheDigits, TheScale, TheOffset));
}

void TU_Form::AddMainWindowUnits(const QWidget *Window)
{
    for (int n = U_None; n < U_RepUnitCount; ++n) {
        const auto unit = static_cast<U_RepUnit>(n);
        const std::span<const TUnitDef> defs = kUnitDefs[static_cast<size_t>(n)];
        for (size_t i = 0; i < defs.size(); ++i) {
            const TUnitDef &d = defs[i];
            // A definition is appended only when the dimension holds exactly i units, so it lands
            // at its defined index. For example, airflow has three form units, so "Dim_Flow" (i =
            // 3) becomes index 3. A second call sees a count of 4 and skips it, and if an earlier
            // append was refused, the later ones are skipped too.
            if (d.v_From != TUnitCaption::MainWindow || DimensionCount(unit) != static_cast<int>(i))
                continue;
            const auto *label = Window ? Window->findChild<QLabel *>(QLatin1StringView(d.v_Key)) : nullptr;
            AddDimension(unit, label ? label->text() : QString(), d.v_Digits, d.v_Scale, d.v_Offset);
        }
    }
}

void TU_Form::DeleteDimension(U_RepUnit TheUnit, int nIndex)
{
    CTUnitData *u = Unit(TheUnit);
    if (!u)
        return;
    // Deleting the current unit or one before it changes what v_CurrentDim would name. In that
    // case the choice falls back to the internal unit 0 and subscribers are told.
    const bool resetToInternal = nIndex <= u->v_CurrentDim;
    // Subscribers learn which unit was in effect before the removal, not
    // whichever unit has moved into its place.
    const int oldIndex = u->v_CurrentDim;
    const QString oldCaption = GetSpecificString(TheUnit, oldIndex);
    // Unit 0 is never removed, but nIndex 0 still counts as at or before the current unit, so it
    // resets the choice to 0 and notifies.
    if (nIndex > 0)
        u->DeleteDimension(nIndex);
    if (!resetToInternal)
        return;
    u->v_CurrentDim = 0;
    NotifySubscribers(TheUnit, oldIndex, oldCaption, 0, GetSpecificString(TheUnit, 0));
}

double TU_Form::ConvertValue(double TheValue, U_RepUnit TheUnit, int FromDimIndex, int ToDimIndex,
                             bool bIsAbsoluteValue)
{
    const CTUnitData *u = Unit(TheUnit);
    if (!u)
        return TheValue;
    if (!u->ValidIndex(FromDimIndex))
        FromDimIndex = 0;
    if (!u->ValidIndex(ToDimIndex))
        ToDimIndex = 0;
    // Invalid indices fall back to 0. Index 0 is the internal unit, so its conversion step is
    // skipped. A conversion between two display units goes through the internal unit: for example,
    // 212 °F to kelvin-like units would pass 100 °C on the way.
    if (FromDimIndex == ToDimIndex)
        return TheValue;
    long double x = TheValue;
    if (FromDimIndex != 0)
        x = u->v_Dimensions[static_cast<size_t>(FromDimIndex)]->ConvertToDefault(x, bIsAbsoluteValue);
    if (ToDimIndex != 0)
        x = u->v_Dimensions[static_cast<size_t>(ToDimIndex)]->ConvertFromDefault(x, bIsAbsoluteValue);
    return ToDouble(x);
}

double TU_Form::RedimValue(double TheValue, U_RepUnit FromUnit, U_RepUnit ToUnit)
{
    // Powers of ten between m, cm and mm.
    auto lengthExp = [](U_RepUnit u) {
        switch (u) {
        case U_Length: return 0;
        case U_MediumLength: return 2;
        case U_ShortLength: return 3;
        default: return -1;
        }
    };
    const int from = lengthExp(FromUnit);
    const int to = lengthExp(ToUnit);
    // Only m, cm and mm convert between each other. For example, m→mm gives 10^(3−0) = 1000, so 2
    // becomes 2000, and cm→m divides by 10^2. Any other pair, apart from the kg/g pair below,
    // returns the value unchanged.
    if (from >= 0 && to >= 0 && from != to) {
        const double factor = std::pow(10.0, std::abs(to - from));
        return to > from ? TheValue * factor : TheValue / factor;
    }
    if (FromUnit == U_Mass && ToUnit == U_ShortMass)
        return TheValue * 1000.0;
    if (FromUnit == U_ShortMass && ToUnit == U_Mass)
        return TheValue / 1000.0;
    return TheValue;
}

double TU_Form::GetDimensionedValue(const QString &TheValue, U_RepUnit TheUnit, bool bIsAbsoluteValue)
{
    // The text is read in the currently chosen display unit and returned in the internal unit.
    return ConvertValue(TBaseMsg::Str2Number(TheValue), TheUnit, GetNewIndex(TheUnit), 0, bIsAbsoluteValue);
}

QString TU_Form::PutDimensionedValue(double TheValue, U_RepUnit TheUnit, int ThePrecision, bool bIsAbsoluteValue)
{
    return TBaseMsg::Number2Str(ConvertValue(TheValue, TheUnit, 0, GetNewIndex(TheUnit), bIsAbsoluteValue),
                                ThePrecision);
}

QString TU_Form::PutFmtDimensionedValue(double TheValue, U_RepUnit TheUnit, int TheWidth, bool bIsAbsoluteValue)
{
    const int current = GetNewIndex(TheUnit);
    // The number of digits comes from the chosen unit's definition, whereas PutDimensionedValue
    // uses the precision the caller passes.
    return TBaseMsg::Number2FmtStr(ConvertValue(TheValue, TheUnit, 0, current, bIsAbsoluteValue), TheWidth,
                                   GetDigits(TheUnit, current));
}

void TU_Form::AssignControl(U_RepUnit pUnit, QGroupBox *pCtl)
{
    const CTUnitData *u = Unit(pUnit);
    if (!u || !pCtl)
        return;
    pCtl->setTitle(u->v_Caption);
    QStringList captions;
    for (const auto &d : u->v_Dimensions)
        captions << d->v_Caption;
    // This fills the group with every unit caption and selects the current choice.
    // DoDimensionChange reads the selection back.
    platform::SetRadioGroupItems(pCtl, captions);
    platform::SetRadioGroupItemIndex(pCtl, u->v_CurrentDim);
}

void TU_Form::DoDimensionChange(U_RepUnit pUnit, QGroupBox *pCtl)
{
    if (pCtl)
        SetNewIndex(pUnit, platform::RadioGroupItemIndex(pCtl), true);
}

void TU_Form::RegisterDimChange(QObject *TheObject, U_DimChange TheProc, U_RepUnit TheUnit)
{
    CTDimChangeReg *reg = Register(TheUnit);
    if (!reg)
        return;
    reg->Prune();
    // An object subscribes at most once per dimension. A second registration keeps the first
    // procedure and discards the new one.
    if (reg->IndexOf(TheObject) >= 0)
        return;
    reg->v_objects.push_back(TheObject);
    reg->v_procedures.push_back(std::move(TheProc));
    // The guard watches the object, so Prune and NotifySubscribers can drop it if it is destroyed
    // without unsubscribing.
    reg->v_guards.emplace_back(TheObject);
}

void TU_Form::UnregisterDimChange(QObject *TheObject, U_DimChange TheProc, U_RepUnit TheUnit)
{
    (void)TheProc; // the object alone identifies the entry
    CTDimChangeReg *reg = Register(TheUnit);
    if (!reg)
        return;
    reg->Prune();
    const int i = reg->IndexOf(TheObject);
    if (i >= 0)
        reg->RemoveAt(i);
}

bool TU_Form::SaveSettingsToRegistry(const QString &szRegRoot)
{
    platform::Registry reg(platform::RegRoot::CurrentUser,
                           platform::RegAccess::SetValue | platform::RegAccess::CreateSubKey);
    if (!reg.openKey(szRegRoot, true)) {
        qCDebug(lcAir).noquote() << "Unit choices not stored: cannot open" << szRegRoot;
        return false;
    }
    for (int n = 1; n < U_RepUnitCount; ++n) {
        // Stops at the first dimension with no table, so nothing is written before InitializeUnits
        // or after CleanupUnits. That case counts as success. U_None (n = 0) is never stored.
        if (!Unit(static_cast<U_RepUnit>(n)))
            return true; // no table to save
        if (!reg.writeInteger(QStringLiteral("Units%1").arg(n), GetNewIndex(static_cast<U_RepUnit>(n)))) {
            qCDebug(lcAir).noquote() << "Unit choices not stored: Units" << n << "refused under" << szRegRoot;
            return false;
        }
    }
    return true;
}

void TU_Form::LoadSettingsFromRegistry(const QString &szRegRoot)
{
    platform::Registry reg(platform::RegRoot::CurrentUser,
                           platform::RegAccess::QueryValue | platform::RegAccess::CreateSubKey);
    if (!reg.openKey(szRegRoot, true))
        return;
    for (int n = 1; n < U_RepUnitCount; ++n) {
        CTUnitData *u = Unit(static_cast<U_RepUnit>(n));
        // A missing value reads as 0. A stored index that does not exist in the current table is
        // ignored, which keeps the current choice. Subscribers are not notified.
        const int v = reg.readInteger(QStringLiteral("Units%1").arg(n), 0);
        if (u && u->ValidIndex(v))
            u->v_CurrentDim = v;
    }
}
