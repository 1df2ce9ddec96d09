// A small module library for the loader tests. The build makes several variants
// of it: which name it reports, whether it exports the entry point at all, and
// whether the entry point hands back an object or throws.
#include <new>
#include <stdexcept>
#include <QFile>
#include "share/module.h"

namespace {

class TestModule : public share::IBase {
public:
    ~TestModule() override {
        // Tells the test which object was let go.
        QFile log(qEnvironmentVariable("UTO_TEST_MODULE_LOG"));
        if (log.open(QIODevice::Append))
            log.write(TEST_MODULE_TAG "\n");
    }
    std::string name() override { return TEST_MODULE_NAME; }
};

}  // namespace

#ifndef TEST_MODULE_NO_ENTRY
UTO_MODULE_EXPORT share::IBase* get_uto_module(share::IMgr*) {
#if defined(TEST_MODULE_NULL)
    return nullptr;
#elif defined(TEST_MODULE_THROW)
    throw std::runtime_error("module setup failed");
#elif defined(TEST_MODULE_BAD_ALLOC)
    throw std::bad_alloc();
#else
    return new TestModule;
#endif
}
#endif
