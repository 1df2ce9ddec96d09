/*
 * Looks a course's pictures up by type in list order, passing over null entries.
 */
#include "course/data/itemdata.h"

namespace tree {

ItemData* first_image(const ItemData* course, int type) {
    if (!course)
        return nullptr;
    for (ItemData* image : course->images) {
        if (image && image->file_type == type)
            return image;
    }
    return nullptr;
}

}  // namespace tree
