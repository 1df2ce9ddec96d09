#pragma once
// Symbols the program and the decrypt tool use from the shared library.
#if defined(_WIN32)
#if defined(VAULTLIB56_BUILD)
#define VAULT_EXPORT __declspec(dllexport)
#else
#define VAULT_EXPORT __declspec(dllimport)
#endif
#else
#define VAULT_EXPORT __attribute__((visibility("default")))
#endif
