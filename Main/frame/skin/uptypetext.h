#pragma once
// The title-bar text of an account's storage kind.
#include <QString>
#include <QtGlobal>

namespace uto {

// `flow_size` is the account's bandwidth value; it is shown as flow_size / 131072 "M".
QString upload_type_text(int upload_type, qint64 flow_size);
QString space_gb_text(qint64 bytes);

}  // namespace uto
