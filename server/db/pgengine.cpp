// The PostgreSQL engine: a pool of libpq connections shared by the request
// threads, statements prepared once per connection, and one more connection
// that holds this instance's locks against the others.
#include <libpq-fe.h>
#include <poll.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include "database.h"
#include "log.h"
#include "schema.h"

namespace utoserver {

namespace {

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

// "?12" becomes "$12" outside quoted text; the highest number goes to `params`.
std::string dollar_parameters(const char* sql, int& params) {
    std::string out;
    params = 0;
    bool quoted = false;
    for (const char* p = sql; *p; ++p) {
        if (*p == '\'')
            quoted = !quoted;
        if (!quoted && *p == '?' && p[1] >= '0' && p[1] <= '9') {
            out += '$';
            int number = 0;
            while (p[1] >= '0' && p[1] <= '9') {
                number = number * 10 + (p[1] - '0');
                out += *++p;
            }
            params = std::max(params, number);
            continue;
        }
        out += *p;
    }
    return out;
}

std::string first_line(const char* message) {
    std::string text = message ? message : "";
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

class PgConnection;

class PgStatement : public StatementEngine {
public:
    PgStatement(PgConnection& db, const char* sql) : m_db(db) {
        m_sql = dollar_parameters(sql, m_count);
        m_values.resize(static_cast<size_t>(m_count));
        m_null.assign(static_cast<size_t>(m_count), true);
    }
    ~PgStatement() override;
    bool ok() const override { return true; }
    void bind(int index, int64_t value) override { set(index, std::to_string(value), false); }
    void bind(int index, const std::string& value) override { set(index, value, false); }
    void bind_null(int index) override { set(index, {}, true); }
    bool step() override;
    bool run() override;
    bool run_last() override;
    void send_ahead() override;
    // The result of this statement, sent ahead with another.
    void take(Result result) {
        m_pending = std::move(result);
        m_sent_ahead = false;
        m_executed = true;
        m_row = -1;
    }
    int64_t int64(int column) const override {
        return std::strtoll(PQgetvalue(m_result.get(), m_row, column), nullptr, 10);
    }
    std::string text(int column) const override {
        return std::string(PQgetvalue(m_result.get(), m_row, column),
                           static_cast<size_t>(PQgetlength(m_result.get(), m_row, column)));
    }
    bool is_null(int column) const override { return PQgetisnull(m_result.get(), m_row, column) != 0; }

private:
    void set(int index, std::string value, bool null) {
        if (index < 1 || index > m_count)
            return;  // a number the text does not use
        m_values[static_cast<size_t>(index - 1)] = std::move(value);
        m_null[static_cast<size_t>(index - 1)] = null;
    }
    bool execute();
    // Runs the statement, or, when it was sent ahead, the trip it waits for.
    bool ensure_executed();

    PgConnection& m_db;
    std::string m_sql;
    int m_count = 0;
    std::vector<std::string> m_values;
    std::vector<bool> m_null;
    Result m_result;
    Result m_pending;          // taken from a trip, not yet checked
    bool m_sent_ahead = false; // waits in the connection for the next trip
    bool m_executed = false;
    int m_row = -1;
};

class PgConnection : public Connection {
    // A statement sent later, with the next one or with the commit.
    struct Deferred {
        std::string sql;
        std::vector<std::string> values;
        std::vector<bool> null;
        PgStatement* reader = nullptr;  // takes the result; none for a transaction's last statement
    };

public:
    // `losses` counts connections of the pool found lost: after one, the
    // others connect anew before their next use rather than fail one request each.
    PgConnection(const DatabaseSettings& settings, std::string url, std::atomic<int>& losses)
        : m_url(std::move(url)), m_name("utoserver " + settings.instance), m_losses(losses) {}

    // False with the reason; `lasting` when trying again cannot help.
    bool connect(std::string& error, bool& lasting) {
        m_prepared.clear();
        m_ahead.clear();
        m_deferred.clear();
        m_in_flight = false;
        m_ran = false;
        m_ended_by_server = false;
        const char* keys[] = {"dbname", "application_name", "connect_timeout", nullptr};
        const char* values[] = {m_url.c_str(), m_name.c_str(), "5", nullptr};
        m_seen_losses = m_losses.load();
        m_conn.reset(PQconnectdbParams(keys, values, 1));
        if (m_conn && PQstatus(m_conn.get()) == CONNECTION_OK) {
            // Notices ("already exists, skipping") are no news to an operator;
            // a fatal one between requests is the server ending the connection.
            PQsetNoticeProcessor(
                m_conn.get(),
                [](void* self, const char* message) {
                    if (std::strncmp(message, "FATAL", 5) == 0)
                        static_cast<PgConnection*>(self)->m_ended_by_server = true;
                },
                this);
            // A reply says a write is kept only once its commit is on disk, and on
            // the synchronous standby where there is one, whatever the server's
            // own default.
            // A course server's rows are few and stay in memory, where a read by
            // index costs about what a read in sequence does; at the planner's
            // default (a spinning disk's four times) it would rather scan every
            // node of an account than follow the parent index down a branch.
            Result(PQexec(m_conn.get(), "SET synchronous_commit = on; SET random_page_cost = 1.1"));
            return true;
        }
        error = m_conn ? first_line(PQerrorMessage(m_conn.get())) : "out of memory";
        lasting = error.find("authentication") != std::string::npos || error.find("password") != std::string::npos ||
                  error.find("does not exist") != std::string::npos ||
                  error.find("invalid") != std::string::npos;
        return false;
    }
    bool healthy() const { return m_conn && PQstatus(m_conn.get()) == CONNECTION_OK; }
    // Healthy, and not closed by the server while it waited in the pool (a
    // database that restarted closes every connection): reads what arrived
    // without waiting.
    bool still_open() {
        // A server that ends a connection says why and closes it: the reason
        // may come in one read and the end in the next.
        for (int reads = 0; healthy() && !m_ended_by_server; ++reads) {
            pollfd waiting{PQsocket(m_conn.get()), POLLIN, 0};
            if (::poll(&waiting, 1, 0) <= 0 || reads == 4)
                return true;
            if (PQconsumeInput(m_conn.get()) != 1)
                return false;
        }
        return false;
    }
    // Healthy, and connected since the last loss in the pool.
    bool trusted() const { return healthy() && m_seen_losses == m_losses.load(); }

    // Ends whatever the last user left open before the connection goes back
    // to the pool. Nothing may be thrown here.
    void release() {
        m_ahead.clear();
        m_deferred.clear();
        if (healthy() && !m_in_flight && PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE)
            rollback();
    }

    Dialect dialect() const override { return Dialect::PostgreSQL; }
    std::unique_ptr<StatementEngine> prepare(const char* sql) override {
        return std::make_unique<PgStatement>(*this, sql);
    }
    bool exec(const char* sql) override {
        return first_trip([&] {
            settle_in_flight();
            if (!m_deferred.empty()) {
                m_ran = true;
                std::vector<Result> results = pipeline(Last{nullptr, nullptr, sql}, nullptr);
                return settle_all(results);
            }
            // Commands held back go in the same round trip (the simple protocol
            // takes several statements at once and stops at the first error).
            std::string text;
            for (const std::string& command : m_ahead) text += command + "; ";
            text += sql;
            m_ahead.clear();
            m_ran = true;
            Result result(PQexec(m_conn.get(), text.c_str()));
            return settle(result);
        });
    }
    int changes() override { return m_changes; }
    std::string error_text() override { return m_error; }
    // The beginning of a transaction waits for its first statement and goes
    // with it: a request pays one round trip less, and a writer holds the
    // account's lock one round trip less.
    bool begin(int64_t scope, Turn turn) override {
        hold_back("BEGIN");
        // The key is our own number, not outside text.
        if (scope != 0)
            hold_back(std::string(turn == Turn::Shared ? "SELECT pg_advisory_xact_lock_shared("
                                                       : "SELECT pg_advisory_xact_lock(") +
                      std::to_string(scope) + ")");
        return true;
    }
    bool begin_reading() override {
        hold_back("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        return true;
    }
    bool commit() override {
        return commit([] {});
    }
    // The scope's lock is the database's: it holds until the COMMIT is done
    // there, so a writer of the same scope sent after `sent` still waits for
    // it, and meanwhile its own BEGIN and first statement are on the way.
    bool commit(const std::function<void()>& sent) override {
        if (!m_ran) {  // nothing reached the server: nothing to commit
            m_ahead.clear();
            sent();
            return true;
        }
        settle_in_flight();
        std::vector<Result> results = pipeline(Last{nullptr, nullptr, "COMMIT"}, &sent);
        if (!settle_all(results))
            return false;
        // A transaction that an earlier statement failed ends in a rollback
        // that the server reports as a successful command.
        if (std::string(PQcmdStatus(results.back().get())) != "COMMIT") {
            m_error = "the transaction was rolled back after an earlier error";
            return false;
        }
        return true;
    }
    void rollback() override {
        if (!m_ran) {
            m_ahead.clear();
            m_deferred.clear();
            return;
        }
        // Also on the way out of a request that the loss of this very
        // connection ends: nothing may be thrown here. The reply is not waited
        // for: the server ends the transaction (and frees its locks) as soon as
        // the command arrives, and the next user of the connection reads the
        // answer first.
        m_ahead.clear();
        m_deferred.clear();
        if (!healthy() || m_in_flight)
            return;
        m_in_flight = PQsendQuery(m_conn.get(), "ROLLBACK") == 1;
        m_ran = false;
    }

    // Runs a statement prepared once on this connection, with the commands
    // held back, the deferred statements and the preparation in the same round trip.
    Result run_prepared(const std::string& sql, int count, const std::vector<const char*>& values) {
        return first_trip([&]() -> Result {
            settle_in_flight();
            m_ran = true;
            auto found = m_prepared.find(sql);
            if (found != m_prepared.end() && m_ahead.empty() && m_deferred.empty()) {
                Result result(
                    PQexecPrepared(m_conn.get(), found->second.c_str(), count, values.data(), nullptr, nullptr, 0));
                return settle(result) ? std::move(result) : nullptr;
            }
            std::vector<Result> results = pipeline(Last{&sql, &values, nullptr}, nullptr);
            return settle_all(results) ? std::move(results.back()) : nullptr;
        });
    }

    // Sends the statement later, with the next one or with the commit: a
    // writer's last statement then costs no round trip of its own. With a
    // `reader`, its result goes there.
    void defer(const std::string& sql, const std::vector<std::string>& values, const std::vector<bool>& null,
               PgStatement* reader = nullptr) {
        m_deferred.push_back({sql, values, null, reader});
        m_ran = true;
    }
    // Sends what waits (statements sent ahead among it) on its own; each
    // statement sent ahead learns from its own result how it went.
    void run_deferred() {
        if (m_ahead.empty() && m_deferred.empty())
            return;
        first_trip([&] {
            settle_in_flight();
            m_ran = true;
            std::vector<Result> results = pipeline(Last{nullptr, nullptr, nullptr}, nullptr);
            return settle_all(results);
        });
    }
    void forget(const PgStatement* reader) {
        m_deferred.erase(std::remove_if(m_deferred.begin(), m_deferred.end(),
                                        [reader](const Deferred& d) { return d.reader == reader; }),
                         m_deferred.end());
    }

    // True for a result that succeeded. A lost connection, or a server that
    // shuts down, throws: the request ends with 503 and the pool connects anew.
    bool settle(const Result& result) {
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            const char* tuples = PQcmdTuples(result.get());
            m_changes = tuples && *tuples ? std::atoi(tuples) : 0;
            return true;
        }
        if (status == PGRES_PIPELINE_ABORTED) {
            m_error = "skipped after an earlier error";
            return false;
        }
        m_error = first_line(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_conn.get()));
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state ? state : "";
        if (!healthy() || code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0)
            lose();
        return false;
    }

private:
    void hold_back(std::string command) {
        m_ahead.push_back(std::move(command));
        m_ran = false;
    }

    // Runs a trip to the server. One that begins a transaction and does not
    // commit it leaves nothing applied when the connection breaks under it
    // (the server rolls back what it began): it is sent once more, on a new
    // connection, rather than fail the request. Any other trip lost is
    // undecided and fails as it is.
    template <typename Trip>
    auto first_trip(const Trip& trip) -> decltype(trip()) {
        if (m_ahead.empty() || m_ahead.front().rfind("BEGIN", 0) != 0)
            return trip();
        const std::vector<std::string> ahead = m_ahead;
        const std::vector<Deferred> deferred = m_deferred;
        try {
            return trip();
        } catch (const Unavailable&) {
            std::string error;
            bool lasting = false;
            if (!connect(error, lasting))
                throw;
            m_ahead = ahead;
            m_deferred = deferred;
            return trip();
        }
    }

    [[noreturn]] void lose() {
        m_conn.reset();
        m_in_flight = false;
        ++m_losses;
        throw Unavailable("database connection lost: " + m_error);
    }

    // Reads the answer to a command sent without waiting.
    void settle_in_flight() {
        if (!m_in_flight)
            return;
        m_in_flight = false;
        // A failed rollback matters only when the connection went with it.
        while (PGresult* raw = PQgetResult(m_conn.get())) {
            Result result(raw);
            const ExecStatusType status = PQresultStatus(raw);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                m_error = first_line(PQresultErrorMessage(raw));
        }
        if (!healthy())
            lose();
    }

    // What ends a pipeline: a statement with its values, or a fixed command.
    struct Last {
        const std::string* sql;
        const std::vector<const char*>* values;
        const char* command;
    };

    // True when every result succeeded; the first failure explains the rest
    // (they were skipped for it).
    bool settle_all(std::vector<Result>& results) {
        for (Result& result : results)
            if (!settle(result))
                return false;
        return true;
    }

    // Sends at once the held-back commands, the deferred statements (each
    // prepared first where this connection has not yet), and `last`, if any;
    // calls `sent` once all is on its way. A statement sent ahead gets its
    // result; the others' come back, one per command or statement, `last`'s last.
    std::vector<Result> pipeline(const Last& last, const std::function<void()>* sent) {
        PGconn* conn = m_conn.get();
        // Per result to come: the index in `fresh` of a preparation, or -1,
        // and the statement that takes it, if any.
        std::vector<int> preparing;
        std::vector<PgStatement*> readers;
        std::vector<std::pair<std::string, std::string>> fresh;  // statement, name: prepared here
        bool ok = PQenterPipelineMode(conn) == 1;
        auto send_command = [&](const char* text) {
            ok = ok && PQsendQueryParams(conn, text, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
            if (ok) {
                preparing.push_back(-1);
                readers.push_back(nullptr);
            }
        };
        auto send_statement = [&](const std::string& sql, int count, const char* const* values, PgStatement* reader) {
            std::string name;
            if (auto known = m_prepared.find(sql); known != m_prepared.end()) {
                name = known->second;
            } else {
                for (const auto& [text, given] : fresh)
                    if (text == sql)
                        name = given;
                if (name.empty()) {
                    name = "s" + std::to_string(m_names++);
                    ok = ok && PQsendPrepare(conn, name.c_str(), sql.c_str(), 0, nullptr) == 1;
                    if (ok) {
                        preparing.push_back(static_cast<int>(fresh.size()));
                        readers.push_back(reader);
                        fresh.emplace_back(sql, name);
                    }
                }
            }
            ok = ok && PQsendQueryPrepared(conn, name.c_str(), count, values, nullptr, nullptr, 0) == 1;
            if (ok) {
                preparing.push_back(-1);
                readers.push_back(reader);
            }
        };
        for (const std::string& command : m_ahead) send_command(command.c_str());
        for (const Deferred& statement : m_deferred) {
            std::vector<const char*> values(statement.values.size());
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = statement.null[i] ? nullptr : statement.values[i].c_str();
            send_statement(statement.sql, static_cast<int>(values.size()), values.data(), statement.reader);
        }
        if (last.sql)
            send_statement(*last.sql, static_cast<int>(last.values->size()), last.values->data(), nullptr);
        else if (last.command)
            send_command(last.command);
        ok = ok && PQpipelineSync(conn) == 1;
        m_ahead.clear();
        m_deferred.clear();
        if (sent)
            (*sent)();
        if (!ok) {
            m_error = first_line(PQerrorMessage(conn));
            lose();
        }
        // Each command's result is followed by a null, and the sync's result
        // marks the end; a broken connection gives nulls only.
        const size_t expected = preparing.size();
        std::vector<Result> results;
        std::set<PgStatement*> taken;
        size_t nulls = 0, seen = 0;
        while (nulls <= expected + 1) {
            Result result(PQgetResult(conn));
            if (!result) {
                ++nulls;
                continue;
            }
            if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC)
                break;
            if (seen >= expected)
                continue;
            PgStatement* const taker = readers[seen];
            if (const int prepared = preparing[seen++]; prepared >= 0) {
                // Known from now on only if the server took it.
                if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
                    m_prepared.emplace(fresh[static_cast<size_t>(prepared)]);
                    continue;
                }
                // Its reason comes first; what follows was skipped for it.
            }
            if (taker) {
                // The first result is the one that tells (a failed preparation's reason).
                if (taken.insert(taker).second)
                    taker->take(std::move(result));
                continue;
            }
            results.push_back(std::move(result));
        }
        if (seen < expected || PQexitPipelineMode(conn) != 1) {
            m_error = first_line(PQerrorMessage(conn));
            lose();
        }
        return results;
    }

private:
    Conn m_conn;
    std::string m_url;
    std::string m_name;
    std::map<std::string, std::string> m_prepared;
    std::vector<std::string> m_ahead;  // fixed commands that go with the next statement
    std::vector<Deferred> m_deferred;  // statements that go with the next one or the commit
    uint64_t m_names = 0;               // prepared statements named so far
    bool m_ran = false;                // something reached the server since the last begin
    bool m_in_flight = false;          // a command whose answer is not read yet
    bool m_ended_by_server = false;    // the server said it closes the connection
    std::string m_error;
    int m_changes = 0;
    std::atomic<int>& m_losses;
    int m_seen_losses = 0;
};

bool PgStatement::execute() {
    std::vector<const char*> values(static_cast<size_t>(m_count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = m_null[i] ? nullptr : m_values[i].c_str();
    m_result = m_db.run_prepared(m_sql, m_count, values);
    m_executed = true;
    m_row = -1;
    return m_result != nullptr;
}

PgStatement::~PgStatement() {
    if (m_sent_ahead)
        m_db.forget(this);
}

bool PgStatement::ensure_executed() {
    if (m_sent_ahead) {
        m_db.run_deferred();
        if (m_sent_ahead) {  // the trip ended without its result
            m_db.forget(this);
            m_sent_ahead = false;
            m_executed = true;
        }
    }
    if (!m_executed)
        return execute();
    if (m_pending) {
        const bool ok = m_db.settle(m_pending);
        m_result = ok ? std::move(m_pending) : nullptr;
        m_pending.reset();
    }
    return m_result != nullptr;
}

bool PgStatement::step() {
    if (!ensure_executed())
        return false;
    if (m_row + 1 >= PQntuples(m_result.get()))
        return false;
    ++m_row;
    return true;
}

bool PgStatement::run() {
    return ensure_executed();
}

bool PgStatement::run_last() {
    m_db.defer(m_sql, m_values, m_null);
    return true;
}

void PgStatement::send_ahead() {
    if (m_executed || m_sent_ahead)
        return;
    m_db.defer(m_sql, m_values, m_null, this);
    m_sent_ahead = true;
}

class PgEngine : public Engine {
public:
    PgEngine(std::string url, const DatabaseSettings& settings)
        : m_url(std::move(url)), m_settings(settings), m_locks(settings, m_url, m_losses) {}

    bool open(std::string& error) {
        // The database may still be starting: wait for it, but not for a
        // password or a name that will stay wrong.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_settings.wait_seconds);
        for (;;) {
            bool lasting = false;
            if (m_locks.connect(error, lasting))
                break;
            if (lasting || std::chrono::steady_clock::now() >= deadline) {
                error = "cannot connect to the database: " + error;
                return false;
            }
            log_line("waiting for the database: %s", error.c_str());
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // Instances starting together migrate one after the other; the later
        // ones find the schema current.
        const int64_t key = lock_key(LockClass::Migration, "schema");
        Stmt lock(m_locks, "SELECT pg_advisory_lock(?1)");
        if (!lock.bind(1, key).step()) {
            error = "cannot lock the schema: " + m_locks.error_text();
            return false;
        }
        const bool migrated = schema::migrate(m_locks, error);
        Stmt unlock(m_locks, "SELECT pg_advisory_unlock(?1)");
        unlock.bind(1, key).step();
        return migrated;
    }

    Lease connection() override {
        PgConnection* lent = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_waiting.empty() || (m_idle.empty() && static_cast<int>(m_all.size()) >= m_settings.connections)) {
                // A connection given back goes to the longest waiting request:
                // when requests outnumber connections, none waits while later
                // ones take the connections it was woken for.
                Waiter me;
                m_waiting.push_back(&me);
                if (!me.woken.wait_for(lock, std::chrono::seconds(m_settings.wait_seconds),
                                       [&me] { return me.given != nullptr; })) {
                    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), &me));
                    throw Unavailable("no database connection free");
                }
                lent = me.given;
            } else if (!m_idle.empty()) {
                lent = m_idle.back();
                m_idle.pop_back();
            } else {
                m_all.push_back(std::make_unique<PgConnection>(m_settings, m_url, m_losses));
                lent = m_all.back().get();
            }
        }
        if (!lent->trusted() || !lent->still_open()) {
            std::string error;
            bool lasting = false;
            if (!lent->connect(error, lasting)) {
                give_back(lent);
                throw Unavailable("cannot connect to the database: " + error);
            }
        }
        return Lease(*lent, [this, lent] { give_back(lent); });
    }

    bool try_lock(int64_t key) override {
        std::lock_guard<std::mutex> lock(m_lock_mutex);
        reconnect_locks();
        Stmt take(m_locks, "SELECT pg_try_advisory_lock(?1)");
        if (!take.bind(1, key).step() || take.text(0) != "t")
            return false;
        m_held.insert(key);
        return true;
    }

    void unlock(int64_t key) override {
        std::lock_guard<std::mutex> lock(m_lock_mutex);
        if (!m_held.erase(key) || !m_locks.healthy())
            return;
        try {
            Stmt free(m_locks, "SELECT pg_advisory_unlock(?1)");
            free.bind(1, key).step();
        } catch (const Unavailable&) {
            // Gone with the connection, and so the lock.
        }
    }

    bool shared() const override { return true; }

    // On the connection that holds the locks, which no request waits for.
    bool reachable() override {
        std::lock_guard<std::mutex> lock(m_lock_mutex);
        try {
            reconnect_locks();
            return Stmt(m_locks, "SELECT 1").step();
        } catch (const Unavailable&) {
            return false;
        }
    }

private:
    void give_back(PgConnection* connection) {
        // A connection left inside a transaction (a request that threw) is
        // cleaned before anyone else gets it.
        connection->release();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.empty()) {
            m_idle.push_back(connection);
            return;
        }
        Waiter* next = m_waiting.front();
        m_waiting.pop_front();
        next->given = connection;
        next->woken.notify_one();
    }

    // After the database restarted, the locks this instance held went with
    // the old connection: they are taken again, and one another instance took
    // meanwhile is logged (its writer and ours may then overlap once).
    void reconnect_locks() {
        if (m_locks.trusted() && m_locks.still_open())
            return;
        std::string error;
        bool lasting = false;
        if (!m_locks.connect(error, lasting))
            throw Unavailable("cannot connect to the database: " + error);
        for (int64_t key : m_held) {
            Stmt take(m_locks, "SELECT pg_try_advisory_lock(?1)");
            if (!take.bind(1, key).step() || take.text(0) != "t")
                log_line("warning: a lock held before the database restarted is now held elsewhere");
        }
    }

    const std::string m_url;
    const DatabaseSettings m_settings;
    std::atomic<int> m_losses{0};
    std::mutex m_mutex;
    // A request waiting for a connection, and the one given to it.
    struct Waiter {
        std::condition_variable woken;
        PgConnection* given = nullptr;
    };
    std::vector<std::unique_ptr<PgConnection>> m_all;
    std::vector<PgConnection*> m_idle;
    std::deque<Waiter*> m_waiting;  // oldest first
    std::mutex m_lock_mutex;
    PgConnection m_locks;
    std::set<int64_t> m_held;
};

}  // namespace

std::unique_ptr<Engine> open_postgresql(const std::string& url, const DatabaseSettings& settings, std::string& error) {
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &parse_error);
    if (!options) {
        error = "malformed database URL: " + first_line(parse_error ? parse_error : "out of memory");
        PQfreemem(parse_error);
        return nullptr;
    }
    bool has_password = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string(o->keyword) == "password" && o->val && *o->val)
            has_password = true;
    PQconninfoFree(options);
    // A password on the command line is readable by every user of the machine.
    if (has_password) {
        error = "the database URL holds a password: give it in PGPASSWORD or a .pgpass file instead";
        return nullptr;
    }
    auto engine = std::make_unique<PgEngine>(url, settings);
    try {
        if (!engine->open(error))
            return nullptr;
    } catch (const Unavailable& lost) {
        error = lost.what();
        return nullptr;
    }
    return engine;
}

}  // namespace utoserver
