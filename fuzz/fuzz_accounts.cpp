// "user.dat" and "set.ini" as the client reads them at start and writes them
// at exit: any pair of files loads safely, and what is saved loads back as
// the first reading had it. The first two bytes give the size of "user.dat".

#include "fuzz/fuzzkit.h"
#include "store/accounts.h"
#include "store/loginbox.h"

#include <QStringList>

#include <cstring>

namespace {

class PlainLoginBox : public LoginBox
{
public:
    QString userName;
    QStringList names;
    QString password;
    bool rememberUser = true;
    bool rememberPassword = false;
    bool tree = true;

    QString UserNameText() const override { return userName; }
    void SetUserNameText(const QString &text) override { userName = text; }
    void ClearUserNames() override { names.clear(); }
    void AddUserName(const QString &name) override { names.append(name); }
    void RemoveUserName(const QString &name) override { names.removeOne(name); }
    QString PasswordText() const override { return password; }
    void SetPasswordText(const QString &text) override { password = text; }
    void SelectAllPassword() override {}
    bool RememberUser() const override { return rememberUser; }
    void SetRememberUser(bool checked) override { rememberUser = checked; }
    bool RememberPassword() const override { return rememberPassword; }
    void SetRememberPassword(bool checked) override { rememberPassword = checked; }
    bool TreeViewVisible() const override { return tree; }
    void ShowTreeView() override { tree = true; }
    void ShowListView() override { tree = false; }

    bool operator==(const PlainLoginBox &o) const
    {
        return userName == o.userName && names == o.names && password == o.password
            && rememberUser == o.rememberUser && rememberPassword == o.rememberPassword && tree == o.tree;
    }
};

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
    PlainLoginBox box;
    // The session's buffer, zero until a login or "user.dat" fills it.
    char userName[20] = {};
    store.LoadAccounts(box, userName, folder);
    FUZZ_CHECK(std::memchr(userName, 0, sizeof userName) != nullptr);
    FUZZ_CHECK(store.accountCount >= 0 && store.accountCount <= MaxAccounts);
    FUZZ_CHECK(store.SaveAccounts(box, userName, folder));

    AccountStore again;
    PlainLoginBox againBox;
    char againName[20] = {};
    again.LoadAccounts(againBox, againName, folder);
    FUZZ_CHECK(againBox == box);
    FUZZ_CHECK(again.accountCount == store.accountCount);
    FUZZ_CHECK(std::memcmp(again.accounts, store.accounts, sizeof(SavedAccount) * size_t(store.accountCount)) == 0);
    FUZZ_CHECK(std::memcmp(againName, userName, sizeof userName) == 0);
    return 0;
}
