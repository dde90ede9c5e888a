#include "common/PinnedFonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray Escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// The rules of the machine's configuration the tests depend on, and no
// more: the old spellings of the generic names, sans-serif for families
// with no generic name, the metric twins of the Windows core fonts, DejaVu
// for the generic names, and the rendering settings of Debian's defaults
// (grey antialiasing, slight hinting). Qt reads no other rendering setting.
constexpr char kRules[] = R"(
  <match target="pattern">
    <test qual="any" name="family"><string>sans serif</string></test>
    <edit name="family" mode="assign" binding="same"><string>sans-serif</string></edit>
  </match>
  <match target="pattern">
    <test qual="any" name="family"><string>sans</string></test>
    <edit name="family" mode="assign" binding="same"><string>sans-serif</string></edit>
  </match>
  <match target="pattern">
    <test qual="any" name="family"><string>mono</string></test>
    <edit name="family" mode="assign" binding="same"><string>monospace</string></edit>
  </match>
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>monospace</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias binding="same"><family>Arial</family><accept><family>Liberation Sans</family></accept></alias>
  <alias binding="same"><family>Times New Roman</family><accept><family>Liberation Serif</family></accept></alias>
  <alias binding="same"><family>Courier New</family><accept><family>Liberation Mono</family></accept></alias>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <match target="pattern">
    <edit name="antialias" mode="append"><bool>true</bool></edit>
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
    <edit name="lcdfilter" mode="append"><const>lcddefault</const></edit>
  </match>
)";

} // namespace

const QStringList &PinnedFontFiles()
{
    static const QStringList files = [] {
        QStringList list;
        const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation/Liberation%1-%2.ttf");
        for (const char *family : {"Sans", "Serif", "Mono"})
            for (const char *style : {"Regular", "Bold", "Italic", "BoldItalic"})
                list << liberation.arg(QLatin1String(family), QLatin1String(style));
        const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVu%1.ttf");
        for (const char *face : {"Sans", "Sans-Bold", "Serif", "Serif-Bold", "SansMono", "SansMono-Bold"})
            list << dejavu.arg(QLatin1String(face));
        return list;
    }();
    return files;
}

QByteArray PinnedFontsConfiguration(const QString &cacheDir)
{
    // Only the folders of the pinned files are scanned, and in them only
    // the pinned files: a file is refused unless it is accepted by name.
    QStringList dirs;
    for (const QString &file : PinnedFontFiles()) {
        const QString dir = QFileInfo(file).path();
        if (!dirs.contains(dir))
            dirs << dir;
    }
    QByteArray xml = "<?xml version=\"1.0\"?>\n"
                     "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                     "<fontconfig>\n";
    for (const QString &dir : dirs)
        xml += "  <dir>" + Escaped(dir) + "</dir>\n";
    xml += "  <cachedir>" + Escaped(cacheDir) + "</cachedir>\n";
    xml += "  <selectfont>\n    <rejectfont><glob>*</glob></rejectfont>\n    <acceptfont>\n";
    for (const QString &file : PinnedFontFiles())
        xml += "      <glob>" + Escaped(file) + "</glob>\n";
    xml += "    </acceptfont>\n  </selectfont>";
    xml += kRules;
    xml += "</fontconfig>\n";
    return xml;
}

QString PinFonts(const QString &folder)
{
    for (const QString &file : PinnedFontFiles()) {
        if (!QFileInfo(file).isFile())
            return QStringLiteral("the font file %1 is missing: install the packages of scripts/packages.txt")
                .arg(file);
    }
    const QString cacheDir = folder + QStringLiteral("/cache");
    const QString name = folder + QStringLiteral("/fonts.conf");
    QFile conf(name);
    const QByteArray xml = PinnedFontsConfiguration(cacheDir);
    // Readable whatever the umask: a test may start a copy of itself as
    // another user, which inherits the configuration.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto enterable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    if (!QDir().mkpath(cacheDir) || !QFile::setPermissions(folder, enterable) ||
        !conf.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !conf.setPermissions(readable) ||
        conf.write(xml) != xml.size() || !conf.flush())
        return QStringLiteral("cannot write %1").arg(name);
    qputenv("FONTCONFIG_FILE", QFile::encodeName(name));
    return {};
}
