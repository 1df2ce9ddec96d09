// The account readers of the shared store: what the upload configuration sent
// at sign-in means for uploads and addresses.
#include "frame/gdata.h"

#include "account/user.h"

// Reads the value without raising an error and also works before the store has been created.
int current_upload_type() {
    return global_data ? global_data->value("upload_type").toInt() : 0;
}

// A missing or non-numeric entry converts to 0 and raises the error. A worker thread still gets
// the 0 back, because the error is only queued there.
int GData::upload_type() {
    const int type = value("upload_type").toInt();
    if (type == 0)
        raise_error(tr("upload_type 未配置！"));
    return type;
}

QString GData::bandwidth_text() {
    return uto::bandwidth_text(value("flow_size").toLongLong());
}

// Text of blanks alone counts as missing. Callers on a worker thread must be ready for an empty
// result while the queued error waits for the GUI thread.
std::string GData::required_text(const QString& key) {
    const QString text = value(key).toString().trimmed();
    if (text.isEmpty())
        raise_error(tr("%1 未配置！").arg(key));
    return text.toUtf8().toStdString();
}

bool GData::ad_open() {
    bool number = false;
    const std::string text = required_text("uto2_ad_open-ad_open");
    // `number` turns false for text such as "1x", so only a value that reads as the integer 1
    // opens it.
    const int flag = QString::fromStdString(text).trimmed().toInt(&number);
    return !text.empty() && number && flag == 1;
}

// For type 5 the address is built from `flow_ip`: kind 1 gives "/images/" with variant 2 and
// "/upload/" with variant 1, while kind 2 ignores the variant. The object stores have one
// configured domain per kind. Other combinations give empty text.
std::string GData::media_domain(int kind_of_file, int variant) {
    const int type = upload_type();
    if (type == kBandwidthServerUpload) {
        const std::string host = required_text("flow_ip");
        if (kind_of_file == 2 || (kind_of_file == 1 && variant == 1))
            return "http://" + host + "/upload/";
        if (kind_of_file == 1 && variant == 2)
            return "http://" + host + "/images/";
        return {};
    }
    if (type == 1 || type == 3) {
        if (kind_of_file == 1)
            return required_text("qiniu_imgdomain");
        if (kind_of_file == 2)
            return required_text("qiniu_videodomain");
        return {};
    }
    if (type == 2 || type == 4) {
        if (kind_of_file == 1)
            return required_text("ali_imgdomain");
        if (kind_of_file == 2)
            return required_text("ali_videodomain");
    }
    return {};
}

namespace {
// Makes file names appendable directly: "host" becomes "host/", and "host/" stays as it is.
std::string with_slash(std::string domain) {
    if (domain.empty() || domain.back() != '/')
        domain += '/';
    return domain;
}
}  // namespace

std::string GData::image_domain(int variant) {
    return with_slash(media_domain(1, variant));
}

std::string GData::video_domain() {
    return with_slash(media_domain(2, 2));
}
