#pragma once

#include <cstddef>
#include <cstdint>

// Saved passwords are RC4-enciphered with a key derived from a fixed pass
// phrase and kept as hexadecimal text, so "user.dat" never shows them plain.
// Both operations work in place on a NUL-terminated text buffer.

constexpr int MaxPlainPassword = 16;  // bytes of a password that can be enciphered
constexpr int MaxCipherDigits = 32;   // digits of the longest enciphered form
constexpr int CipherBufferSize = 33;  // the smallest buffer that holds either

// The hexadecimal form of the cipher; the same text as HexUpper.
namespace PasswordHex {
// "0".."9", "A".."F" for 0..15.
char digit(int value);
// 0..15 for a digit of either case, 255 for anything else.
uint8_t value(char digit);
// 2n uppercase digits, high half first, then a NUL.
void encode(char *text, const uint8_t *bytes, int n);
// n bytes from 2n digits, each (16 x first + second) mod 256; no terminator.
void decode(uint8_t *bytes, const char *digits, int n);
} // namespace PasswordHex

// Replaces the password in buffer (at most 16 bytes) with the hexadecimal
// form of its ciphertext. Fails, leaving the buffer as it was, for a longer
// text, a text without a NUL within size, or a buffer too small for the
// digits.
bool encipherPassword(char *buffer, std::size_t size);

// Replaces the digits in buffer (at most 32, either case; an odd last digit
// is ignored) with the password they encipher, NUL-terminated. Files written
// on systems whose provider derived a 40-bit key still decipher: the result
// that is printable ASCII wins, then the one that is GBK text without control
// characters, then the 128-bit one. Fails, leaving the buffer as it was, for more than 32 digits or a
// text without a NUL within size.
bool decipherPassword(char *buffer, std::size_t size);

template<std::size_t N>
bool encipherPassword(char (&buffer)[N])
{
    static_assert(N >= CipherBufferSize, "the enciphered form needs 33 bytes");
    return encipherPassword(buffer, N);
}

template<std::size_t N>
bool decipherPassword(char (&buffer)[N])
{
    static_assert(N >= CipherBufferSize, "the enciphered form needs 33 bytes");
    return decipherPassword(buffer, N);
}
