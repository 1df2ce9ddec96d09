#pragma once
// What the file server reads from a request's fields: the numbers of a
// resumable upload (Upload-Offset, Upload-Length) and the byte range of a
// download (Range).
#include <cstdint>
#include <string>

namespace utoserver {

// A count of bytes as a field writes it: 1 to 18 decimal digits and nothing else.
bool field_number(const std::string& text, int64_t& out);

enum class RangeAsked { Whole, One, Unsatisfiable, Malformed };

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range of a file of `size` bytes,
// as [first, last]; several ranges are ignored (the whole file is sent). A
// single range that names no bytes of the file is not satisfiable; one that is
// not a range of bytes at all is malformed (both 416, only the first tells the
// size).
RangeAsked single_range(const std::string& header, int64_t size, int64_t& first, int64_t& last);

}  // namespace utoserver
