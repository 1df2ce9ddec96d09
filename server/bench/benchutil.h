#pragma once
// What the load generators share: JSON bodies, the password digest the
// program sends, percentiles of latencies, the server side's processor time.
#include <json/json.h>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

std::string write(const Json::Value& value);
bool parse(const std::string& text, Json::Value& value);
std::string md5_hex(const std::string& text);
// A catalogue node as the program sends it.
Json::Value node(const std::string& uuid, const std::string& parent, int category);
// The value below which a share `p` of the sorted latencies lies.
double percentile(const std::vector<double>& sorted, double p);
// Nanoseconds of processor time the processes spent so far: every thread of
// the processes in UTO_BENCH_PIDS and the children of those in
// UTO_BENCH_PARENTS (PostgreSQL's backends), space-separated lists.
int64_t server_side_ns();

}  // namespace bench
