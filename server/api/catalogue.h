#pragma once
// Catalogue nodes (categories, sub-categories, courses, chapters, sections) of
// one account. The caller holds the database lock and, for changes, a transaction.
#include <json/json.h>
#include <cstdint>
#include <string>
#include <vector>
#include "database.h"
#include "status.h"

namespace utoserver::catalogue {

bool exists(Connection& db, int64_t account, const std::string& uuid);
Status add(Connection& db, int64_t account, const Json::Value& request);
// The same in one statement that holds its checks, sent with the commit where
// the engine can: the transaction's commit fails where `add` would refuse, and
// a request `add` would refuse before asking the database is undecided.
Status add_at_once(Connection& db, int64_t account, const Json::Value& request);
Status update(Connection& db, int64_t account, const Json::Value& request);
// Deletes the node, every node below it and every file they hold; the upload
// keys of the deleted files go to `upload_keys`.
Status remove(Connection& db, int64_t account, const std::string& uuid,
              std::vector<std::string>& upload_keys);
// The categories, sub-categories and courses as nested {myself, children} objects.
Json::Value tree(Connection& db, int64_t account);
// A node's direct children and files ("courses", "files"), or its whole subtree
// with files ("files_tree").
Status list(Connection& db, int64_t account, const std::string& uuid, bool flat, Json::Value& reply);

}  // namespace utoserver::catalogue
