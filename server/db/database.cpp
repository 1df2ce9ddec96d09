/*
 * Chooses the engine from the form of the target and hands it all later calls, and wraps a
 * connection's begin, commit and rollback in a scope object. It also derives the numeric keys for
 * locks between instances.
 */
#include "database.h"
#include <openssl/evp.h>
#include <cstring>

namespace utoserver {

bool is_postgresql_url(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

bool Database::open(const std::string& target, const DatabaseSettings& settings, std::string& error) {
    m_engine = is_postgresql_url(target) ? open_postgresql(target, settings, error) : open_sqlite(target, error);
    return m_engine != nullptr;
}

Transaction::Transaction(Connection& db, int64_t scope, Turn turn) : m_db(db) {
    m_open = m_db.begin(scope, turn);
}

Transaction::Transaction(Connection& db, Reading) : m_db(db) {
    m_open = m_db.begin_reading();
}

Transaction::~Transaction() {
    if (m_open)
        m_db.rollback();
}

bool Transaction::commit() {
    return commit([] {});
}

bool Transaction::commit(const std::function<void()>& sent) {
    if (!m_open) {
        // Called even without a transaction, so whoever relies on `sent` to go on is not left
        // waiting.
        sent();
        return false;
    }
    m_open = false;
    return m_db.commit(sent);
}

int64_t lock_key(LockClass kind, const std::string& name) {
    // Account numbers lock their own transactions as small positive keys; these
    // keys are negative, a class in the top byte and 48 bits of the name's digest below.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(name.data(), name.size(), digest, &size, EVP_sha256(), nullptr);
    uint64_t low = 0;
    for (int i = 0; i < 6; ++i) low = (low << 8) | digest[i];
    // Upload (3) gives 0x8003 followed by the 48 digest bits. The top bit makes the signed value
    // negative; the class has the byte just below 0x80.
    const uint64_t key = (uint64_t(0x80) << 56) | (uint64_t(static_cast<int64_t>(kind)) << 48) | low;
    int64_t out = 0;
    std::memcpy(&out, &key, sizeof out);
    return out;
}

}  // namespace utoserver
