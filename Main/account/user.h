#pragma once
// The signed-in account as the program and the modules see it. Everything but
// the name is read from the shared store at the moment of the call.
#include <string>
#include <QString>
#include "share/iuser.h"

namespace uto {

class User : public share::IUser {
public:
    void set_user_name(const std::string& name) { name_ = name; }

    int account_id() override;
    int account_kind() override { return 2; }
    std::string user_name() override { return name_; }
    std::string reserved_text() override { return {}; }
    int reserved_number() override { return 0; }
    bool logout() override;
    bool is_logged_in() override { return account_id() > 0; }
    int64_t remaining_count_3000() override;
    int64_t remaining_space() override;
    int64_t remaining_count_5000() override;
    void reserved_hook(const QVariant&) override {}

private:
    std::string name_ = "omrauser";
};

// The elastic bandwidth as the title bar shows it ("80M" for 10485760).
QString bandwidth_text(qint64 flow_size);
// Remaining storage as the title bar shows it ("1.50 GB").
QString remaining_space_text(int64_t bytes);

}  // namespace uto
