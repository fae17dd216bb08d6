// The password cipher of "user.dat": any text deciphers within its buffer,
// and a typed password of up to 16 bytes comes back from its cipher. Only a
// password that is not plain ASCII may come back otherwise, as the printable
// ASCII that the other key strength happens to give: that reading wins.

#include "files/gbk.h"
#include "fuzz/fuzzkit.h"
#include "store/passwordcipher.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly as large as the text and its NUL, so that a step past it is caught.
    auto buffer = std::make_unique<char[]>(size + 1);
    std::memcpy(buffer.get(), data, size);
    buffer[size] = '\0';
    decipherPassword(buffer.get(), size + 1);

    const QByteArray plain = FuzzKit::bytes(data, size);
    const QString text = Gbk::decode(plain);
    bool typed = size > 0 && size <= size_t(MaxPlainPassword) && Gbk::encode(text) == plain;
    for (const QChar c : text)
        typed = typed && !c.isNull() && c.category() != QChar::Other_Control;
    if (!typed)
        return 0;
    char cipher[40] = {};
    std::memcpy(cipher, data, size);
    FUZZ_CHECK(encipherPassword(cipher));
    FUZZ_CHECK(std::strlen(cipher) == 2 * size);
    FUZZ_CHECK(decipherPassword(cipher));
    const QByteArray back(cipher);
    auto printableAscii = [](const QByteArray &text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    };
    FUZZ_CHECK(back == plain || (!printableAscii(plain) && printableAscii(back) && back.size() == plain.size()));
    return 0;
}
