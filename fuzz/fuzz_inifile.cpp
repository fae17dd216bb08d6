// The INI layer under "set.ini" and "portal.ini": any file reads safely, and
// a value written reads back while the other keys keep theirs.

#include "fuzz/fuzzkit.h"
#include "store/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzKit::scratchFile("set.ini");
    FuzzKit::writeFile(path, FuzzKit::bytes(data, size));

    IniFile ini(path);
    FUZZ_CHECK(ini.load());
    static const QByteArray keys[] = {"saveuser", "savepwd", "autorun", "select", "server", "port"};
    std::optional<QByteArray> before[std::size(keys)];
    for (size_t i = 0; i < std::size(keys); ++i) {
        before[i] = ini.value("option", keys[i]);
        ini.readInt("option", keys[i], 7);
        ini.readInt("portal", keys[i], 7);
    }
    FUZZ_CHECK(ini.setValue("option", "savepwd", "1"));
    FUZZ_CHECK(ini.save());

    IniFile again(path);
    FUZZ_CHECK(again.load());
    FUZZ_CHECK(again.value("option", "savepwd") == QByteArray("1"));
    FUZZ_CHECK(again.readInt("option", "savepwd", 7) == 1);
    for (size_t i = 0; i < std::size(keys); ++i)
        if (keys[i] != "savepwd")
            FUZZ_CHECK(again.value("option", keys[i]) == before[i]);
    return 0;
}
