/*
 * Defines the logging category that store code logs under, named tavrinhub.store.
 */
#include "store/storelog.h"

Q_LOGGING_CATEGORY(lcStore, "tavrinhub.store")
