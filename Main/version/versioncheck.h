#pragma once
// Compares the installed version with the ones the server publishes. Versions
// are compared as plain texts, so the default minimum "100.0.0" never forces an
// exit for versions starting with 2 to 9.
#include <functional>
#include <QString>

class QObject;

namespace uto {

enum class VersionVerdict { Deprecated, NewerAvailable, UpToDate };

VersionVerdict judge_version(const QString& installed, const QString& min_version,
                             const QString& current_version);

struct VersionPrompt {
    QString installed;
    QString min_version;
    QString current_version;
    QString down_url;
    QString vendor_site;        // offered when the version is current
    QObject* parent = nullptr;  // the main window
    std::function<void(const QString& url)> show_new_version_link;
    std::function<void(const QString& url)> open_url;
};

// Tells the user what the verdict means: quietly (a title-bar link) for the
// automatic check, with a box for the menu entry. True when the installed
// version may no longer run and the program must end.
bool run_version_prompt(const VersionPrompt& prompt, bool automatic);

}  // namespace uto
