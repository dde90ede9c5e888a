/*
 * Checks CTDecorationDefinition, which describes page headers and footers: the defaults of its
 * switches, setters that return the old value, its text lines, and the top and bottom zone lists,
 * each limited to three zones. Further tests check who frees a preloaded picture, that a text zone
 * keeps its own copy of its lines, and how many empty lines a page-number zone gets. The last test
 * asks TDlgPrintParams for the shared definition and compares its settings with message 1 and its
 * logo with the embedded image. A global test environment registers the Qt resources before any
 * test runs, because that shared definition is built only once.
 */
#include "report/FmtPrint.h"
#include "report/PageDecorations.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "platform/QtCanvas.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>

using namespace platform;

// The resources sit in a static library member that nothing in this
// program refers to; register them before any test of this program runs,
// since the report's definition is made once, by whichever test asks first.
// (Q_INIT_RESOURCE must be used outside any namespace.)
static void InitNimbrelResources()
{
    Q_INIT_RESOURCE(nimbrel);
}

namespace {

// Googletest runs SetUp of each registered environment once, before the first test. The resource
// is therefore in place whichever test first builds the shared definition.
class ResourceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitNimbrelResources(); }
};
// The environment is registered during static initialization, before any test starts, and
// googletest takes ownership of it. The pointer is kept only so that the call has an initializer
// to run in.
const auto *const resourceEnvironment = ::testing::AddGlobalTestEnvironment(new ResourceEnvironment);

// A graphic of fixed size 8 by 4 that draws nothing and sets the caller's flag when it is deleted,
// so a test can tell whether the definition freed it. The flag must outlive the graphic.
class TrackedGraphic : public TGraphic
{
public:
    explicit TrackedGraphic(bool *pDestroyed) : m_destroyed(pDestroyed) {}
    ~TrackedGraphic() override { *m_destroyed = true; }
    int Width() const override { return 8; }
    int Height() const override { return 4; }
    void Draw(TCanvas &, const TRect &) const override {}

private:
    bool *m_destroyed;
};

// Appends each literal, read as UTF-8, as one line of the list.
void Fill(TStringList &s, std::initializer_list<const char *> lines)
{
    for (const char *l : lines)
        s.Add(QString::fromUtf8(l));
}

} // namespace

TEST(PageDecorations, NewDefinitionHasItsDocumentedDefaults)
{
    CTDecorationDefinition d;
    EXPECT_FALSE(d.GetHasTopSepLine());
    EXPECT_FALSE(d.GetHasBotSepLine());
    EXPECT_TRUE(d.GetHasDate());
    EXPECT_FALSE(d.GetHasTime());
    EXPECT_FALSE(d.GetHasFrame());
    EXPECT_TRUE(d.GetMustPrintDecorations());
    EXPECT_TRUE(d.GetMustPrintHeaderLine());
    EXPECT_FALSE(d.GetMustPrintFooterLine());
    EXPECT_EQ(d.GetHeaderLine(), QString());
    EXPECT_EQ(d.GetFooterLine(), QString());
    // Both lists start empty. DecorationListFor(true) gives the top list and
    // DecorationListFor(false) the bottom list, as pointers to the members themselves and not to
    // copies.
    EXPECT_EQ(d.DecorationListFor(true)->Count(), 0);
    EXPECT_EQ(d.DecorationListFor(false)->Count(), 0);
    EXPECT_EQ(d.DecorationListFor(true), &d.v_topZones);
    EXPECT_EQ(d.DecorationListFor(false), &d.v_botZones);
}

TEST(PageDecorations, SwitchSettersReturnThePreviousValue)
{
    using Setter = bool (CTDecorationDefinition::*)(bool);
    using Getter = bool (CTDecorationDefinition::*)() const;
    // One switch: its setter, its getter and its default. Each entry is tried on a fresh
    // definition, so no switch sees another's changes.
    struct Switch
    {
        const char *name;
        Setter set;
        Getter get;
        bool initial;
    };
    const Switch switches[] = {
        {"top separator", &CTDecorationDefinition::SetHasTopSepLine, &CTDecorationDefinition::GetHasTopSepLine, false},
        {"bottom separator", &CTDecorationDefinition::SetHasBotSepLine, &CTDecorationDefinition::GetHasBotSepLine,
         false},
        {"date", &CTDecorationDefinition::SetHasDate, &CTDecorationDefinition::GetHasDate, true},
        {"time", &CTDecorationDefinition::SetHasTime, &CTDecorationDefinition::GetHasTime, false},
        {"frame", &CTDecorationDefinition::SetHasFrame, &CTDecorationDefinition::GetHasFrame, false},
        {"decorations", &CTDecorationDefinition::SetMustPrintDecorations,
         &CTDecorationDefinition::GetMustPrintDecorations, true},
        {"header line", &CTDecorationDefinition::SetMustPrintHeaderLine,
         &CTDecorationDefinition::GetMustPrintHeaderLine, true},
        {"footer line", &CTDecorationDefinition::SetMustPrintFooterLine,
         &CTDecorationDefinition::GetMustPrintFooterLine, false},
    };
    for (const Switch &s : switches) {
        SCOPED_TRACE(s.name);
        CTDecorationDefinition d;
        // Traced for "date", whose default is true: setting false returns true and the getter
        // gives false. Setting false again returns false, the value it already had. Setting true
        // returns false, and the getter gives true again.
        EXPECT_EQ((d.*s.set)(!s.initial), s.initial);
        EXPECT_EQ((d.*s.get)(), !s.initial);
        EXPECT_EQ((d.*s.set)(!s.initial), !s.initial);
        EXPECT_EQ((d.*s.set)(s.initial), !s.initial);
        EXPECT_EQ((d.*s.get)(), s.initial);
    }
}

TEST(PageDecorations, TextLines)
{
    CTDecorationDefinition d;
    d.SetHeaderLine(QStringLiteral("Head"));
    d.SetFooterLine(QStringLiteral("Foot \u20AC"));
    EXPECT_EQ(d.GetHeaderLine(), QStringLiteral("Head"));
    EXPECT_EQ(d.GetFooterLine(), QStringLiteral("Foot \u20AC"));
}

TEST(PageDecorations, EachListTakesAtMostThreeZones)
{
    CTDecorationDefinition d;
    TStringList lines;
    Fill(lines, {"x"});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(d.AddTextZone(true, 0.0, &lines, taLeftJustify));
    // The third zone's pointer is kept to check that a refused add neither grows the list nor
    // replaces its last zone.
    const OwningObjectList *top = d.DecorationListFor(true);
    TObject *third = top->Get(2);
    // Adds are refused for every kind of zone once the list is full: text, picture file and page
    // number.
    EXPECT_FALSE(d.AddTextZone(true, 0.0, &lines, taCenter));
    EXPECT_FALSE(d.AddBitmapZone(true, 0.0, 1.0, 1.0, QStringLiteral("a.bmp")));
    EXPECT_FALSE(d.AddPageNrZone(true, 0.0, 2, 0));
    EXPECT_EQ(top->Count(), 3);
    EXPECT_EQ(top->Get(2), third);

    // The footer is a list of its own.
    EXPECT_TRUE(d.AddPageNrZone(false, 0.0, 2, 0));
    // The bottom list counts on its own: three adds succeed here although the top list is full,
    // and the fourth is refused.
    EXPECT_TRUE(d.AddBitmapZone(false, 0.0, 1.0, 1.0, QStringLiteral("a.bmp")));
    EXPECT_TRUE(d.AddTextZone(false, 0.0, &lines, taRightJustify));
    EXPECT_FALSE(d.AddTextZone(false, 0.0, &lines, taRightJustify));
    EXPECT_EQ(d.DecorationListFor(false)->Count(), 3);
}

TEST(PageDecorations, RefusedPictureStaysWithTheCaller)
{
    CTDecorationDefinition d;
    // Fills the bottom list so that the next add is refused.
    for (int i = 0; i < 3; ++i)
        d.AddPageNrZone(false, 0.0, 2, 0);
    bool destroyed = false;
    auto picture = std::make_unique<TrackedGraphic>(&destroyed);
    // Although the last argument hands the picture over, a refused add does not take it. The
    // picture survives, and the unique_ptr frees it at the end of the test.
    EXPECT_FALSE(d.AddPreloadedBitmapZone(false, 0.0, 1.0, 1.0, picture.get(), true));
    EXPECT_FALSE(destroyed);
}

TEST(PageDecorations, TextZoneKeepsItsOwnCopyOfTheLines)
{
    CTDecorationDefinition d;
    TStringList lines;
    Fill(lines, {"first", "second"});
    // The lines are copied when the zone is added. The changes and the extra line made to the list
    // afterwards do not reach the zone.
    d.AddTextZone(true, 1.5, &lines, taCenter);
    lines.SetStrings(0, QStringLiteral("changed"));
    lines.Add(QStringLiteral("third"));

    auto *zone = dynamic_cast<CTTextDecoration *>(d.DecorationListFor(true)->Get(0));
    ASSERT_NE(zone, nullptr);
    // A text zone is not a page-number zone, although the page-number test below shows that a
    // page-number zone is a text zone.
    EXPECT_EQ(dynamic_cast<CTPageNrDecoration *>(zone), nullptr);
    EXPECT_EQ(zone->v_strs.ToStringList(), (QStringList{"first", "second"}));
    EXPECT_EQ(zone->v_alignment, taCenter);
    EXPECT_EQ(zone->v_topOffset, 1.5);
    // Fields for renderers that lay zones out themselves.
    EXPECT_EQ(zone->v_pixX, 0);
    // The pixel fields stay zero and v_canRender stays false until a renderer sets them.
    EXPECT_EQ(zone->v_pixY, 0);
    EXPECT_EQ(zone->v_pixWidth, 0);
    EXPECT_EQ(zone->v_pixHeight, 0);
    EXPECT_FALSE(zone->v_canRender);

    // No list at all gives a zone without lines.
    d.AddTextZone(true, 0.0, nullptr, taLeftJustify);
    // Passing nullptr as the list gives a zone with zero lines, not a failure.
    auto *bare = dynamic_cast<CTTextDecoration *>(d.DecorationListFor(true)->Get(1));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->v_strs.Count(), 0);
}

TEST(PageDecorations, PageNumberZoneIsRightAlignedEmptyLines)
{
    struct Case
    {
        int emptyLines;
        int lines;
    };
    // Each case pairs the empty-line count passed in with the number of lines expected. The zone
    // holds count + 1 empty strings and a negative count is taken as zero, so 0 gives 1, 2 gives 3
    // and -4 gives 1.
    for (const Case k : {Case{0, 1}, Case{2, 3}, Case{-4, 1}}) {
        CTDecorationDefinition d;
        ASSERT_TRUE(d.AddPageNrZone(false, 0.0, 2, k.emptyLines));
        auto *zone = dynamic_cast<CTPageNrDecoration *>(d.DecorationListFor(false)->Get(0));
        ASSERT_NE(zone, nullptr);
        EXPECT_NE(dynamic_cast<CTTextDecoration *>(zone), nullptr);
        EXPECT_EQ(zone->v_capMsgNr, 2);
        // Page-number zones are right-aligned whatever side they are added to, and the caption
        // message number is kept as given.
        EXPECT_EQ(zone->v_alignment, taRightJustify);
        EXPECT_EQ(zone->v_strs.ToStringList(), QStringList(k.lines, QString())) << k.emptyLines;
    }
}

TEST(PageDecorations, PictureZonesCarryTheirSizeFileAndPicture)
{
    // Declared before the definition: its destructor deletes the picture,
    // which writes here.
    bool destroyed = false;
    CTDecorationDefinition d;
    d.AddBitmapZone(true, 0.25, 50.0, 20.0, QStringLiteral("/tmp/logo.bmp"));
    auto *picture = new TrackedGraphic(&destroyed);
    d.AddPreloadedBitmapZone(true, 0.5, 30.0, 10.0, picture, true);

    auto *file = dynamic_cast<CTGraphicDecoration *>(d.DecorationListFor(true)->Get(0));
    ASSERT_NE(file, nullptr);
    // A zone made from a file name is a plain CTGraphicDecoration. It keeps the name, the sizes
    // and the offset, but no picture.
    EXPECT_EQ(dynamic_cast<CTPreloadedGraphicDecoration *>(file), nullptr);
    EXPECT_EQ(file->v_fileName, QStringLiteral("/tmp/logo.bmp"));
    EXPECT_EQ(file->v_width, 50.0);
    EXPECT_EQ(file->v_height, 20.0);
    EXPECT_EQ(file->v_topOffset, 0.25);

    auto *mem = dynamic_cast<CTPreloadedGraphicDecoration *>(d.DecorationListFor(true)->Get(1));
    ASSERT_NE(mem, nullptr);
    // A preloaded zone has an empty file name and keeps the exact picture pointer together with
    // its ownership flag.
    EXPECT_EQ(mem->v_fileName, QString());
    EXPECT_EQ(mem->GetGraphic(), picture);
    EXPECT_TRUE(mem->v_ownsGraphic);
    EXPECT_EQ(mem->v_width, 30.0);
    EXPECT_EQ(mem->v_height, 10.0);
    EXPECT_EQ(mem->v_topOffset, 0.5);
    // The definition keeps the picture alive while it lives. Its destructor deletes the picture
    // after this line and writes to `destroyed`.
    EXPECT_FALSE(destroyed);
}

TEST(PageDecorations, DestroyingFreesOwnedPicturesOnly)
{
    bool owned = false, borrowedGone = false;
    // `borrowed` is declared outside the block so that it outlives the definition. Being a stack
    // object, it must never be deleted by the definition.
    TrackedGraphic borrowed(&borrowedGone);
    {
        CTDecorationDefinition d;
        d.AddPreloadedBitmapZone(true, 0.0, 1.0, 1.0, new TrackedGraphic(&owned), true);
        d.AddPreloadedBitmapZone(false, 0.0, 1.0, 1.0, &borrowed, false);
    }
    // After the block, the owned picture has been deleted and the borrowed one has not.
    EXPECT_TRUE(owned);
    EXPECT_FALSE(borrowedGone);
}

TEST(ReportDecorations, OneSharedDefinitionWithLogoAndDisclaimer)
{
    // The disclaimer is message 1 of the program's own texts.
    std::unique_ptr<TDlgForm> form;
    // A form is created only when the global DlgForm is null, and it is freed at the end of the
    // test; an existing form is left untouched.
    if (!DlgForm)
        form = std::make_unique<TDlgForm>();
    const QString disclaimer = TBaseMsg::GetUnicodeString(1, nullptr);
    ASSERT_FALSE(disclaimer.isEmpty());

    CTDecorationDefinition *def = TDlgPrintParams::GetPageDecorations();
    ASSERT_NE(def, nullptr);
    // A second call returns the same object, so the settings checked here are the ones every
    // report shares.
    EXPECT_EQ(TDlgPrintParams::GetPageDecorations(), def);

    EXPECT_TRUE(def->GetHasTopSepLine());
    EXPECT_TRUE(def->GetHasBotSepLine());
    EXPECT_TRUE(def->GetHasFrame());
    EXPECT_TRUE(def->GetMustPrintFooterLine());
    EXPECT_EQ(def->GetFooterLine(), disclaimer);
    EXPECT_TRUE(def->GetHasDate());
    EXPECT_FALSE(def->GetHasTime());
    EXPECT_TRUE(def->GetMustPrintDecorations());
    EXPECT_TRUE(def->GetMustPrintHeaderLine());
    EXPECT_EQ(def->GetHeaderLine(), QString());

    // The top list holds exactly one zone, the logo, and the bottom list holds none.
    ASSERT_EQ(def->DecorationListFor(true)->Count(), 1);
    EXPECT_EQ(def->DecorationListFor(false)->Count(), 0);
    auto *logo = dynamic_cast<CTPreloadedGraphicDecoration *>(def->DecorationListFor(true)->Get(0));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->v_topOffset, 0.0);
    EXPECT_EQ(logo->v_width, 50.0);
    EXPECT_EQ(logo->v_height, 20.0);
    EXPECT_NE(logo->GetGraphic(), nullptr);
    EXPECT_TRUE(logo->v_ownsGraphic);

    // The picture is the embedded logo, pixel for pixel.
    const QImage source(QStringLiteral(":/QELTLogo"));
    // An empty image here would mean the resource was never registered.
    ASSERT_FALSE(source.isNull());
    auto *bitmap = dynamic_cast<TBitmap *>(logo->GetGraphic());
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Width(), source.width());
    ASSERT_EQ(bitmap->Height(), source.height());
    // Compares one corner, the centre and the opposite corner. Masking with 0xFFFFFF keeps only
    // red, green and blue, so differences in alpha are ignored.
    for (QPoint p : {QPoint(0, 0), QPoint(source.width() / 2, source.height() / 2),
                     QPoint(source.width() - 1, source.height() - 1)})
        EXPECT_EQ(bitmap->Image().pixel(p) & 0xFFFFFF, source.pixel(p) & 0xFFFFFF);
}
