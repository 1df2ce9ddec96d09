/*
 * Gives the benchmarks one-line JSON, MD5 digests in hex, a percentile lookup and the processor
 * time that Linux counts under /proc. The helpers keep no state between calls. server_side_ns
 * returns a running total, so the cost of a run is the difference between a call before it and one
 * after it.
 */
#include "benchutil.h"
#include <dirent.h>
#include <openssl/evp.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace bench {

std::string write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool parse(const std::string& text, Json::Value& value) {
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

std::string md5_hex(const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), out, &n, EVP_md5(), nullptr);
    // Each byte becomes two digits, so the 16 bytes of MD5 give 32 characters; buf has room for
    // the two and the closing zero.
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", out[i]);
        hex += buf;
    }
    return hex;
}

Json::Value node(const std::string& uuid, const std::string& parent, int category) {
    Json::Value n;
    n["uuid"] = uuid;
    n["parent_uuid"] = parent;
    n["category"] = category;
    n["name"] = "节点 " + uuid;
    n["order_num"] = 1;
    return n;
}

// Takes the element at p times the size, so the input must already be in ascending order. With 10
// values, p = 0.5 reads index 5, and p = 1.0 gives 10, which is capped to the last index, 9.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

namespace {

std::vector<std::string> listed(const char* variable) {
    std::vector<std::string> out;
    std::istringstream words(std::getenv(variable) ? std::getenv(variable) : "");
    for (std::string word; words >> word;) out.push_back(word);
    return out;
}

// The time the process's threads ran, from the scheduler's own count (nanoseconds).
int64_t process_ns(const std::string& pid) {
    int64_t total = 0;
    const std::string tasks = "/proc/" + pid + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread that ended since the folder was read has no file left; the read fails and it
        // adds nothing.
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        int64_t ran = 0;
        if (stat >> ran)
            total += ran;
    }
    ::closedir(dir);
    return total;
}

std::string parent_of(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last one: in "12 (a b) S 7" the rest is "S 7" and the parent is "7".
    const size_t end = line.rfind(')');
    if (end == std::string::npos)
        return {};
    std::istringstream rest(line.substr(end + 2));
    std::string state, parent;
    rest >> state >> parent;
    return parent;
}

}  // namespace

int64_t server_side_ns() {
    int64_t total = 0;
    for (const std::string& pid : listed("UTO_BENCH_PIDS")) total += process_ns(pid);
    const std::vector<std::string> parents = listed("UTO_BENCH_PARENTS");
    if (parents.empty())
        return total;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (std::find(parents.begin(), parents.end(), parent_of(pid)) != parents.end() ||
            std::find(parents.begin(), parents.end(), pid) != parents.end())
            total += process_ns(pid);
    }
    if (proc)
        ::closedir(proc);
    return total;
}

}  // namespace bench
