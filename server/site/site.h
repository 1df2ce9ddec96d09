#pragma once
// The publisher's web pages: the console and the help pages, files from one
// folder installed with the server, served read-only under a strict content
// policy. Only plain names below that folder are ever opened.
#include "httpserver.h"
#include <string>

namespace utoserver {

// The folder of the pages: `configured` when given, else the one installed
// beside the program (build tree) or under its share folder (package).
std::string find_site_folder(const std::string& configured);

// The file below `root` that a request path names, or empty when the path is
// not a plain name there ("..", hidden names, odd characters, symbolic links
// that lead out). A path ending in "/" names that folder's index.html.
std::string site_file(const std::string& root, const std::string& path);

class Site {
public:
    explicit Site(std::string root) : m_root(std::move(root)) {}
    // GET and HEAD of every path no other route took; install last.
    void install(HttpServer& server);

private:
    void serve(const Request& req, Reply& res);
    std::string m_root;
};

}  // namespace utoserver
