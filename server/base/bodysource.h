#pragma once
// The body of a request as the parts that keep its bytes read it: the HTTP
// side gives it, a store takes from it.
#include <cstddef>

namespace utoserver {

// The rest of a request body, read by whoever keeps it.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Up to `size` bytes into `data`: how many came; 0 once the body ended early.
    virtual size_t read(char* data, size_t size) = 0;
    // True once the body ended early (the sender left or fell silent).
    virtual bool ended() const = 0;
    // Whether move_to() can be used instead of read(); readies it.
    virtual bool can_move() { return false; }
    // Moves up to `size` bytes to the file `fd` at its position without
    // passing them through this process; how many the file took. Fewer than
    // asked while the body has not ended: the file refused the rest.
    virtual size_t move_to(int /*fd*/, size_t /*size*/) { return 0; }
};

}  // namespace utoserver
