#pragma once

namespace uto {

// Registers the title-bar, shadow and page pictures and the built-in theme.
// Resources of a static library are only linked in when something calls this.
void init_skin_resources();

}  // namespace uto
