#pragma once
// The fonts tests draw and measure text with. Chart pictures are compared
// pixel by pixel and report tables by their text widths, so they must not
// follow whatever fontconfig finds on the machine: a second Liberation Sans
// (fonts-liberation2, which a LibreOffice install brings) would win over the
// one the reference pictures were drawn with.
//
// PinFonts writes a fontconfig configuration that knows only the font files
// listed here, picked by file name from the packages in
// scripts/packages.txt, with the family aliases and rendering settings the
// tests rely on, and points FONTCONFIG_FILE at it. Call it before the
// QApplication exists; child processes inherit the variable.

#include <QString>
#include <QStringList>

// The font files in use: Liberation Sans, Serif and Mono (fonts-liberation),
// the metric twins of Arial, Times New Roman and Courier New; and DejaVu Sans,
// Serif and Sans Mono (fonts-dejavu-core), which stand for every other family
// and for the generic ones.
const QStringList &PinnedFontFiles();

// The configuration for the pinned files, with its font cache in cacheDir.
QByteArray PinnedFontsConfiguration(const QString &cacheDir);

// Writes the configuration into folder (made if needed, cache included)
// and sets FONTCONFIG_FILE. Returns an empty string, or what went wrong (a
// pinned file missing, the folder not writable); the environment is then
// left as it was.
QString PinFonts(const QString &folder);
