#include "air/Log.h"

// Logged at debug level: silent by default, like lcDialogs.
Q_LOGGING_CATEGORY(lcAir, "nimbrel.air", QtInfoMsg)
