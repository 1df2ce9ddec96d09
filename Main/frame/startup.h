#pragma once
// The guarded part of the start: building the process-wide objects. An error
// there (a profile with bad content, a module whose entry function throws,
// memory running out) must not end in std::terminate: the user gets the "错误"
// box with a text and the process ends with exit code 0.
#include <exception>
#include <functional>
#include <QString>

namespace uto {

// Runs `build`; on any exception shows the box and ends the process.
void build_or_exit(const std::function<void()>& build);

// The box's text for an exception caught during the start.
QString startup_error_text(std::exception_ptr error);

}  // namespace uto
