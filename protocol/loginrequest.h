#pragma once

#include "protocol/frames.h"

#include <QString>

class AdapterAddressSource;

// 12 upper-case hex digits of the first adapter's address, or empty text
// when there is none.
QString adapterAddressText(const AdapterAddressSource &adapter);

// The request sent once per connection. userName and passwordDigest are
// NUL-terminated within their 20 and 33 bytes and are only read when
// hasCredentials is set.
LoginRequest buildLoginRequest(const AdapterAddressSource &adapter, bool loggedIn, bool hasCredentials,
                               const char (&userName)[20], const char (&passwordDigest)[33]);
