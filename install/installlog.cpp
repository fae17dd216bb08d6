/*
 * Defines lcInstall, the logging category the install code writes under.
 */
#include "install/installlog.h"

Q_LOGGING_CATEGORY(lcInstall, "tavrinhub.install")
