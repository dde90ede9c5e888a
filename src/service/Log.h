#pragma once
// Failures the service layer catches and turns into a result leave a line in
// "nimbrel.service", silent until switched on (see dialogs/Log.h).
#include "dialogs/Log.h"

Q_DECLARE_LOGGING_CATEGORY(lcService)
