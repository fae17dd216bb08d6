#pragma once

// The file handles of the portal process and how its ports share them, so
// that one port full of connections leaves the others theirs.

struct HandleShares
{
    int session = 1;  // connections of the session port
    int web = 1;      // connections of the web site, each perhaps with a file it serves
    int admin = 1;    // connections of the admin port
};

// Splits what is left of limit once inUse handles are open between the
// ports, keeping some back for the files the portal opens itself.
HandleShares shareHandles(int limit, int inUse);

// The soft limit on open handles, raised towards the hard limit but not past
// most (a larger table only invites more connections than memory holds).
// Returns the limit in force.
int raiseHandleLimit(int most);
// The soft limit on open handles now.
int handleLimit();
// Handles open in this process now.
int openHandleCount();
