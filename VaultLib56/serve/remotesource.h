#pragma once
// A protected file on a web server (the bandwidth server, object storage),
// read with ranged requests: only the bytes asked for travel. The answers are
// checked against what was asked, so a server that ignores ranges, sends more
// or less, or changes the file on the way ends the read instead of feeding
// wrong bytes to the reader.
#include "vaultsource.h"

#include <mutex>
#include <string>
#include <vector>

typedef void CURL;

namespace uto::serve {

class RemoteSource : public vault::ByteSource {
public:
    explicit RemoteSource(std::string url);
    ~RemoteSource() override;
    RemoteSource(const RemoteSource&) = delete;
    RemoteSource& operator=(const RemoteSource&) = delete;

    // Asks the server for the file's size; call before anything else.
    bool open(std::string& error);
    bool size(uint64_t& bytes, std::string& error) override;
    bool read_at(uint64_t offset, unsigned char* buf, size_t len, size_t& got, std::string& error) override;

    // The address without what may be secret in it (user, query), for messages.
    static std::string shown(const std::string& url);

private:
    struct Answer;
    bool fetch(uint64_t first, uint64_t last, Answer& answer, std::string& error);
    CURL* borrow();
    void give_back(CURL* handle);

    const std::string m_url;
    uint64_t m_size = 0;  // set by open(), before other threads read
    std::mutex m_mutex;
    std::vector<CURL*> m_idle;  // handles keep their connections for the next request
};

}  // namespace uto::serve
