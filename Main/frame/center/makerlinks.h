#pragma once
// The maker's pages the program links to (about box, title bar, help menu,
// format advice). The course server of the profile's `hostaddr` serves them,
// so every link leads to a page that exists wherever the program is pointed.
#include <QString>

namespace uto::maker {

enum class Page { Site, HelpCenter, Tutorial, Agreement, Contact, Rights, Player, Courses, Converter };

constexpr Page kAllPages[] = {Page::Site,    Page::HelpCenter, Page::Tutorial, Page::Agreement, Page::Contact,
                              Page::Rights,  Page::Player,     Page::Courses,  Page::Converter};

inline const char* page_path(Page page) {
    switch (page) {
        case Page::Site: return "/";
        case Page::HelpCenter: return "/help/";
        case Page::Tutorial: return "/help/tutorial.html";
        case Page::Agreement: return "/help/agreement.html";
        case Page::Contact: return "/help/contact.html";
        case Page::Rights: return "/help/rights.html";
        case Page::Player: return "/help/player.html";
        case Page::Courses: return "/help/courses.html";
        case Page::Converter: return "/help/formats.html";
    }
    return "/";
}

// The page's address on the server at `host` ("http://host:port", a final "/" or not).
inline QString page_address(QString host, Page page) {
    while (host.endsWith('/')) host.chop(1);
    return host + QString::fromLatin1(page_path(page));
}

// The page's address on the profile's server.
QString page_address(Page page);

}  // namespace uto::maker
