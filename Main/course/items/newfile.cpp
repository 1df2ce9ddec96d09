#include "course/items/newfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include "course/items/mediaprobe.h"
#include "course/items/outputname.h"
#include "frame/common/common.h"

namespace uto {

// The path is lowercased first, so "A.MP4" matches ".mp4". On false both outputs keep their old
// values, so look at the result before reading them.
bool classify_file(const QString& path, bool* need_encrypt, int* file_type) {
    static const char* const videos[] = {".mp4", ".avi", ".mpg", ".rmvb", ".flv", ".wmv", ".mkv"};
    static const char* const images[] = {".jpg", ".png", ".jpeg"};
    const QString lower = path.toLower();
    for (const char* suffix : images) {
        if (lower.endsWith(suffix)) {
            *need_encrypt = false;
            *file_type = kImageFile;
            return true;
        }
    }
    if (lower.endsWith(".mp3")) {
        *need_encrypt = false;
        *file_type = kAudioFile;
        return true;
    }
    for (const char* suffix : videos) {
        if (lower.endsWith(suffix)) {
            *need_encrypt = true;
            *file_type = kVideoFile;
            return true;
        }
    }
    return false;
}

tree::ItemData* new_file_record(const NewFile& file, QString* refusal) {
    const QFileInfo info(file.path);
    auto* record = new tree::ItemData;
    record->account_id = file.account_id;
    record->category = tree::kFile;
    record->uuid = new_uuid_text();
    record->parent_uuid = file.section_uuid;
    record->name = info.fileName();
    record->file_path = QString(info.absoluteFilePath()).replace('\\', '/');
    record->src_size = info.size();
    record->status = 0;
    record->upload_finished = false;
    record->on_server = false;
    record->need_upload = true;
    record->order_num = file.order_num;
    // Protected files take ".uto6"; other files keep their own complete suffix.
    const QString suffix = file.need_encrypt ? QStringLiteral(".uto6") : "." + info.completeSuffix();
    if (file.need_encrypt) {
        record->uto_path = choose_output_path(file.save_dir, info.fileName(), suffix);
    } else {
        record->uto_path = record->file_path;
        record->size = record->src_size;
        record->duration = 0;
    }
    record->upload_key = QCoreApplication::translate("VideoItem", "%1-%2%3")
                             .arg(file.account_id)
                             .arg(new_uuid_text(), suffix);
    if (file.file_type == kVideoFile || file.file_type == kAudioFile) {
        const MediaProbe probe = probe_media(record->file_path);
        record->duration = probe.seconds;
        if (!probe.playable && refusal)
            *refusal = QCoreApplication::translate("VideoItem", "无法识别的媒体文件");
    }
    record->file_type = file.file_type;
    return record;
}

}  // namespace uto
