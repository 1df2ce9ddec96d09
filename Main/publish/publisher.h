#pragma once
// One run of utopublish after its arguments were read: signs in, finds (or
// makes) the section, decides what is left to publish and publishes it with
// the window's own work list (key request, encryption, upload queue,
// registration, journal). Needs the module manager built and an event loop's
// application object; returns the exit status.
#include <QString>

namespace uto {

struct PublishOptions;
class PublishReport;

enum PublishExit { kPublishedAll = 0, kSomeFailed = 1, kUsageError = 2 };

int run_publish(const PublishOptions& options, const QString& password, PublishReport& report);

}  // namespace uto
