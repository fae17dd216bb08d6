/*
 * Computes MD5 digests in one call, in pieces or over a whole file, and turns bytes into uppercase
 * hexadecimal. A context carries the four state words, a 64-bit bit count and a 64-byte buffer for
 * input that has not yet filled a block. md5Init must run before md5Update, and md5Final pads the
 * input, runs the last one or two blocks and writes the digest. processBlocks holds the
 * compression rounds and is fed either the context's buffer or whole blocks taken straight from
 * the caller's input.
 */
#include "store/md5.h"

#include <QFile>

#include <bit>
#include <cstring>
#include <vector>

// MD5 reads message words and writes the digest little-endian; load32 and the memcpy calls in
// md5Final copy host words directly, which gives that order only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "words are loaded and stored in host order");

namespace {

inline uint32_t load32(const uint8_t *p)
{
    // Copying through memcpy lets the input pointer have any alignment.
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The four auxiliary functions in forms that need fewer operations than
// RFC 1321's; G adds instead of or-ing because the two terms never overlap.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The macro reads the message through p, so it works only where a variable of that name points at
// the current block.
#define MD5_STEP(f, a, b, c, d, i, k, s)                    \
    a += f(b, c, d) + load32(p + 4 * (i)) + uint32_t(k);    \
    a = std::rotl(a, s) + b;

// Runs count 64-byte blocks through the compression function, keeping the
// state in registers from one block to the next.
void processBlocks(Md5Context &ctx, const uint8_t *p, std::size_t count)
{
    uint32_t a = ctx.a, b = ctx.b, c = ctx.c, d = ctx.d;
    for (; count > 0; --count, p += 64) {
        // The block's starting state is kept so that it can be added back after all 64 steps, as
        // the block's last four statements do.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // Each step updates a different one of a, b, c, d in turn, so every group of four steps
        // updates each word once.
        MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22)

        MD5_STEP(MD5_G, a, b, c, d, 1, 0xf61e2562, 5)
        MD5_STEP(MD5_G, d, a, b, c, 6, 0xc040b340, 9)
        MD5_STEP(MD5_G, c, d, a, b, 11, 0x265e5a51, 14)
        MD5_STEP(MD5_G, b, c, d, a, 0, 0xe9b6c7aa, 20)
        MD5_STEP(MD5_G, a, b, c, d, 5, 0xd62f105d, 5)
        MD5_STEP(MD5_G, d, a, b, c, 10, 0x02441453, 9)
        MD5_STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681, 14)
        MD5_STEP(MD5_G, b, c, d, a, 4, 0xe7d3fbc8, 20)
        MD5_STEP(MD5_G, a, b, c, d, 9, 0x21e1cde6, 5)
        MD5_STEP(MD5_G, d, a, b, c, 14, 0xc33707d6, 9)
        MD5_STEP(MD5_G, c, d, a, b, 3, 0xf4d50d87, 14)
        MD5_STEP(MD5_G, b, c, d, a, 8, 0x455a14ed, 20)
        MD5_STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905, 5)
        MD5_STEP(MD5_G, d, a, b, c, 2, 0xfcefa3f8, 9)
        MD5_STEP(MD5_G, c, d, a, b, 7, 0x676f02d9, 14)
        MD5_STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21)

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    // State goes back to the context only after the last block, so a count of 0 leaves it
    // unchanged.
    ctx.a = a;
    ctx.b = b;
    ctx.c = c;
    ctx.d = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

uint8_t *blockBytes(Md5Context &ctx)
{
    // The 16-word buffer is filled and read as 64 bytes.
    return reinterpret_cast<uint8_t *>(ctx.block);
}

} // namespace

void md5Init(Md5Context &context)
{
    context.a = 0x67452301;
    context.b = 0xefcdab89;
    context.c = 0x98badcfe;
    context.d = 0x10325476;
    context.lengthLow = 0;
    context.lengthHigh = 0;
    std::memset(context.block, 0, sizeof context.block);
    context.waiting = 0;
}

void md5Update(Md5Context &context, const void *bytes, int32_t n)
{
    // A negative count adds nothing instead of turning into a huge size.
    if (n <= 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    std::size_t left = std::size_t(n);

    // The bit count grows by the whole n before any buffering and wraps modulo 2^64; for example n
    // = 10 adds 80.
    const uint64_t bits = (uint64_t(context.lengthHigh) << 32 | context.lengthLow)
                          + (uint64_t(left) << 3);
    context.lengthLow = uint32_t(bits);
    context.lengthHigh = uint32_t(bits >> 32);

    if (context.waiting > 0) {
        const std::size_t room = 64 - std::size_t(context.waiting);
        // Example: with 60 bytes waiting and n = 10, this takes 4, completes and runs the block,
        // and leaves 6 for the steps below.
        const std::size_t take = left < room ? left : room;
        std::memcpy(blockBytes(context) + context.waiting, p, take);
        context.waiting += int32_t(take);
        p += take;
        left -= take;
        // Still short of a full block: all input is buffered and nothing more is left to do.
        if (context.waiting < 64)
            return;
        processBlocks(context, blockBytes(context), 1);
        context.waiting = 0;
    }
    if (left >= 64) {
        // Whole blocks are hashed in the caller's memory without copying. With left = 200, three
        // blocks run, p moves by 192 and 8 bytes remain.
        processBlocks(context, p, left / 64);
        p += left & ~std::size_t(63);
        left &= 63;
    }
    if (left > 0) {
        // Fewer than 64 bytes remain and the buffer is empty at this point, so they go at its
        // start.
        std::memcpy(blockBytes(context), p, left);
        context.waiting = int32_t(left);
    }
}

void md5Final(uint8_t digest[Md5Size], Md5Context &context)
{
    uint8_t *block = blockBytes(context);
    std::size_t used = std::size_t(context.waiting);
    // There is always room for the 0x80 byte because at most 63 bytes are waiting.
    block[used++] = 0x80;
    // The 8 length bytes need positions 56 to 63; once the marker ends past 56 they no longer fit,
    // so this block is zero-filled and run, and a fresh block takes the length. With 55 bytes
    // waiting one block suffices; with 56 two are needed.
    if (used > 56) {
        std::memset(block + used, 0, 64 - used);
        processBlocks(context, block, 1);
        used = 0;
    }
    std::memset(block + used, 0, 56 - used);
    // The low word then the high word, each little-endian, gives the 64-bit count in MD5's byte
    // order.
    std::memcpy(block + 56, &context.lengthLow, 4);
    std::memcpy(block + 60, &context.lengthHigh, 4);
    processBlocks(context, block, 1);
    // The state words are left holding the digest, not reset, so a new message needs md5Init
    // first.
    context.waiting = 0;

    // The digest is the four state words in little-endian byte order.
    std::memcpy(digest, &context.a, 4);
    std::memcpy(digest + 4, &context.b, 4);
    std::memcpy(digest + 8, &context.c, 4);
    std::memcpy(digest + 12, &context.d, 4);
}

void md5Digest(uint8_t digest[Md5Size], const void *bytes, int32_t n)
{
    Md5Context context;
    md5Init(context);
    md5Update(context, bytes, n);
    md5Final(digest, context);
}

int32_t hexUpper(char *text, const void *bytes, int32_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    int32_t written = 0;
    for (int32_t i = 0; i < n; ++i) {
        // High nibble first, two characters per byte; text must hold 2n + 1 bytes.
        text[written++] = digits[p[i] >> 4];
        text[written++] = digits[p[i] & 0x0F];
    }
    // For n <= 0 the loop does not run and only the terminator is written.
    text[written] = '\0';
    return written;
}

bool md5File(const QString &path, uint8_t digest[Md5Size])
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Md5Context context;
    md5Init(context);
    // One fixed buffer is reused for every read, whatever the file's size.
    std::vector<char> piece(Md5FileChunk);
    for (;;) {
        const qint64 got = file.read(piece.data(), qint64(piece.size()));
        // QFile::read returns -1 on an error.
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // got is at most Md5FileChunk, so it fits in int32_t.
        md5Update(context, piece.data(), int32_t(got));
    }
    // A read that stops early without an error code still must not pass.
    if (file.error() != QFileDevice::NoError)
        return false;
    // The digest is written only here, after every read has succeeded.
    md5Final(digest, context);
    return true;
}
