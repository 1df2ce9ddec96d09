#pragma once
// The library's threads are named "v-" and their part, as the system shows
// them per thread (in `top -H`, in /proc, and in bench-vault's table).
#include <pthread.h>

#include <string>

namespace uto::vault {

inline void name_thread(const std::string& part) {
    pthread_setname_np(pthread_self(), ("v-" + part).substr(0, 15).c_str());
}

}  // namespace uto::vault
