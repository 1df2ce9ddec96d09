#pragma once
// The shared store of server-supplied values (account, quotas, configuration
// entries), the storage counters and the fatal-error path. Written on the GUI
// thread; workers started afterwards only read it.
#include <string>
#include <QMap>
#include <QObject>
#include <QVariant>

namespace Json {
class Value;
}

class GData : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    void set_value(const QString& key, const QVariant& value);
    // Null, text, whole numbers (as qint64), bools and other numbers; arrays and
    // objects are not stored.
    void set_json(const QString& key, const Json::Value& value);
    void clear();

    // Bounded as bounded_count() does, so that free_space() is never past 64 bits.
    void set_space(qint64 total, qint64 used, qint64 reserved);
    void set_used_space(qint64 used);
    qint64 free_space() const { return space_total - space_used - space_reserved; }
    qint64 total_space() const { return space_total; }
    qint64 used_space() const { return space_used; }

    void set_part_size(int bytes) { m_part_size = bytes; }
    int part_size() const { return m_part_size; }

    // Safe from any thread: the box runs on the GUI thread.
    void raise_error(const QString& error);

    // Account readers over the upload configuration.
    int upload_type();
    QString bandwidth_text();
    std::string required_text(const QString& key);
    std::string qiniu_bucket() { return required_text("qiniu_bucket"); }
    std::string qiniu_accesskey() { return required_text("qiniu_accesskey"); }
    std::string qiniu_secretkey() { return required_text("qiniu_secretkey"); }
    std::string ali_accesskeysecret() { return required_text("ali_accesskeysecret"); }
    std::string ali_accessid() { return required_text("ali_accessid"); }
    std::string ali_endpoint() { return required_text("ali_endpoint"); }
    std::string ali_bucket() { return required_text("ali_bucket"); }
    bool ad_open();
    std::string media_domain(int kind_of_file, int variant);
    std::string image_domain(int variant);
    std::string video_domain();

public slots:
    void slot_error(QString error);

private:
    QMap<QString, QVariant> values;
    qint64 space_total = 0;
    qint64 space_used = 0;
    qint64 space_reserved = 0;
    int m_part_size = 204800;
};

// A count of bytes or points as the server sent it, bounded to ±2^60 so that
// the sums and differences the program makes of a few of them stay within 64
// bits: no account holds 2^60 of either.
qint64 bounded_count(qint64 count);

// The process-wide store, created by main() and never deleted.
extern GData* global_data;

// The account's own bandwidth file server, as an upload type (the others are
// object stores: 2 and 4 speak S3 or OSS, 1 and 3 Qiniu).
constexpr int kBandwidthServerUpload = 5;

// The signed-in account's upload type (1-5); 0 when no account is signed in.
// Unlike GData::upload_type() it never takes the program down.
int current_upload_type();
