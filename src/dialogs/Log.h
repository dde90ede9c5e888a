#pragma once
// Failures the dialog layer catches and turns into a result leave a line in
// "nimbrel.dialogs". Like every "nimbrel.*" category it is silent until
// switched on, e.g. QT_LOGGING_RULES="nimbrel.*.debug=true".
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDialogs)

// The exception being handled, for such a line: what() of a standard
// exception, otherwise that its type is unknown.
QString CurrentExceptionText();
