/*
 * Exports the window class when PHOTOPANE_LIBRARY is defined, and imports it otherwise.
 */
#pragma once
#include <QtGlobal>

#if defined(PHOTOPANE_LIBRARY)
#define PHOTOPANE_EXPORT Q_DECL_EXPORT
#else
#define PHOTOPANE_EXPORT Q_DECL_IMPORT
#endif
