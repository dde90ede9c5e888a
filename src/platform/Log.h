#pragma once
// Failures of the platform layer (the settings store refusing a change, a
// lock not granted) leave a line in "nimbrel.platform". Like every
// "nimbrel.*" category it is silent until switched on, e.g.
// QT_LOGGING_RULES="nimbrel.*.debug=true".
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
