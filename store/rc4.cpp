/*
 * Implements RC4: the constructor mixes the key into a 256-byte permutation, apply() draws
 * keystream from it, and deriveRc4Key cuts a key from a hash.
 */
#include "store/rc4.h"

#include <cstring>
#include <utility>

Rc4::Rc4(const uint8_t *key, std::size_t length)
{
    for (int i = 0; i < 256; ++i)
        m_s[i] = uint8_t(i);
    // An empty key keeps the identity permutation and avoids a modulo by zero.
    if (length == 0)
        return;
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = uint8_t(j + m_s[i] + key[std::size_t(i) % length]);
        std::swap(m_s[i], m_s[j]);
    }
}

void Rc4::apply(uint8_t *data, std::size_t length)
{
    for (std::size_t k = 0; k < length; ++k) {
        // The indices persist in the object, so consecutive apply calls continue one keystream.
        m_i = uint8_t(m_i + 1);
        m_j = uint8_t(m_j + m_s[m_i]);
        std::swap(m_s[m_i], m_s[m_j]);
        data[k] ^= m_s[uint8_t(m_s[m_i] + m_s[m_j])];
    }
}

Rc4Key deriveRc4Key(const uint8_t hash[16], Rc4KeyStrength strength)
{
    // Zero-initialised, so the 40-bit key ends in 11 zero bytes.
    Rc4Key key{};
    const std::size_t used = strength == Rc4KeyStrength::Strong128 ? 16 : 5;
    std::memcpy(key.data(), hash, used);
    return key;
}
