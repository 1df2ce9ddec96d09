#pragma once
// The one entry point a module library exports. The manager resolves it by this
// plain name, calls it once and owns the returned object.
#include "share/ibase.h"
#include "share/imgr.h"

#if defined(_WIN32)
#define UTO_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define UTO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define UTO_MODULE_ENTRY "get_uto_module"

using get_uto_module_fn = share::IBase* (*)(share::IMgr*);
