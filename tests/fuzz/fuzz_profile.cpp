// The program's profile, the XML file beside it that names its servers: read
// from a file as start-up reads it; a content error is a ProfileError, never
// anything else.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <QByteArray>
#include <QFile>
#include "frame/appdata.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz-profile-" + std::to_string(::getpid()) +
               ".xml";
    }();
    QFile file(QString::fromStdString(path));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(size)) ==
               static_cast<qint64>(size));
    file.close();
    uto::AppData profile;
    try {
        profile.load(file.fileName());
        profile.login_addr();
        profile.move_local_server("http://127.0.0.1:18000");
    } catch (const uto::ProfileError& error) {
        FUZZ_CHECK(!error.text().isEmpty());
    }
    file.remove();
    return 0;
}
