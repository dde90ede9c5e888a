#include "platform/Log.h"

// Failures are logged at debug level; from info up the category is on, so
// by default nothing is printed.
Q_LOGGING_CATEGORY(lcPlatform, "nimbrel.platform", QtInfoMsg)
