#pragma once

#include "protocol/frames.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The network adapter whose hardware address goes into every login request
// (the system's is in desktop/).
class AdapterAddressSource
{
public:
    using Address = std::array<uint8_t, 6>;
    virtual ~AdapterAddressSource() = default;
    // The first adapter that can be asked, or nothing.
    virtual std::optional<Address> firstAdapterAddress() const = 0;
};


// 12 upper-case hex digits of the first adapter's address, or empty text
// when there is none.
QString adapterAddressText(const AdapterAddressSource &adapter);

// The request sent once per connection. userName and passwordDigest are
// NUL-terminated within their 20 and 33 bytes and are only read when
// hasCredentials is set.
LoginRequest buildLoginRequest(const AdapterAddressSource &adapter, bool loggedIn, bool hasCredentials,
                               const char (&userName)[20], const char (&passwordDigest)[33]);
