#include "frame/center/centerparts.h"

namespace uto {

namespace {
CenterParts* installed = nullptr;
}

void set_center_parts(CenterParts* parts) {
    installed = parts;
}

CenterParts* center_parts() {
    static CenterParts none;
    return installed ? installed : &none;
}

}  // namespace uto
