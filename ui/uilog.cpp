/*
 * Defines the ui code's logging category lcUi, named "tavrinhub.ui".
 */
#include "ui/uilog.h"

Q_LOGGING_CATEGORY(lcUi, "tavrinhub.ui")
