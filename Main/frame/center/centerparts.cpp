/*
 * Supplies the parts of start-up behind one registry pointer and runs the version check. A
 * replacement set through set_center_parts wins; otherwise center_parts hands out a ProgramParts
 * built on its first call. update_prompts collects the installed version, the thread's results and
 * two callbacks into one VersionPrompt, and ends the process if the prompt returns true.
 */
#include "frame/center/centerparts.h"

#include <cstdio>
#include <cstdlib>
#include "frame/center/makerlinks.h"
#include "frame/mgr.h"
#include "frame/net/initthread.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinform.h"
#include "frame/weburl.h"
#include "share/iappdata.h"
#include "version/versioncheck.h"

namespace uto {

namespace {

CenterParts* installed = nullptr;

}  // namespace

QThread* ProgramParts::create_config_thread(share::IMgr* mgr) {
    return new InitThread(mgr);
}

void ProgramParts::update_prompts(QThread* config_thread, bool net, QWidget* parent) {
    // The cast gives null for no thread or for one that other parts created, so the check is
    // skipped without results to read.
    auto* init = qobject_cast<InitThread*>(config_thread);
    if (!init || !app_mgr || !app_mgr->app_data()) {
        return;
    }
    VersionPrompt prompt;
    prompt.installed = QString::fromStdString(app_mgr->app_data()->version());
    prompt.min_version = init->min_version();
    prompt.current_version = init->current_version();
    prompt.down_url = init->down_url();
    prompt.vendor_site = maker::page_address(maker::Page::Site);
    prompt.parent = parent;
    prompt.show_new_version_link = [](const QString& url) {
        // Looked up when the link is shown; without a main frame it is dropped.
        auto* skin = dynamic_cast<Skin*>(app_mgr->skin());
        if (skin && skin->main_frame()) {
            skin->main_frame()->slot_newVersion(url);
        }
    };
    prompt.open_url = [](const QString& url) { open_web_address(url); };
    if (run_version_prompt(prompt, net)) {
        // A withdrawn version may not run on: end here, without the event loop.
        fflush(stdout);
        fflush(stderr);
        std::exit(0);
    }
}

void set_center_parts(CenterParts* parts) {
    installed = parts;
}

CenterParts* center_parts() {
    static ProgramParts program;
    return installed ? installed : &program;
}

}  // namespace uto
