#pragma once

#include "protocol/loginrequest.h"

// The system's interfaces in its own order: the first one that is up,
// running and not loopback, with a 6-byte hardware address. Asked afresh on
// every call, since adapters come and go while the client runs.
class SystemAdapterAddress : public AdapterAddressSource
{
public:
    std::optional<Address> firstAdapterAddress() const override;
};
