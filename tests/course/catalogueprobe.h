#pragma once
// What the course server holds of the catalogue, read with requests of their
// own, for the tests that change it through the window.
#include <QString>

// The parent uuid the server holds for a node; "<absent>" when it has none
// such, "<no answer>" when the server did not answer.
QString server_parent_of(const QString& uuid);
