/*
 * Serves the web pages from one folder on disk. serve() passes the request's path to site_file(),
 * which checks it segment by segment and resolves it to a real file inside the folder; type_of()
 * then picks the content type, and the file is read whole into the reply. Nothing is cached
 * between requests, so a changed file shows at the next one.
 */
#include "site.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <memory>
#include "log.h"

namespace utoserver {

namespace {

// Pages may run only the scripts served beside them: no inline script, no
// eval, nothing from elsewhere. Video comes from the server itself (the
// service worker answers it from this origin).
const char* const kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// The site's files are small; anything larger is not one of them.
const off_t kMaxSiteFile = off_t(64) << 20;

struct Kind {
    const char* suffix;
    const char* type;
};
// Also the list of what may be served: a file whose suffix is not here gets a 404.
const Kind kKinds[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
};

const char* type_of(const std::string& name) {
    for (const Kind& k : kKinds) {
        const std::string suffix(k.suffix);
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return k.type;
    }
    return nullptr;
}

// Refusing a leading dot rules out "." and ".." as well as hidden files. A percent sign is not in
// the accepted set, so an encoded path is refused, not decoded.
bool plain_segment(const std::string& segment) {
    if (segment.empty() || segment.size() > 128 || segment[0] == '.')
        return false;
    for (unsigned char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// Empty when the path does not exist or cannot be resolved; site_file() relies on this to turn
// away missing files.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// /proc/self/exe is Linux's link to the running program: /opt/bin/x gives /opt/bin, whatever the
// working directory.
std::string program_folder() {
    const std::string self = real_path("/proc/self/exe");
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void not_found(Reply& res) {
    res.text(404, "not found");
}

}  // namespace

std::string find_site_folder(const std::string& configured) {
    // Taken as given, without a look at the disk; site_file() resolves it at each request.
    if (!configured.empty())
        return configured;
    const std::string bin = program_folder();
    // For a program in /opt/bin these are /opt/bin/site and /opt/share/utoencrypt/site; the first
    // that is a folder wins.
    for (const std::string& candidate : {bin + "/site", bin + "/../share/utoencrypt/site"})
        if (is_folder(candidate))
            return real_path(candidate);
    return {};
}

std::string site_file(const std::string& root, const std::string& path) {
    if (root.empty() || path.empty() || path[0] != '/' || path.size() > 1024)
        return {};
    std::string relative = path.substr(1);
    // "/" becomes "index.html" and "/help/" becomes "help/index.html".
    if (relative.empty() || relative.back() == '/')
        relative += "index.html";
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t slash = relative.find('/', start);
        const size_t end = slash == std::string::npos ? relative.size() : slash;
        // Each piece between slashes is checked, so "/a//b" fails on its empty middle one.
        if (!plain_segment(relative.substr(start, end - start)))
            return {};
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // A link inside the folder that leads out of it is not part of the site.
    const std::string real_root = real_path(root);
    const std::string file = real_path(root + "/" + relative);
    // The slash belongs to the comparison: with the root /srv/site, a file under /srv/site2 would
    // otherwise match. The result may still be a folder, which serve() handles.
    if (real_root.empty() || file.size() <= real_root.size() + 1 ||
        file.compare(0, real_root.size() + 1, real_root + "/") != 0)
        return {};
    return file;
}

void Site::install(HttpServer& server) {
    if (m_root.empty())
        log_line("warning: no folder of web pages found; the console and help pages answer 404");
    // The handler keeps `this`, so the Site must live as long as the server may call it.
    server.add({"GET", "/", true, HttpServer::BodyUse::Drop, 0, nullptr,
                [this](const Request& req, Body&, Reply& res) { serve(req, res); }});
}

void Site::serve(const Request& req, Reply& res) {
    // Set before the path is looked up, so the redirect below carries these fields too.
    res.set("Content-Security-Policy", kContentPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Cross-Origin-Opener-Policy", "same-origin");
    res.set("Cache-Control", "no-cache");
    const std::string file = site_file(m_root, req.path);
    // "/help" stands for "/help/": a folder's address without its slash.
    if (!file.empty() && is_folder(file)) {
        // Without the slash, a browser would resolve the page's relative links against the parent
        // folder.
        res.status = 301;
        res.set("Location", req.path + "/");
        return;
    }
    // A refused path, a missing file and an unlisted suffix all end in the same 404.
    const char* type = file.empty() ? nullptr : type_of(file);
    if (!type)
        return not_found(res);
    // The path is already resolved, so a link found at its last name was put there since, and
    // O_NOFOLLOW makes the open fail.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // fstat() asks the open descriptor, so type and size are those of the file that is read, even
    // if its name now leads elsewhere. The size is checked before that much memory is allocated.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSiteFile) {
        if (fd >= 0)
            ::close(fd);
        return not_found(res);
    }
    std::string body(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < body.size()) {
        // One read() may return less than was asked for, so the loop goes on from where it
        // stopped.
        const ssize_t got = ::read(fd, &body[done], body.size() - done);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    // The file shrank after fstat() or a read failed: an error is sent instead of a page padded
    // with zero bytes.
    if (done != body.size()) {
        res.text(500, "server error");
        return;
    }
    res.status = 200;
    res.content(std::move(body), type);
}

}  // namespace utoserver
