/*
 * Defines the logging category the portal logs under, named tavrin.portal.
 */
#include "portal/portallog.h"

Q_LOGGING_CATEGORY(lcPortal, "tavrin.portal")
