#pragma once
// Addresses of the program's maker, shown in the about dialog and the title bar.
// One place to change them for a release.
namespace uto::maker {

constexpr const char* kSite = "https://www.utoencrypt.example/";
constexpr const char* kHelpPage = "https://www.utoencrypt.example/help/question-utoenc2-pc.html";
constexpr const char* kContact = "https://www.utoencrypt.example/contact.html";
constexpr const char* kRights = "https://www.utoencrypt.example/rights.html";
constexpr const char* kPlayer = "https://www.utoencrypt.example/player.html";
constexpr const char* kCourses = "https://www.utoencrypt.example/courses.html";
constexpr const char* kConverter = "https://www.utoencrypt.example/converter.html";

}  // namespace uto::maker
