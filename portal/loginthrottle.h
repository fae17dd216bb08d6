#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>

#include <chrono>
#include <optional>

struct LoginLimits
{
    // Failed logins from one address before its attempts wait.
    int freeAddressFailures = 10;
    // Failed logins on one account before attempts on it wait, unless they
    // come from an address that account has logged in from.
    int freeAccountFailures = 5;
    // The wait after the free failures; it doubles with each further one.
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds longestDelay{30000};
    // One failure is forgotten per this time.
    std::chrono::milliseconds forgetOne{60000};
    // An attempt that would wait longer than this is not taken.
    std::chrono::milliseconds longestWait{60000};
    // How long an address an account logged in from stays its own.
    std::chrono::milliseconds knownFor{std::chrono::hours(24 * 30)};
};

// Slows down guessing of passwords: an attempt is checked only after a wait
// that grows with the recent failures of its address and of its account,
// and the checks of one address come one after another. The answer waits
// with the check, so the time of an answer tells nothing of the password.
//
// No one is locked out by a stranger: the wait of an account is capped and
// does not apply to an address that account has logged in from; what one
// address does is charged only to that address.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    struct Ticket
    {
        QHostAddress address;  // as AddressKey gives it
        QByteArray account;
        Clock::time_point checkAt;
    };

    explicit LoginThrottle(LoginLimits limits = {}) : m_limits(limits) {}

    // Takes an attempt: when it may be checked, or nothing when it would
    // have to wait longer than the limits allow.
    std::optional<Ticket> admit(const QHostAddress &address, const QByteArray &account, Clock::time_point now);
    // The attempt was checked, with this result.
    void finish(const Ticket &ticket, bool success, Clock::time_point now);
    // The attempt went away before its check.
    void abandon(const Ticket &ticket);

    // Recent failures of an address, as counted now.
    int addressFailures(const QHostAddress &address, Clock::time_point now) const;

private:
    struct Record
    {
        double failures = 0;
        Clock::time_point counted{};    // when failures was last brought up to date
        int pending = 0;                // attempts taken and not yet checked
        Clock::time_point nextCheck{};  // of an address: the earliest next check
    };
    struct KnownAddress
    {
        QHostAddress address;
        Clock::time_point lastLogin;
    };

    double failuresNow(const Record &record, Clock::time_point now) const;
    int counted(const Record &record, Clock::time_point now) const;
    void bringUpToDate(Record &record, Clock::time_point now) const;
    Clock::duration delay(int failures, int free) const;
    bool known(const QByteArray &account, const QHostAddress &address, Clock::time_point now) const;
    void prune(Clock::time_point now);

    LoginLimits m_limits;
    QHash<QHostAddress, Record> m_addresses;
    QHash<QByteArray, Record> m_accounts;
    QHash<QByteArray, QList<KnownAddress>> m_known;
    int m_sincePrune = 0;
};
