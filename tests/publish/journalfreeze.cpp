// Preloaded into utopublish by a test: the process stops itself (SIGSTOP)
// right after its work journal committed an encryption checkpoint that holds
// at least UTO_FREEZE_SEGMENTS segments, or (with UTO_FREEZE_MULTIPART) the
// multipart upload it began in object storage, and says "frozen" on standard
// error, so that the test kills it exactly there, as a crash would.
#include <dlfcn.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int sqlite3_step(sqlite3_stmt* statement) {
    using Step = int (*)(sqlite3_stmt*);
    static const Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
    const int result = real(statement);
    const char* wanted = std::getenv("UTO_FREEZE_SEGMENTS");
    const bool multipart = std::getenv("UTO_FREEZE_MULTIPART") != nullptr;
    if (result != SQLITE_DONE || (!wanted && !multipart))
        return result;
    char* sql = sqlite3_expanded_sql(statement);
    const bool job = sql && std::strstr(sql, "INSERT INTO jobs");
    const char* at = job && wanted ? std::strstr(sql, " segments=") : nullptr;
    const bool there =
        (at && std::strtoll(at + std::strlen(" segments="), nullptr, 10) >= std::atoll(wanted)) ||
        (job && multipart && std::strstr(sql, "'uto-multipart "));
    sqlite3_free(sql);
    if (there) {
        std::fputs("frozen\n", stderr);
        std::fflush(stderr);
        std::raise(SIGSTOP);
    }
    return result;
}
