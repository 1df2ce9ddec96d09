// Ranged reads of a protected file for scripts/bench-vault: VaultReader against
// plain pread of the same file, at the same random offsets, alternating rounds.
// Prints one line per round: "reader MB/s pread MB/s".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "vaultreader.h"

namespace {

using Clock = std::chrono::steady_clock;

// A megabyte here is 10^6 bytes, while the READ_KIB argument counts in units of 1024; the duration
// in double keeps the fraction of a second.
double mb_per_s(uint64_t bytes, Clock::duration took) {
    return bytes / 1e6 / std::chrono::duration<double>(took).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 5) {
        fprintf(stderr, "usage: uto_vaultbench FILE KEYFILE READ_KIB ROUNDS\n");
        return 2;
    }
    std::ifstream key_file(argv[2]);
    std::stringstream text;
    text << key_file.rdbuf();
    // Line ends after the key are cut off, so a key file saved with a final newline gives the same
    // key as one without.
    std::string key = text.str();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    const size_t length = std::strtoull(argv[3], nullptr, 10) * 1024;
    const int rounds = std::atoi(argv[4]);

    uto::VaultReader reader;
    if (!reader.open(argv[1], key)) {
        fprintf(stderr, "uto_vaultbench: %s\n", reader.error().c_str());
        return 1;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    // A file shorter than one read is refused here, because the unsigned subtraction for the
    // offset range below would wrap around.
    if (fd < 0 || reader.header().plain_size < length) {
        fprintf(stderr, "uto_vaultbench: cannot read %s\n", argv[1]);
        return 1;
    }
    // The fixed seed gives the same series of offsets on every start, so that separate runs read
    // the same places.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<uint64_t> where(0, reader.header().plain_size - length);
    std::vector<char> buffer(length);
    std::string out;
    const int reads = 128;
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint64_t> offsets(reads);
        for (uint64_t& offset : offsets) offset = where(random);
        const auto t0 = Clock::now();
        for (uint64_t offset : offsets) {
            // A result shorter than asked ends the run, since the rate below counts each read at
            // its full length.
            if (!reader.read(offset, length, out) || out.size() != length) {
                fprintf(stderr, "uto_vaultbench: %s\n", reader.error().c_str());
                return 1;
            }
        }
        const auto t1 = Clock::now();
        // The protected file's own bytes at the same places, as a player without
        // protection would read them.
        for (uint64_t offset : offsets) {
            // Sixteen more bytes are skipped for each whole segment before the offset, so the
            // division has to round down before the multiplication. With segments of 65536, offset
            // 131077 gives 131077 / 65536 = 2, so 32 bytes are added besides the header.
            const uint64_t at =
                reader.header().header_size + offset + offset / reader.header().segment_size * 16;
            if (::pread(fd, buffer.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
                fprintf(stderr, "uto_vaultbench: short read\n");
                return 1;
            }
        }
        const auto t2 = Clock::now();
        printf("%.0f %.0f\n", mb_per_s(uint64_t(reads) * length, t1 - t0),
               mb_per_s(uint64_t(reads) * length, t2 - t1));
    }
    ::close(fd);
    return 0;
}
