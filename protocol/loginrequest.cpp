/*
 * Fills the fixed-size login request sent at the start of each connection. adapterAddressText
 * turns the first adapter's six bytes into hex text. buildLoginRequest zeroes the whole record,
 * sets its flag bytes, then copies in that text and, when credentials are given, the name and
 * digest fields.
 */
#include "protocol/loginrequest.h"

#include "files/gbk.h"

#include <cstring>

namespace {

// Copies a NUL-terminated field; a source without a NUL inside its width is
// cut so the copy always ends in one.
template <std::size_t N>
void copyField(char (&to)[N], const char (&from)[N])
{
    Gbk::setField(to, N, Gbk::fieldBytes(from, N - 1));
}

} // namespace

QString adapterAddressText(const AdapterAddressSource &adapter)
{
    const auto address = adapter.firstAdapterAddress();
    if (!address)
        return QString();
    const AdapterAddressSource::Address &a = *address;
    // %02X gives two upper-case digits per byte, so six bytes always make 12 characters: 00 1A 2B
    // 3C 4D 5E becomes "001A2B3C4D5E".
    return QString::asprintf("%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

LoginRequest buildLoginRequest(const AdapterAddressSource &adapter, bool loggedIn, bool hasCredentials,
                               const char (&userName)[20], const char (&passwordDigest)[33])
{
    LoginRequest request;
    // Zeroing first leaves every byte not set below at zero, padding included, and leaves the
    // address empty when no adapter answers.
    std::memset(&request, 0, sizeof request);
    request.one2 = 1;
    request.loggedIn = loggedIn ? 1 : 0;
    request.one36 = 1;

    const QByteArray mac = adapterAddressText(adapter).toLatin1();
    // Only a full address goes in; the 13 bytes copied are the 12 digits plus the NUL that a
    // QByteArray keeps after its data.
    if (mac.size() == 12)
        std::memcpy(request.adapterAddress, mac.constData(), 13);

    if (hasCredentials) {
        request.hasCredentials = 1;
        copyField(request.userName, userName);
        copyField(request.passwordDigest, passwordDigest);
    }
    return request;
}
