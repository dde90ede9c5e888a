#pragma once
// The page decorations of the report.

class CTDecorationDefinition;

class TDlgPrintParams
{
public:
    // The report's header and footer: the "QELTLogo" picture in the header,
    // the disclaimer (message 1) as footer line, separator lines and a
    // frame. Made on first use and shared by every report of the run; it
    // is freed when the application object goes.
    static CTDecorationDefinition *GetPageDecorations();
};
