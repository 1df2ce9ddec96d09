#include "fakemgr.h"

std::string FakeAppData::others(const char* key) {
    auto it = other.find(key ? key : "");
    return it == other.end() ? std::string() : it->second;
}
