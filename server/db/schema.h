#pragma once
// The versioned schema of both engines: numbered steps, each applied once in
// a transaction of its own, the version kept in the database.
#include <string>
#include "database.h"

namespace utoserver::schema {

// The version the steps lead to.
int latest();
// Applies the steps the database lacks. Several processes may call this at
// once: each step runs under the engine's write lock and checks the version
// again there, so it is applied once.
bool migrate(Connection& db, std::string& error);

}  // namespace utoserver::schema
