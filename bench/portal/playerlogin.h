#pragma once

// The login request the client sends for the demo portal's "player", as the
// portal benchmarks send it.

#include "files/gbk.h"
#include "protocol/loginrequest.h"
#include "store/md5.h"

#include <QByteArray>

namespace BenchKit {

inline QByteArray playerLoginRequest()
{
    class NoAdapter : public AdapterAddressSource
    {
    public:
        std::optional<Address> firstAdapterAddress() const override { return std::nullopt; }
    };
    char userName[20] {};
    char digestText[33] {};
    Gbk::setField(userName, sizeof userName, "player");
    uint8_t digest[Md5Size];
    md5Digest(digest, "tavrin123", 9);
    hexUpper(digestText, digest, Md5Size);
    const LoginRequest built = buildLoginRequest(NoAdapter(), false, true, userName, digestText);
    return QByteArray(reinterpret_cast<const char *>(&built), LoginRequestSize);
}

} // namespace BenchKit
