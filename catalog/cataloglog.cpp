/*
 * Defines the logging category under which catalog and installed-game messages are written.
 */
#include "catalog/cataloglog.h"

Q_LOGGING_CATEGORY(lcCatalog, "tavrinhub.catalog")
