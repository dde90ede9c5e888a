#pragma once
// Failures of the charts leave a line in "nimbrel.chart", silent until
// switched on (see dialogs/Log.h).
#include "dialogs/Log.h"

Q_DECLARE_LOGGING_CATEGORY(lcChart)
