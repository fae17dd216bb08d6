// "user.dat" and "set.ini" as the client reads them at start and writes them
// at exit: any pair of files loads safely, and what is saved loads back as
// the first reading had it. The first two bytes give the size of "user.dat".

#include "fuzz/fuzzkit.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/userfiles.h"

#include <QStringList>

#include <cstring>

namespace {

bool sameChoices(const Settings &a, const Settings &b)
{
    return a.autorun() == b.autorun() && a.rememberUser() == b.rememberUser()
        && a.rememberPassword() == b.rememberPassword() && a.gameList() == b.gameList();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t userSize = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const QString folder = FuzzKit::scratch().path();
    FuzzKit::writeFile(FuzzKit::scratchFile("user.dat"), FuzzKit::bytes(data + 2, userSize));
    FuzzKit::writeFile(FuzzKit::scratchFile("set.ini"), FuzzKit::bytes(data + 2 + userSize, size - 2 - userSize));

    AccountStore store;
    Settings settings;
    loadUserFiles(store, settings, folder);
    const QByteArray lastUser = store.lastUserField();
    FUZZ_CHECK(lastUser.size() == 20 && lastUser.contains('\0'));
    FUZZ_CHECK(store.count() >= 0 && store.count() <= MaxAccounts);
    FUZZ_CHECK(saveUserFiles(store, settings, folder));

    AccountStore again;
    Settings againSettings;
    loadUserFiles(again, againSettings, folder);
    FUZZ_CHECK(sameChoices(againSettings, settings));
    FUZZ_CHECK(again.names() == store.names());
    FUZZ_CHECK(again.lastUser() == store.lastUser());
    if (again.lastUser() == store.lastUser())
        FUZZ_CHECK(again.passwordFor(again.lastUser()) == store.passwordFor(store.lastUser()));
    FUZZ_CHECK(again.count() == store.count());
    FUZZ_CHECK(std::memcmp(&again.slot(0), &store.slot(0), sizeof(SavedAccount) * size_t(store.count())) == 0);
    FUZZ_CHECK(again.lastUserField() == lastUser);
    return 0;
}
