#pragma once
// The record of a file added to a section's work list: where its protected
// output goes, the object name it is stored under, its kind and its order.
#include <QString>
#include "course/data/itemdata.h"

namespace uto {

// Kinds of added files (`file_type`).
enum FileKind { kVideoFile = 0, kAudioFile = 1, kImageFile = 5 };

struct NewFile {
    QString path;
    QString section_uuid;
    bool need_encrypt = true;
    int file_type = kVideoFile;
    QString save_dir;
    int order_num = 0;
    int account_id = 0;
};

// What the work list does with a path: accepted at all, encrypted or not, and
// which kind; false for a suffix the list does not take.
bool classify_file(const QString& path, bool* need_encrypt, int* file_type);

// A fresh record for the file (see the rules in the .cpp). Videos and audio
// are probed for their duration; one the probe finds nothing to play in gets
// its reason in `refusal` (when given), and must not be sent.
tree::ItemData* new_file_record(const NewFile& file, QString* refusal = nullptr);

}  // namespace uto
