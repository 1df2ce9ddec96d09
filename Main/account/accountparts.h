#pragma once
// Gives the controller the sign-in dialog and the user form.
#include "frame/center/centerparts.h"

namespace uto {

class AccountParts : public ProgramParts {
public:
    QWidget* create_login_dialog(bool auto_login) override;
    void refresh_login_button(QWidget* dialog) override;
    QWidget* create_user_form() override;
    void show_user_name(QWidget* form) override;
};

}  // namespace uto
