#pragma once
// The network module: one blocking call per server operation. Bodies and
// results are UTF-8 JSON; on false the result is a readable message for the user.
#include <string>
#include "share/ibase.h"

namespace share {

class INet : public IBase {
public:
    virtual bool get_crypt_key(std::string body, std::string& result) = 0;
    virtual bool get_course(std::string& result) = 0;
    virtual bool add_course(std::string body, std::string& result) = 0;
    virtual bool update_course(std::string body, std::string& result) = 0;
    virtual bool get_course_list(std::string body, std::string& result) = 0;
    virtual bool add_files(std::string body, std::string& result) = 0;
    virtual bool update_files(std::string body, std::string& result) = 0;
    virtual bool get_configs(std::string body, std::string& result) = 0;
    virtual bool add_course_ex(std::string body, std::string& result) = 0;
    virtual bool update_course_ex(std::string body, std::string& result) = 0;
    virtual bool delete_course_ex(std::string body, std::string& result) = 0;
    virtual bool update_files_order_num(std::string body, std::string& result) = 0;
    virtual bool update_file_name(std::string body, std::string& result) = 0;
    virtual bool login(std::string body, std::string& result) = 0;
    virtual bool check_account(std::string body, std::string& result) = 0;
    // The session token of the signed-in account (empty when signed out), for
    // the upload module's requests to the bandwidth server.
    virtual std::string access_token() = 0;
    // Ends the session: forgets the token at once, then has the server revoke
    // it. True when no session is left (there was none, or the server ended
    // it); blocking, for a worker thread.
    virtual bool logout(std::string& result) = 0;
};

}  // namespace share
