/*
 * Translates the preview tool's English error text into a sentence for the user, by searching it
 * for known fragments.
 */
#include "course/items/previewreason.h"

#include <QCoreApplication>

namespace uto {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Preview", text);
}

}  // namespace

QString preview_failure_reason(const QString& tool_text) {
    struct Reason {
        const char* marks[4];
        const char* text;
    };
    // In the order the tool reports them: the first that matches says most.
    static const Reason reasons[] = {
        {{"wrong content key"}, "加密文件与该视频的密钥不符，可能已被另一个视频的加密文件替换。"},
        {{"not a protected file", "damaged", "does not verify", "read beyond the end"},
         "加密文件已损坏或被改动，无法播放。"},
        {{"cannot open input file", "No such file", "is not a regular file"}, "找不到加密文件，它可能已被移动或删除。"},
        {{"cannot set up a connection", "cannot read ", "the file at "}, "无法连接视频所在的服务器，请检查网络后重试。"},
    };
    // Row order decides when several fragments occur: "cannot read x: No such file" matches the
    // missing-file row before the connection row is reached.
    for (const Reason& reason : reasons) {
        for (const char* mark : reason.marks) {
            // Rows with fewer than four marks are padded with null pointers, which must be
            // skipped.
            if (mark && tool_text.contains(QLatin1String(mark), Qt::CaseInsensitive))
                return tr(reason.text);
        }
    }
    return tr("预览程序无法打开该视频。");
}

}  // namespace uto
