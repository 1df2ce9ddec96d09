/*
 * Both sides of a request meet in one helper: the overrides that take a body hand it to answer()
 * with the caller's result string, and answer() stores the first, fills the second and returns the
 * preset flag. The fields are public, so a test can change the flag or the reply between calls and
 * read the stored body afterwards. No lock guards them, so calls and reads have to be ordered by
 * the test.
 */
#pragma once
// A network module for tests: every operation answers with the same flag and text,
// and the last body it received is kept.
#include <string>
#include "share/inet.h"

// A network module whose every operation answers the same.
class FakeNet : public share::INet {
public:
    FakeNet(bool ok, std::string reply) : ok(ok), reply(std::move(reply)) {}
    std::string name() override { return "NetWork"; }
    bool answer(const std::string& body, std::string& result) {
        // Overwrites the body of the call before, so a test with two requests has to look at the
        // first body in between.
        received = body;
        // Filled in even when ok is false, so a refusal can carry its text to the caller.
        result = reply;
        return ok;
    }
    bool get_crypt_key(std::string b, std::string& r) override { return answer(b, r); }
    // Has no body to send, so it leaves received empty even after a request that had one.
    bool get_course(std::string& r) override { return answer("", r); }
    bool add_course(std::string b, std::string& r) override { return answer(b, r); }
    bool update_course(std::string b, std::string& r) override { return answer(b, r); }
    bool get_course_list(std::string b, std::string& r) override { return answer(b, r); }
    bool add_files(std::string b, std::string& r) override { return answer(b, r); }
    bool update_files(std::string b, std::string& r) override { return answer(b, r); }
    bool get_configs(std::string b, std::string& r) override { return answer(b, r); }
    bool add_course_ex(std::string b, std::string& r) override { return answer(b, r); }
    bool update_course_ex(std::string b, std::string& r) override { return answer(b, r); }
    bool delete_course_ex(std::string b, std::string& r) override { return answer(b, r); }
    bool update_files_order_num(std::string b, std::string& r) override { return answer(b, r); }
    bool update_file_name(std::string b, std::string& r) override { return answer(b, r); }
    bool login(std::string b, std::string& r) override { return answer(b, r); }
    bool check_account(std::string b, std::string& r) override { return answer(b, r); }
    std::string access_token() override { return {}; }

    bool ok;
    std::string reply;
    std::string received;
};
