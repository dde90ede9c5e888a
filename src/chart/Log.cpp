#include "chart/Log.h"

// Logged at debug level: silent by default, like lcDialogs.
Q_LOGGING_CATEGORY(lcChart, "nimbrel.chart", QtInfoMsg)
