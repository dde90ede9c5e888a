#pragma once
// Failures of the unit table leave a line in "nimbrel.air", silent until
// switched on (see dialogs/Log.h). The moist-air calculator logs nothing:
// it clamps, it does not fail.
#include "dialogs/Log.h"

Q_DECLARE_LOGGING_CATEGORY(lcAir)
