#pragma once
// Failures the report layer catches and turns into a result leave a line in
// "nimbrel.report", silent until switched on (see dialogs/Log.h).
#include "dialogs/Log.h"

Q_DECLARE_LOGGING_CATEGORY(lcReport)
