#pragma once
#include <QString>

namespace uto {

// Hardware address of the adapter that carries the first non-loop-back IPv4
// address; empty when no adapter matches.
QString machine_address();

}  // namespace uto
