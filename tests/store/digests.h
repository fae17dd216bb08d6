#pragma once

// The client's digests of a text, worked out from the primitives the way the
// files and the login request carry them.

#include "store/md5.h"
#include "store/rc4.h"

#include <QByteArray>

// MD5 in upper-case hexadecimal: the password in the login request.
inline QByteArray digestOf(const QByteArray &bytes)
{
    uint8_t digest[Md5Size];
    md5Digest(digest, bytes.constData(), int32_t(bytes.size()));
    char text[Md5TextSize];
    hexUpper(text, digest, Md5Size);
    return QByteArray(text);
}

// RC4 under the key derived from the MD5 of "kbrnefu@", in upper-case
// hexadecimal: the password field of "user.dat", without EncipherPassword.
inline QByteArray rc4Hex(Rc4KeyStrength strength, const QByteArray &plain)
{
    uint8_t hash[Md5Size];
    md5Digest(hash, "kbrnefu@", 8);
    const Rc4Key key = deriveRc4Key(hash, strength);
    Rc4 rc4(key.data(), key.size());
    QByteArray data = plain;
    rc4.apply(reinterpret_cast<uint8_t *>(data.data()), std::size_t(data.size()));
    return data.toHex().toUpper();
}
