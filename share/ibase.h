#pragma once
// Root of every loaded module object. The order of the virtual operations of
// every interface in this folder is a binary contract with the modules: add new
// operations at the end only.
#include <string>
#include <QVariant>

namespace share {

class IBase {
public:
    virtual ~IBase() = default;
    // The name the module is registered under ("NetWork", "UpLoad").
    virtual std::string name() = 0;
    // Event hook; modules override it when they care ("LOGIN_IN", "LOGIN_OUT", "OPEN_PROJECT").
    virtual void notify(const char* event, const QVariant& value) {
        (void)event;
        (void)value;
    }
};

}  // namespace share
