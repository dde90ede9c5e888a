#include "report/Log.h"

// Logged at debug level: silent by default, like lcDialogs.
Q_LOGGING_CATEGORY(lcReport, "nimbrel.report", QtInfoMsg)
