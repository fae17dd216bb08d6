#pragma once

#include "session/portalconfig.h"

#include <QStringList>

// "portal.ini", section [portal]: a portable client's in its program folder;
// an installed one's in $XDG_CONFIG_HOME/tavrinhub/, then the installation's
// for the keys the player's file leaves out.
namespace PortalConfigFile {

// Missing keys keep their defaults; a missing file gives the defaults.
PortalConfig load(const QString &iniPath);
// Each key from the first file that has it.
PortalConfig load(const QStringList &iniPaths);

} // namespace PortalConfigFile
