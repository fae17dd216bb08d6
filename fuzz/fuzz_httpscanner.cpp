// The portal's HTTP request framing fed one input in every chunk size: the
// verdict and the requests counted may not depend on how TCP cut the bytes.

#include "fuzz/fuzzkit.h"
#include "portal/httpguard.h"

#include <algorithm>

namespace {

struct Verdict
{
    HttpRequestScanner::State state;
    int status;
    int completed;
    bool operator==(const Verdict &) const = default;
};

Verdict run(const HttpLimits &limits, const uint8_t *data, size_t size, size_t chunk)
{
    HttpRequestScanner scanner(limits);
    for (size_t at = 0; at < size && scanner.state() != HttpRequestScanner::Refused; at += chunk)
        scanner.feed(reinterpret_cast<const char *>(data) + at, qsizetype(std::min(chunk, size - at)));
    return {scanner.state(), scanner.status(), scanner.completedRequests()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // Small limits, so that short inputs reach them.
    HttpLimits limits;
    limits.requestLine = 64;
    limits.headers = 256;
    limits.body = 128;
    const Verdict whole = run(limits, data, size, std::max<size_t>(size, 1));
    for (size_t chunk = 1; chunk < size; chunk += 1 + chunk / 8)
        FUZZ_CHECK(run(limits, data, size, chunk) == whole);
    return 0;
}
