#include "files/gbk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// One conversion with iconv. On a byte or character that cannot be
// converted: with a replacement the input is skipped by skipOnError units
// and the replacement is written, otherwise the conversion fails.
// iconv_open looks its tables up anew on each call, which a catalog of a few
// hundred names pays for on every rebuild: one converter of each kind per
// thread, put back to its initial state before each use.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool valid() const { return m_cd != iconv_t(-1); }
    iconv_t reset()
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return m_cd;
    }

private:
    iconv_t m_cd;
};

// The two conversions there are: to UTF-8 from GBK, and back.
Converter &converter(const char *to)
{
    thread_local Converter toUtf8("UTF-8", "GBK");
    thread_local Converter toGbk("GBK", "UTF-8");
    return std::strcmp(to, "UTF-8") == 0 ? toUtf8 : toGbk;
}

std::optional<QByteArray> convert(const char *to, const char *from, const QByteArray &in,
                                  int skipOnError, const QByteArray &replacement)
{
    Q_UNUSED(from);
    Converter &conversion = converter(to);
    if (!conversion.valid())
        return std::nullopt;
    iconv_t cd = conversion.reset();
    QByteArray out;
    out.resize(in.size() * 2 + 16);
    char *inPtr = const_cast<char *>(in.constData());
    std::size_t inLeft = std::size_t(in.size());
    char *outPtr = out.data();
    std::size_t outLeft = std::size_t(out.size());
    std::optional<QByteArray> result;
    for (;;) {
        const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (rc != std::size_t(-1)) {
            out.resize(out.size() - qsizetype(outLeft));
            result = out;
            break;
        }
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = std::size_t(out.size() - used);
            continue;
        }
        // EILSEQ or EINVAL (truncated sequence at the end).
        if (replacement.isEmpty())
            break;
        const std::size_t skip = std::min<std::size_t>(std::size_t(skipOnError), inLeft);
        inPtr += skip;
        inLeft -= skip;
        if (outLeft < std::size_t(replacement.size())) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2 + replacement.size());
            outPtr = out.data() + used;
            outLeft = std::size_t(out.size() - used);
        }
        std::memcpy(outPtr, replacement.constData(), std::size_t(replacement.size()));
        outPtr += replacement.size();
        outLeft -= std::size_t(replacement.size());
    }
    return result;
}

} // namespace

namespace Gbk {

std::optional<QByteArray> encode(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    return convert("GBK", "UTF-8", text.toUtf8(), 0, QByteArray());
}

QString decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    // Below 0x80 the two are the same.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    const auto utf8 = convert("UTF-8", "GBK", bytes, 1, QByteArray("\xEF\xBF\xBD"));
    return utf8 ? QString::fromUtf8(*utf8) : QString();
}

QByteArray fieldBytes(const char *field, std::size_t width)
{
    const void *nul = std::memchr(field, 0, width);
    const std::size_t length = nul ? std::size_t(static_cast<const char *>(nul) - field) : width;
    return QByteArray(field, qsizetype(length));
}

QString fieldText(const char *field, std::size_t width)
{
    return decode(fieldBytes(field, width));
}

bool setField(char *field, std::size_t width, const QByteArray &bytes)
{
    if (std::size_t(bytes.size()) + 1 > width)
        return false;
    std::memset(field, 0, width);
    std::memcpy(field, bytes.constData(), std::size_t(bytes.size()));
    return true;
}

int byteLength(const QString &text)
{
    const auto bytes = encode(text);
    return bytes ? int(bytes->size()) : -1;
}

} // namespace Gbk
