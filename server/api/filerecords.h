#pragma once
// File records (videos, audio, pictures) and content keys of one account. The
// caller holds the database lock and, for changes, a transaction.
#include <json/json.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "database.h"
#include "status.h"

namespace utoserver::filerecords {

// Bytes the account stores: its uploads to this server by their declared
// length, finished or not, and its file records whose bytes lie elsewhere (no
// upload of the account under the record's key) by their size.
int64_t used_space(Connection& db, int64_t account);
// The upload key of the account's file record, when it has one.
std::vector<std::string> upload_keys(Connection& db, int64_t account, const std::string& uuid);
// The account's files held by one node, or, given `with_subtree` (an SQL
// prefix that makes the table `sub(uuid)` of nodes from ?1 the account and ?2
// the node), by any node of `sub`; in sibling order. Made ready first so that
// the read may share a trip to the database with others (see Stmt::send_ahead).
class FilesRead {
public:
    FilesRead(Connection& db, int64_t account, const std::string& node, const std::string& with_subtree = {});
    void send_ahead() { m_rows.send_ahead(); }
    Json::Value list();
    // The files by holder; each of `holders` has an entry, and files of no such holder are left out.
    std::map<std::string, Json::Value> by_holder(const std::vector<std::string>& holders);

private:
    int64_t m_account;
    Stmt m_rows;
};
// Registers a file, or rewrites it when the account already has one with that
// uuid; with must_exist an unknown uuid is an error.
Status put(Connection& db, int64_t account, const Json::Value& request, bool must_exist);
// Registers a new file in one statement that holds its checks, sent with the
// commit where the engine can: the transaction's commit fails where `put` would
// refuse or rewrite, and a request `put` would refuse before asking the
// database is undecided.
Status add_at_once(Connection& db, int64_t account, const Json::Value& request);
Status set_order(Connection& db, int64_t account, const Json::Value& request);
Status rename(Connection& db, int64_t account, const Json::Value& request);
Status remove(Connection& db, int64_t account, const std::string& uuid);

}  // namespace utoserver::filerecords
