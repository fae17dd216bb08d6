// MD5 throughput of our digest against OpenSSL's, in the same run over the
// same buffer. Prints MB/s for both and the ratio ours / OpenSSL.
//   bench_md5 [MiB] [rounds]

#include "store/md5.h"

#include <openssl/md5.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Feeds the buffer in pieces below 2 GiB, as Md5Update takes a 32-bit length.
void ours(const std::vector<unsigned char> &data, unsigned char digest[16])
{
    Md5Context context;
    md5Init(context);
    // The buffer is cut into 1 MiB pieces (1u << 20 = 1048576 bytes), and the last piece takes
    // whatever remains. A 64 MiB buffer therefore makes 64 full calls, and the int32_t cast always
    // fits because no piece exceeds 1 MiB.
    const std::size_t piece = 1u << 20;
    for (std::size_t at = 0; at < data.size(); at += piece)
        md5Update(context, data.data() + at, int32_t(std::min(piece, data.size() - at)));
    md5Final(digest, context);
}

void openssl(const std::vector<unsigned char> &data, unsigned char digest[16])
{
    MD5_CTX context;
    MD5_Init(&context);
    // Same 1 MiB piece size as ours(), so both digests see the same sequence of update calls and
    // differ only in the hashing itself.
    const std::size_t piece = 1u << 20;
    for (std::size_t at = 0; at < data.size(); at += piece)
        MD5_Update(&context, data.data() + at, std::min(piece, data.size() - at));
    MD5_Final(digest, &context);
}

template<typename F>
double seconds(F digestOnce)
{
    // Wall time of one call on the steady clock, returned as seconds in a double.
    const auto start = Clock::now();
    digestOnce();
    const std::chrono::duration<double> took = Clock::now() - start;
    return took.count();
}

} // namespace

int main(int argc, char **argv)
{
    // strtoul gives 0 for a non-numeric argument and atoi does the same, so bad input falls into
    // the usage check below rather than running.
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_md5 [MiB > 0] [rounds > 0]\n");
        return 2;
    }
    // mib << 20 bytes, e.g. the default 64 gives 67108864 bytes.
    std::vector<unsigned char> data(mib << 20);
    // Fills the buffer from a linear congruential sequence seeded at 1, keeping the top byte of
    // each step, so every run hashes identical data.
    uint32_t x = 1;
    for (auto &byte : data) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(x >> 24);
    }

    unsigned char a[16], b[16];
    ours(data, a);
    openssl(data, b);
    // Both digests must agree before any timing, so a wrong implementation is never reported as
    // fast.
    if (std::memcmp(a, b, 16) != 0) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }

    // Alternate the two so that frequency changes hit both alike.
    double oursBest = 1e30, sslBest = 1e30;
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        const double o = seconds([&] { ours(data, a); });
        const double s = seconds([&] { openssl(data, b); });
        oursBest = std::min(oursBest, o);
        sslBest = std::min(sslBest, s);
        // s / o above 1 means ours is faster: OpenSSL 0.10 s against ours 0.08 s gives 1.25.
        ratios.push_back(s / o);
    }
    std::sort(ratios.begin(), ratios.end());
    // Rates use decimal megabytes (1e6), while the input size is given in MiB: 64 MiB prints as
    // about 67.1 MB/s per second of time.
    const double megabytes = double(data.size()) / 1e6;
    const double oursRate = megabytes / oursBest;
    const double sslRate = megabytes / sslBest;
    std::printf("input        %zu MiB, best of %d rounds\n", mib, rounds);
    std::printf("ours         %8.1f MB/s\n", oursRate);
    std::printf("OpenSSL      %8.1f MB/s\n", sslRate);
    // With an even number of rounds the index size / 2 takes the upper of the two middle ratios.
    std::printf("ratio        %8.3f (ours / OpenSSL, of the bests); %.3f median of the rounds' ratios\n",
                oursRate / sslRate, ratios[ratios.size() / 2]);
    return 0;
}
