// The tests draw and measure text with the pinned font files only, whatever
// fonts the machine has installed, and so do the programs they start.

#include "common/PinnedFonts.h"
#include "platform/QtCanvas.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QProcess>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace platform;

namespace {

const QString kLiberation = QStringLiteral("/usr/share/fonts/truetype/liberation/");
const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");

// The font header (revision, dates, checksum) tells two releases of a face
// apart, and the faces of one family.
QByteArray HeaderOfFile(const QString &file)
{
    return QRawFont(file, 13).fontTable("head");
}

QByteArray HeaderDrawnFor(const QFont &font)
{
    return QRawFont::fromFont(font).fontTable("head");
}

TEST(PinnedFontsTest, TheFilesComeFromThePinnedPackagesFolders)
{
    for (const QString &file : PinnedFontFiles()) {
        EXPECT_TRUE(file.startsWith(kLiberation) || file.startsWith(kDejaVu)) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    }
}

TEST(PinnedFontsTest, TheConfigurationAcceptsOnlyThePinnedFiles)
{
    const QByteArray xml = PinnedFontsConfiguration(QStringLiteral("/cache/a&b"));
    EXPECT_TRUE(xml.contains("<cachedir>/cache/a&amp;b</cachedir>"));
    EXPECT_TRUE(xml.contains("<rejectfont><glob>*</glob></rejectfont>"));
    EXPECT_EQ(xml.count("<glob>"), PinnedFontFiles().size() + 1);
    for (const QString &file : PinnedFontFiles())
        EXPECT_TRUE(xml.contains("<glob>" + file.toUtf8() + "</glob>")) << file.toStdString();
    EXPECT_EQ(xml.count("<dir>"), 2);
}

TEST(PinnedFontsTest, OnlyThePinnedFamiliesAreKnown)
{
    // Qt adds its generic names, which stand for the families below.
    QStringList families = QFontDatabase::families();
    families.removeIf([](const QString &f) {
        return f == QLatin1String("Sans Serif") || f == QLatin1String("Serif") || f == QLatin1String("Monospace");
    });
    families.sort();
    EXPECT_EQ(families.join(QLatin1String(", ")).toStdString(),
              "DejaVu Sans, DejaVu Sans Mono, DejaVu Serif, Liberation Mono, Liberation Sans, Liberation Serif");
}

TEST(PinnedFontsTest, ArialIsDrawnFromThePinnedLiberationSans)
{
    struct Face
    {
        TFontStyles style;
        const char *file;
    };
    const Face faces[] = {{0, "LiberationSans-Regular.ttf"},
                          {fsBold, "LiberationSans-Bold.ttf"},
                          {fsItalic, "LiberationSans-Italic.ttf"},
                          {fsBold | fsItalic, "LiberationSans-BoldItalic.ttf"}};
    for (const Face &face : faces) {
        TFont font; // "Arial", as the charts and the report ask for it
        font.SetStyle(face.style);
        const QByteArray header = HeaderDrawnFor(ToQFont(font));
        ASSERT_FALSE(header.isEmpty()) << face.file;
        EXPECT_EQ(header, HeaderOfFile(kLiberation + QLatin1String(face.file))) << face.file;
    }
}

TEST(PinnedFontsTest, OtherFamiliesAreDrawnFromThePinnedDejaVuSans)
{
    const QByteArray dejaVuSans = HeaderOfFile(kDejaVu + QStringLiteral("DejaVuSans.ttf"));
    ASSERT_FALSE(dejaVuSans.isEmpty());
    EXPECT_EQ(HeaderDrawnFor(QApplication::font()), dejaVuSans);
    for (const char *family : {"Tahoma", "Verdana", "MS Sans Serif", "Segoe UI"})
        EXPECT_EQ(HeaderDrawnFor(QFont(QLatin1String(family))), dejaVuSans) << family;
}

TEST(PinnedFontsTest, AProgramStartedByATestDrawsWithThePinnedFiles)
{
    // This test program again, inheriting the environment as every program a
    // test starts does; the filter keeps it from starting another one.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PinnedFontsTest.OnlyThePinnedFamiliesAreKnown:"
                                "PinnedFontsTest.ArialIsDrawnFromThePinnedLiberationSans")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.constData();
}

} // namespace
