#pragma once

#include <QString>

#include <cstdint>

// MD5 (RFC 1321) of our own: the login sends the digest of the password and
// the self-update checks a downloaded program against the announced digest.

struct Md5Context
{
    uint32_t a, b, c, d;       // running digest
    uint32_t lengthLow;        // message length in bits, modulo 2^64
    uint32_t lengthHigh;
    uint32_t block[16];        // bytes waiting for a complete 64-byte block
    int32_t waiting;           // number of bytes in block, 0..63
};

constexpr int Md5Size = 16;
constexpr int Md5TextSize = 33; // 32 digits and a NUL

void md5Init(Md5Context &context);
// Adds n bytes; n <= 0 adds nothing. Any address and length.
void md5Update(Md5Context &context, const void *bytes, int32_t n);
// Pads, writes the 16-byte digest and leaves nothing waiting.
void md5Final(uint8_t digest[Md5Size], Md5Context &context);
// Init, one Update and Final on a context of its own.
void md5Digest(uint8_t digest[Md5Size], const void *bytes, int32_t n);

// Writes two uppercase digits per byte and a NUL (room for 2n + 1 bytes);
// returns 2n. n <= 0 writes only the NUL and returns 0.
int32_t hexUpper(char *text, const void *bytes, int32_t n);

// Digest of a whole file read in pieces of Md5FileChunk bytes, so memory
// stays constant whatever the file's size. False when the file cannot be
// opened or a read fails; the digest is then untouched.
constexpr int Md5FileChunk = 64 * 1024;
bool md5File(const QString &path, uint8_t digest[Md5Size]);
