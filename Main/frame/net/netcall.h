#pragma once
// The two halves every server request shares, jobs and the login dialog alike:
// a worker thread of its own, and the module call whose outcome is posted back to
// the GUI thread as `method(QString json_result, QString errMsg)` on `receiver`.
#include <functional>
#include <string>

class QObject;
namespace share {
class INet;
}

namespace uto {

using NetOperation = std::function<bool(share::INet& net, std::string& result)>;

// Runs `work` on a new thread; nothing waits for it.
void start_worker(std::function<void()> work);
// Workers started and not yet ended (tests wait for none before they end).
int running_workers();
// Runs `operation` with the network module on the calling (worker) thread;
// false when the module is not loaded. Counted, so that the program's exit
// waits for it before the modules are unloaded.
bool with_net_module(const std::function<void(share::INet& net)>& operation);
// For the exit: from now on calls find no module; waits at most `ms` for every
// call already inside it to end; true when none runs.
bool wait_for_module_calls(int ms);

// Worker side. `context` names the translation context of the missing-module text.
void call_net_module(QObject* receiver, const char* method, const char* context,
                     const NetOperation& operation);

// GUI side, on signing out and on a login the program refuses: the network
// module forgets the session token, and a worker has the server revoke it.
void end_server_session();

}  // namespace uto
