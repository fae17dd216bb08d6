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
    bool rememberUserField = true;
    bool rememberPasswordField = false;
    bool tree = true;

    QString userNameText() const override { return userName; }
    void setUserNameText(const QString &text) override { userName = text; }
    void clearUserNames() override { names.clear(); }
    void addUserName(const QString &name) override { names.append(name); }
    void removeUserName(const QString &name) override { names.removeOne(name); }
    QString passwordText() const override { return password; }
    void setPasswordText(const QString &text) override { password = text; }
    void selectAllPassword() override {}
    bool rememberUser() const override { return rememberUserField; }
    void setRememberUser(bool checked) override { rememberUserField = checked; }
    bool rememberPassword() const override { return rememberPasswordField; }
    void setRememberPassword(bool checked) override { rememberPasswordField = checked; }
    bool treeViewVisible() const override { return tree; }
    void showTreeView() override { tree = true; }
    void showListView() override { tree = false; }

    bool operator==(const PlainLoginBox &o) const
    {
        return userName == o.userName && names == o.names && password == o.password
            && rememberUserField == o.rememberUserField && rememberPasswordField == o.rememberPasswordField && tree == o.tree;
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
    store.loadAccounts(box, userName, folder);
    FUZZ_CHECK(std::memchr(userName, 0, sizeof userName) != nullptr);
    FUZZ_CHECK(store.accountCount >= 0 && store.accountCount <= MaxAccounts);
    FUZZ_CHECK(store.saveAccounts(box, userName, folder));

    AccountStore again;
    PlainLoginBox againBox;
    char againName[20] = {};
    again.loadAccounts(againBox, againName, folder);
    FUZZ_CHECK(againBox == box);
    FUZZ_CHECK(again.accountCount == store.accountCount);
    FUZZ_CHECK(std::memcmp(again.accounts, store.accounts, sizeof(SavedAccount) * size_t(store.accountCount)) == 0);
    FUZZ_CHECK(std::memcmp(againName, userName, sizeof userName) == 0);
    return 0;
}
