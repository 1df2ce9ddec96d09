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
Json::Value files_of(Connection& db, int64_t account, const std::string& node_uuid);
// The files of each of the nodes, in one query; every node has an entry.
std::map<std::string, Json::Value> files_of(Connection& db, int64_t account,
                                            const std::vector<std::string>& node_uuids);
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
// The video's content key: made at random on first request, the same afterwards.
// Runs outside a transaction: each of its statements stands alone.
Status content_key(Connection& db, int64_t account, const Json::Value& request, Json::Value& reply);

}  // namespace utoserver::filerecords
