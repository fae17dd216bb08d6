#pragma once

#include <QLoggingCategory>

// Everything the portal logs: connections, logins, refusals, pushes.
Q_DECLARE_LOGGING_CATEGORY(lcPortal)
