/*
 * Defines the logging category that the session code writes its messages under.
 */
#include "session/sessionlog.h"

Q_LOGGING_CATEGORY(lcSession, "tavrinhub.session")
