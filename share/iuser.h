#pragma once
#include <cstdint>
#include <string>
#include <QVariant>

namespace share {

// The signed-in account. The reserved operations keep their places for modules.
class IUser {
public:
    virtual ~IUser() = default;
    virtual int account_id() = 0;
    virtual int account_kind() = 0;
    virtual std::string user_name() = 0;
    virtual std::string reserved_text() = 0;
    virtual int reserved_number() = 0;
    virtual bool logout() = 0;
    virtual bool is_logged_in() = 0;
    virtual int64_t remaining_count_3000() = 0;
    virtual int64_t remaining_space() = 0;
    virtual int64_t remaining_count_5000() = 0;
    virtual void reserved_hook(const QVariant& value) = 0;
};

}  // namespace share
