#pragma once
// The parts of the start-up that other folders provide: the configuration
// thread, the login dialog, the user-information form and the version prompts.
// The controller reaches them only through this registry, so tests can put
// small stand-ins in and a part that does not exist yet is simply skipped.
class QThread;
class QWidget;

namespace share {
class IMgr;
}

namespace uto {

class CenterParts {
public:
    virtual ~CenterParts() = default;
    // A thread with signal sg_update(bool); started and joined by the controller.
    virtual QThread* create_config_thread(share::IMgr* mgr) {
        (void)mgr;
        return nullptr;
    }
    // A dialog with signal sg_login(bool) and slot slot_login_out().
    virtual QWidget* create_login_dialog(bool auto_login) {
        (void)auto_login;
        return nullptr;
    }
    virtual void refresh_login_button(QWidget* dialog) { (void)dialog; }
    // A form with signal sig_loginout().
    virtual QWidget* create_user_form() { return nullptr; }
    virtual void show_user_name(QWidget* form) { (void)form; }
    // The version check; `net` is true for the automatic run after start.
    virtual void update_prompts(QThread* config_thread, bool net, QWidget* parent) {
        (void)config_thread;
        (void)net;
        (void)parent;
    }
};

// The program's own parts: the configuration thread and the version prompts.
// The account folder derives from it to add the login dialog and the user form.
class ProgramParts : public CenterParts {
public:
    QThread* create_config_thread(share::IMgr* mgr) override;
    void update_prompts(QThread* config_thread, bool net, QWidget* parent) override;
};

// Installs the parts (not owned; they live for the process). Null restores the
// program's own parts.
void set_center_parts(CenterParts* parts);
CenterParts* center_parts();

}  // namespace uto
