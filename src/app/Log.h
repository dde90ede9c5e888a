#pragma once
// Failures the app layer catches and turns into a result leave a line in
// "nimbrel.app", silent until switched on (see dialogs/Log.h).
#include "dialogs/Log.h"

Q_DECLARE_LOGGING_CATEGORY(lcApp)
