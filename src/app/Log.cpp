#include "app/Log.h"

// Logged at debug level: silent by default, like lcDialogs.
Q_LOGGING_CATEGORY(lcApp, "nimbrel.app", QtInfoMsg)
