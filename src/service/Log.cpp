#include "service/Log.h"

// Logged at debug level: silent by default, like lcDialogs.
Q_LOGGING_CATEGORY(lcService, "nimbrel.service", QtInfoMsg)
