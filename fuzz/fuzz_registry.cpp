// The registry file: any file reads safely; a change to a file that was
// read whole reads back as written and leaves every other value as it was,
// and a file not read whole is left as it is. The first byte gives the size
// of "key \x01 name \x01 data" (UTF-8) in front of the file.

#include "files/registry.h"
#include "fuzz/fuzzkit.h"

#include <QList>

#include <tuple>

namespace {

using Entry = std::tuple<QString, QString, QString>; // key, name, text

void collect(const Registry &registry, const QString &key, QList<Entry> &out, int depth)
{
    if (depth > 6 || out.size() > 300)
        return;
    for (const QString &name : registry.valueNames(key)) {
        const RegistryValue value = registry.value(key, name);
        if (value.kind == RegistryValue::String)
            out.append({key, name, value.text});
    }
    for (const QString &child : registry.subKeys(key))
        collect(registry, key + u'\\' + child, out, depth + 1);
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool sameKey(const QString &a, const QString &b)
{
    return sameName(a.split(u'\\', Qt::SkipEmptyParts).join(u'\\'), b.split(u'\\', Qt::SkipEmptyParts).join(u'\\'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t changeSize = std::min<size_t>(size - 1, data[0]);
    const QStringList change = QString::fromUtf8(FuzzKit::bytes(data + 1, changeSize)).split(QChar(1));
    const QString key = QStringLiteral("Software\\") + change.value(0);
    const QString name = change.value(1);
    const QString text = change.value(2);
    const QByteArray file = FuzzKit::bytes(data + 1 + changeSize, size - 1 - changeSize);
    const QString path = FuzzKit::scratchFile("registry.reg");
    FuzzKit::writeFile(path, file);

    Registry registry(path);
    QList<Entry> before;
    {
        const Registry::ReadBatch batch(registry);
        collect(registry, QStringLiteral("Software"), before, 0);
    }
    if (!registry.writeString(key, name, text)) {
        FUZZ_CHECK(FuzzKit::readFile(path) == file);
        return 0;
    }
    const Registry::ReadBatch batch(registry);
    const RegistryValue written = registry.value(key, name);
    FUZZ_CHECK(written.kind == RegistryValue::String && written.text == text);
    for (const auto &[k, n, t] : before) {
        if (sameKey(k, key) && sameName(n, name))
            continue;
        FUZZ_CHECK(registry.value(k, n).text == t);
    }
    return 0;
}
