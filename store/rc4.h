#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// RC4 and the key derivation of the platform's cryptography provider, which
// the password cipher needs to read files written by existing installations.

class Rc4
{
public:
    Rc4(const uint8_t *key, std::size_t length);
    // XORs the keystream into data; encrypting and decrypting are the same.
    void apply(uint8_t *data, std::size_t length);

private:
    uint8_t m_s[256];
    uint8_t m_i = 0;
    uint8_t m_j = 0;
};

// Key lengths the providers derive when none is asked for: the "Strong"
// provider 128 bits, the older "Base" provider 40 bits.
enum class Rc4KeyStrength { Strong128, Base40 };

using Rc4Key = std::array<uint8_t, 16>;

// The key derived from a 16-byte MD5 hash without salt: the strong key is
// the hash itself; the 40-bit key is its first 5 bytes and 11 zero bytes.
Rc4Key deriveRc4Key(const uint8_t hash[16], Rc4KeyStrength strength);
