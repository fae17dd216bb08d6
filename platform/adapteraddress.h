#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The network adapter whose hardware address goes into every login request.
class AdapterAddressSource
{
public:
    using Address = std::array<uint8_t, 6>;
    virtual ~AdapterAddressSource() = default;
    // The first adapter that can be asked, or nothing.
    virtual std::optional<Address> firstAdapterAddress() const = 0;
};

// The system's interfaces in its own order: the first one that is up,
// running and not loopback, with a 6-byte hardware address. Asked afresh on
// every call, since adapters come and go while the client runs.
class SystemAdapterAddress : public AdapterAddressSource
{
public:
    std::optional<Address> firstAdapterAddress() const override;
};
