/*
 * Defines lcPlatform as "tavrinhub.platform", the name Qt's logging filter rules use.
 */
#include "platform/platformlog.h"

Q_LOGGING_CATEGORY(lcPlatform, "tavrinhub.platform")
