#include "frame/gdata.h"

#include <json/value.h>
#include "frame/fatal.h"
#include "frame/mgr.h"
#include "share/iskin.h"

GData* global_data = nullptr;

// A key stored as null counts as missing and yields the fallback.
QVariant GData::value(const QString& key, const QVariant& fallback) const {
    const auto found = values.constFind(key);
    if (found == values.constEnd() || found->isNull())
        return fallback;
    return *found;
}

void GData::set_value(const QString& key, const QVariant& value) {
    values.insert(key, value);
}

// Whole numbers are tested before isDouble(), which also accepts integers. An array or object
// leaves an earlier entry of that key unchanged.
void GData::set_json(const QString& key, const Json::Value& value) {
    if (value.isNull())
        values.insert(key, QVariant());
    else if (value.isString())
        values.insert(key, QString::fromUtf8(value.asCString()));
    else if (value.isInt64())
        values.insert(key, static_cast<qint64>(value.asInt64()));
    else if (value.isBool())
        values.insert(key, value.asBool());
    else if (value.isDouble())
        values.insert(key, value.asDouble());
}

void GData::clear() {
    values.clear();
}

qint64 bounded_count(qint64 count) {
    constexpr qint64 kMost = qint64(1) << 60;
    return qBound(-kMost, count, kMost);
}

void GData::set_space(qint64 total, qint64 used, qint64 reserved) {
    space_total = bounded_count(total);
    space_used = bounded_count(used);
    space_reserved = bounded_count(reserved);
}

void GData::set_used_space(qint64 used) {
    space_used = bounded_count(used);
    if (app_mgr && app_mgr->skin())
        app_mgr->skin()->refresh_account();
}

void GData::raise_error(const QString& error) {
    // On the object's own thread the slot runs at once and does not return; from another thread it
    // is queued, and the caller continues.
    QMetaObject::invokeMethod(this, "slot_error", Qt::AutoConnection, Q_ARG(QString, error));
}

void GData::slot_error(QString error) {
    uto::fatal_exit(error, tr("退出"));
}
