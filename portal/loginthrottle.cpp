/*
 * Charges failed logins to an address and an account as fractional counts that decay linearly, and
 * turns those counts into doubling waits. admit() reserves a check time, chaining the checks of
 * one address through nextCheck, and marks the attempt pending; finish() and abandon() both drop
 * the pending marks, so each admitted ticket is meant to end in one of them. On success finish()
 * clears the account's failures and remembers the address; on failure it adds one to both records
 * after decaying them. prune() runs every 4096 admits or when a table reaches its bound.
 */
#include "portal/loginthrottle.h"

#include <algorithm>
#include <cmath>

namespace {

// Records kept per address and per account name at most; past it, idle
// ones are dropped first.
constexpr int MostRecords = 100000;
// Addresses remembered per account.
constexpr int KnownPerAccount = 8;

} // namespace

// With 3 failures counted 90 s ago and forgetOne 60 s: 3 − 1.5 = 1.5 remain. If now is not after
// counted, nothing decays.
double LoginThrottle::failuresNow(const Record &record, Clock::time_point now) const
{
    if (record.failures <= 0 || now <= record.counted)
        return std::max(0.0, record.failures);
    const double forgotten = std::chrono::duration<double>(now - record.counted)
        / std::chrono::duration<double>(m_limits.forgetOne);
    return std::max(0.0, record.failures - forgotten);
}

int LoginThrottle::counted(const Record &record, Clock::time_point now) const
{
    // A failure counts until it is wholly forgotten.
    return int(std::ceil(failuresNow(record, now)));
}

void LoginThrottle::bringUpToDate(Record &record, Clock::time_point now) const
{
    record.failures = failuresNow(record, now);
    record.counted = now;
}

// With free 10 and firstDelay 1 s: 9 failures wait 0, 10 wait 1 s, 11 wait 2 s, 15 would wait 32 s
// and are capped at longestDelay. Doublings stop at 30 to keep the shift and product in range.
LoginThrottle::Clock::duration LoginThrottle::delay(int failures, int free) const
{
    if (failures < free)
        return Clock::duration::zero();
    const int doublings = std::min(failures - free, 30);
    const auto grown = std::chrono::duration_cast<Clock::duration>(m_limits.firstDelay) * (qint64(1) << doublings);
    return std::min<Clock::duration>(grown, m_limits.longestDelay);
}

// Known only while the last login from that address is younger than knownFor.
bool LoginThrottle::known(const QByteArray &account, const QHostAddress &address, Clock::time_point now) const
{
    const auto found = m_known.constFind(account);
    if (found == m_known.constEnd())
        return false;
    return std::any_of(found->begin(), found->end(), [&](const KnownAddress &entry) {
        return entry.address == address && now - entry.lastLogin < m_limits.knownFor;
    });
}

std::optional<LoginThrottle::Ticket> LoginThrottle::admit(const QHostAddress &address, const QByteArray &account,
                                                          Clock::time_point now)
{
    // Pruning comes before operator[] below inserts the new records.
    if (++m_sincePrune >= 4096 || m_addresses.size() >= MostRecords || m_accounts.size() >= MostRecords)
        prune(now);
    Record &byAddress = m_addresses[address];
    Record &byAccount = m_accounts[account];
    // Attempts still waiting count as failures: most of a guesser's are.
    Clock::duration wait = delay(counted(byAddress, now) + byAddress.pending, m_limits.freeAddressFailures);
    // An address the account has logged in from skips the account's wait, so a stranger's failures
    // on it do not slow its owner.
    if (!known(account, address, now))
        wait = std::max(wait, delay(counted(byAccount, now) + byAccount.pending, m_limits.freeAccountFailures));
    // Checks of one address follow each other: with the last one 5 s ahead and a wait of 2 s, this
    // check is at now + 7 s. A refused attempt changes no record.
    const Clock::time_point checkAt = std::max(now, byAddress.nextCheck) + wait;
    if (checkAt - now > m_limits.longestWait)
        return std::nullopt;
    byAddress.nextCheck = checkAt;
    ++byAddress.pending;
    ++byAccount.pending;
    return Ticket{address, account, checkAt};
}

void LoginThrottle::finish(const Ticket &ticket, bool success, Clock::time_point now)
{
    abandon(ticket);
    Record &byAccount = m_accounts[ticket.account];
    if (success) {
        // Only the account's failures are cleared; the address keeps its own.
        byAccount.failures = 0;
        QList<KnownAddress> &addresses = m_known[ticket.account];
        // The address moves to the front, so the resize drops the oldest logins past
        // KnownPerAccount.
        addresses.removeIf([&](const KnownAddress &entry) { return entry.address == ticket.address; });
        addresses.prepend({ticket.address, now});
        if (addresses.size() > KnownPerAccount)
            addresses.resize(KnownPerAccount);
        return;
    }
    Record &byAddress = m_addresses[ticket.address];
    // Decayed first, so the new failure starts from now at full weight.
    bringUpToDate(byAddress, now);
    byAddress.failures += 1;
    bringUpToDate(byAccount, now);
    byAccount.failures += 1;
}

void LoginThrottle::abandon(const Ticket &ticket)
{
    // find() does not create records, and pending never goes below zero.
    const auto address = m_addresses.find(ticket.address);
    if (address != m_addresses.end() && address->pending > 0)
        --address->pending;
    const auto account = m_accounts.find(ticket.account);
    if (account != m_accounts.end() && account->pending > 0)
        --account->pending;
}

int LoginThrottle::addressFailures(const QHostAddress &address, Clock::time_point now) const
{
    const auto found = m_addresses.constFind(address);
    return found == m_addresses.constEnd() ? 0 : counted(*found, now);
}

void LoginThrottle::prune(Clock::time_point now)
{
    m_sincePrune = 0;
    // A record that delays nothing and waits for nothing is as good as none.
    auto idle = [&](const Record &record) {
        return record.pending == 0 && record.nextCheck <= now && failuresNow(record, now) <= 0;
    };
    m_addresses.removeIf([&](const auto &entry) { return idle(entry.value()); });
    m_accounts.removeIf([&](const auto &entry) { return idle(entry.value()); });
    // Past the bound, the records of the fewest failures go first; those
    // with attempts waiting stay, and there are only as many as connections.
    auto thin = [](auto &records) {
        // Runs only if the table is still at the bound after idle records are gone; it judges by
        // the stored failure count, not the decayed one.
        if (records.size() >= MostRecords)
            records.removeIf([](const auto &entry) { return entry.value().pending == 0 && entry.value().failures < 4; });
    };
    thin(m_addresses);
    thin(m_accounts);
}
