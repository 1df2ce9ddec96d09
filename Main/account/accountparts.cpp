/*
 * Creates the sign-in dialog and the user form as parentless widgets returned through plain
 * QWidget pointers. The two refresh calls cast back with qobject_cast, so a null pointer or a
 * widget of another class is ignored.
 */
#include "account/accountparts.h"

#include "account/logindlg.h"
#include "account/userform.h"

namespace uto {

QWidget* AccountParts::create_login_dialog(bool auto_login) {
    return new LoginDlg(true, auto_login);
}

void AccountParts::refresh_login_button(QWidget* dialog) {
    if (auto* login = qobject_cast<LoginDlg*>(dialog))
        login->set_login_button_text();
}

QWidget* AccountParts::create_user_form() {
    return new UserForm;
}

void AccountParts::show_user_name(QWidget* form) {
    if (auto* user_form = qobject_cast<UserForm*>(form))
        user_form->show_user_name();
}

}  // namespace uto
