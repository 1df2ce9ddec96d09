/*
 * Registers the skin resources on the first call; later calls do nothing.
 */
#include "frame/skin/skinresources.h"

#include <QtGlobal>

// The resource macro cannot be used inside a namespace, hence this global function.
static void register_skin_resources() {
    Q_INIT_RESOURCE(skin);
}

namespace uto {

void init_skin_resources() {
    static const bool done = (register_skin_resources(), true);
    (void)done;
}

}  // namespace uto
