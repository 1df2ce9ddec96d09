// The client's address behind proxies: the input's first line lists trusted
// proxies (apart by spaces), its second the peer, the rest is what
// X-Forwarded-For said.
#include <cstdint>
#include <sstream>
#include <string>
#include "fuzzcheck.h"
#include "trustedproxies.h"

using namespace utoserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(bytes), size));
    std::string networks, peer, forwarded;
    std::getline(input, networks);
    std::getline(input, peer);
    std::getline(input, forwarded, '\0');

    TrustedProxies proxies;
    std::istringstream each(networks);
    for (std::string network; each >> network;) proxies.add(network);
    const std::string normal = normal_address(peer);
    FUZZ_CHECK(normal_address(normal) == normal);
    FUZZ_CHECK(!proxies.trusted(peer) || !normal.empty());

    // Either the peer itself or one address of the field, in its plain form.
    const std::string client = proxies.client(peer, forwarded);
    FUZZ_CHECK(client == peer || (normal_address(client) == client && proxies.trusted(peer)));
    return 0;
}
