/*
 * Turns the viewer and publisher operations into a table of routes for the server's dispatcher.
 * Each handler takes the caller, the request body and a reply to fill, checks the body, then runs
 * its database work through reading() or writing(), and its Status becomes the answer. Signing in,
 * redeeming and the licence operations manage their own connections, because slow or guarded steps
 * lie between their queries. The handlers share the database, the sign-in guard, the seal and two
 * durations held by reference or value in ViewerApi, so that object must outlive the routes it
 * hands out.
 */
#include "viewerapi.h"
#include "codes.h"
#include "csv.h"
#include "grants.h"
#include "jsonutil.h"
#include "licences.h"
#include "log.h"
#include "viewercourses.h"
#include "viewersettings.h"
#include "watchrecords.h"
#include "writequeue.h"

namespace utoserver {

namespace {

using namespace viewers;

// Failed sign-ins of viewers count apart from publishers' names; wrong access
// codes count per address under a name of their own.
std::string guard_name(const std::string& account, const std::string& name) {
    // The prefix keeps a viewer's count apart from a publisher of the same name, and the account
    // keeps viewers of different publishers apart: name "li" under account "a" counts as "viewer
    // a/li".
    return "viewer " + account + "/" + name;
}
const char* const kCodeAttempts = "access codes from ";

// Rows a part of a CSV export may hold: a few MiB.
const int64_t kMostExported = 50000;

Status too_many(int64_t wait) {
    // Seconds are rounded up to whole minutes, so nobody is told to come back too early: 60 gives
    // (60 + 59) / 60 = 1 and 61 gives 120 / 60 = 2.
    return fail(429, "尝试次数过多，请" + std::to_string((wait + 59) / 60) + "分钟后再试。");
}

int64_t id_of(const Json::Value& body, const char* key) {
    // A missing key, an unreadable one and a negative number all become 0, which callers treat as
    // "no id". The paging offset of the viewers' list uses the same rule, so -5 starts at the
    // first row.
    return std::max<int64_t>(0, json::integer(body, key).value_or(0));
}

Status active_only(const Caller& caller) {
    // Shared by the `active` wrapper in routes() and by redeem, which can apply it only when the
    // caller has a session.
    return caller.disabled ? fail(403, "该学员帐号已停用，请联系课程发布者") : Status{};
}

}  // namespace

viewers::Session ViewerApi::session_of(const std::string& token) {
    // A request without a token gets an empty session without borrowing a connection.
    if (token.empty())
        return {};
    const Lease db = m_db.connection();
    // The qualification is needed: inside the class the plain name finds this member function,
    // which hides the one in the namespace.
    return viewers::session_of(*db, token);
}

Status ViewerApi::writing(int64_t account, const std::function<Status(Connection&)>& work) {
    // The checks and the change belong in the same `work`, so that no other writer of the account
    // can act between them. Slow steps such as hashing a password belong before the call, since
    // the account's other writers wait meanwhile.
    return in_transaction(m_db, account, work);
}

Status ViewerApi::reading(const std::function<Status(Connection&)>& work) {
    // `work` fills the reply through its captures, and the Status it returns is passed on as the
    // route's own.
    return in_reading(m_db, work);
}

// Goes through the guard, then the password, then the disabled flag, and opens a session only when
// all three pass. The connection is borrowed twice, so that none is held while the password is
// compared.
Status ViewerApi::sign_in(const Caller& caller, const Json::Value& body, Json::Value& data) {
    const std::string account = json::text(body, "account").value_or("");
    const std::string name = json::text(body, "name").value_or("");
    const std::string digest = json::text(body, "password").value_or("");
    if (account.empty() || name.empty() || digest.empty())
        return fail(400, "请输入课程发布者、用户名和密码");
    int64_t wait = 0;
    // Declared before the password is looked up, because the guard has to admit the attempt first.
    // Once admitted, it is told the outcome through failed() or succeeded().
    GuardedAttempt attempt(m_guard);
    if (!attempt.admit(guard_name(account, name), caller.address, wait))
        return fail(429, "登录失败次数过多，请" + std::to_string((wait + 59) / 60) + "分钟后再试。");
    StoredPassword stored;
    {
        // The lease ends with this block, before the comparison below.
        const Lease db = m_db.connection();
        stored = find_password(*db, account, name);
    }
    // find_password reports no error of its own, so an unknown account or name ends in the same
    // answer as a wrong password and the reply doesn't tell which names exist.
    if (!password_matches(stored, digest)) {
        attempt.failed();
        return fail(403, "用户名或密码错误");
    }
    // The right password counts as a success even for a disabled viewer. The flag is looked at
    // only afterwards, so the disabled state is told only to someone who knows the password.
    attempt.succeeded();
    if (stored.disabled)
        return fail(403, "该学员帐号已停用，请联系课程发布者");
    const Lease db = m_db.connection();
    std::string token;
    if (Status s = open_session(*db, stored.viewer, stored.account, m_session_hours, token); !s.ok())
        return s;
    data["token"] = token;
    data["viewer"] = describe(*db, stored.viewer);
    return {};
}

// Exchanges an access code for a grant. The code is looked up under the guard, the caller is
// either matched to the code's account or prepared as a new viewer, and one transaction then
// creates the viewer if needed, takes the code and starts the grant. A new viewer is also signed
// in, so the reply carries a token.
Status ViewerApi::redeem(const Caller& caller, const Json::Value& body, Json::Value& data) {
    // An ill-formed code comes back empty and is refused here, before the guard is asked, so a
    // slip in typing doesn't count as a wrong code.
    const std::string code = normal_form(json::text(body, "code").value_or(""));
    if (code.empty())
        return fail(400, "授权码格式不正确：应为20个字母和数字，例如 ABCDE-FGHJK-MNPQR-STUVW");
    // Codes are not guessed; an address that keeps trying wrong ones is stopped all the same.
    int64_t wait = 0;
    Redeemable found;
    {
        // The attempt lives only in this block, so it doesn't span the password hash and the
        // transaction further down.
        GuardedAttempt attempt(m_guard);
        if (!attempt.admit(kCodeAttempts + caller.address, caller.address, wait))
            return too_many(wait);
        Status known;
        {
            const Lease db = m_db.connection();
            // The code is searched for by its digest, not by its text, and `found` receives its
            // account, node, days and device limit.
            known = find(*db, digest(code), found);
        }
        // Only an unknown code counts against the address. A code that exists but is refused for
        // another reason returns its error without adding to the count.
        if (known.http == 404)
            attempt.failed();
        if (!known.ok())
            return known;
    }
    // A signed-in viewer adds the grant; anyone else becomes a new viewer of the code's account.
    Caller viewer = caller;
    // Filled only for a caller without a session. The transaction creates the viewer from it and
    // puts the new id into the copy `viewer`, while `caller` keeps viewer 0 and so still tells the
    // two cases apart.
    NewViewer fresh;
    if (caller.viewer != 0) {
        // A grant spends a point of the code's account, so the viewer must belong to that same
        // account.
        if (caller.account != found.account)
            return fail(403, "这个授权码属于另一位课程发布者，请退出登录后再使用");
        if (Status s = active_only(caller); !s.ok())
            return s;
    } else {
        if (Status s = read_names(body, fresh); !s.ok())
            return s;
        // A code stays unspent while its redemptions are refused, and may be
        // sent again and again: the refusals that cost nothing come before the
        // password's hash, which takes tens of milliseconds of a processor.
        {
            // This lease ends before the password is hashed. Both answers are only early ones:
            // another request may take the name or the last point before the transaction begins,
            // so create and start can still refuse there.
            const Lease db = m_db.connection();
            if (Status s = name_free(*db, found.account, fresh.name); !s.ok())
                return s;
            if (points_left(*db, found.account) <= 0)
                return fail(402, kNoPointsLeft);
        }
        if (Status s = read_password(body, fresh.password); !s.ok())
            return s;
    }
    NewGrant grant;
    grant.node = found.node;
    // The time runs from the redemption, not from the making of the batch: 30 days add 30 * 86400
    // = 2592000 seconds to now.
    grant.expires_at = now() + found.days * 86400;
    grant.device_limit = found.device_limit;
    grant.code = found.id;
    int64_t grant_id = 0;
    // The steps stand or fall together: a refusal from any of them is returned as the
    // transaction's status, and the code must stay usable after it. The order matters too, since
    // take and start both need the id that create supplies.
    const Status status = in_transaction(m_db, 0, [&](Connection& db) -> Status {
        // A course deleted since the batch was made would take the point and give nothing.
        if (!check_grantable(db, found.account, found.node).ok())
            return fail(404, "这个授权码对应的课程已被删除，请联系课程发布者");
        if (caller.viewer == 0)
            if (Status s = create(db, found.account, fresh, viewer.viewer); !s.ok())
                return s;
        if (Status s = take(db, found, viewer.viewer); !s.ok())
            return s;
        // Set only here, because a new viewer has no id until create has run.
        grant.viewer = viewer.viewer;
        // The point is spent last: the row every redemption of the account waits for is held shortest.
        return start(db, found.account, grant, grant_id);
    });
    if (!status.ok())
        return status;
    const Lease db = m_db.connection();
    // Someone already signed in keeps the present session; only a newly created viewer needs a
    // token.
    if (caller.viewer == 0) {
        std::string token;
        if (Status s = open_session(*db, viewer.viewer, found.account, m_session_hours, token); !s.ok())
            return s;
        data["token"] = token;
    }
    data["viewer"] = describe(*db, viewer.viewer);
    data["grant"]["id"] = Json::Int64(grant_id);
    data["grant"]["node_uuid"] = grant.node;
    data["grant"]["expires_at"] = Json::Int64(grant.expires_at);
    return {};
}

// Passes the request on with the seal and the server's default duration, which applies where the
// account has set none. read_request gets false here and true in renew and end_licence.
Status ViewerApi::licence(const Caller& caller, const Json::Value& body, Json::Value& data) {
    LicenceRequest request;
    if (Status s = read_request(body, false, request); !s.ok())
        return s;
    return give(m_db, m_seal, caller, request, m_licence_seconds, data);
}

Status ViewerApi::renew(const Caller& caller, const Json::Value& body, Json::Value& data) {
    LicenceRequest request;
    if (Status s = read_request(body, true, request); !s.ok())
        return s;
    // Qualified because the member of the same name would otherwise be found first. Unlike give,
    // this call takes no seal.
    return viewers::renew(m_db, caller, request, m_licence_seconds, data);
}

// The reply parameter is unnamed because ending a licence answers with a status alone.
Status ViewerApi::end_licence(const Caller& caller, const Json::Value& body, Json::Value&) {
    LicenceRequest request;
    if (Status s = read_request(body, true, request); !s.ok())
        return s;
    return end(m_db, caller, request);
}

Status ViewerApi::add_viewer(const Caller& caller, const Json::Value& body, Json::Value& data) {
    NewViewer fresh;
    // The body is read in full before the transaction, so a bad request never makes the account's
    // other writers wait.
    if (Status s = read_new_viewer(body, fresh); !s.ok())
        return s;
    int64_t id = 0;
    const Status status =
        writing(caller.account, [&](Connection& db) { return create(db, caller.account, fresh, id); });
    data["viewer_id"] = Json::Int64(id);
    return status;
}

// Changes only the members that the body contains. Ownership is checked first, and both changes
// share one transaction, so a request with a new name and a new state is applied as a whole.
Status ViewerApi::update_viewer(const Caller& caller, const Json::Value& body, Json::Value&) {
    // A text here would read as 0: the viewer enabled by a request that meant the opposite.
    if (!json::integer_or_absent(body, "disabled"))
        return fail(400, "停用状态应为 true 或 false");
    const int64_t viewer = id_of(body, "viewer_id");
    return writing(caller.account, [&](Connection& db) -> Status {
        if (Status s = check_belongs(db, caller.account, viewer); !s.ok())
            return s;
        if (body.isMember("display_name"))
            if (Status s = set_display_name(db, caller.account, viewer,
                                            json::text(body, "display_name").value_or(""));
                !s.ok())
                return s;
        // An absent key leaves the state as it is; reading it as false would enable a disabled
        // viewer on every change of name.
        if (body.isMember("disabled"))
            return set_disabled(db, caller.account, viewer, json::flag(body, "disabled"));
        return {};
    });
}

Status ViewerApi::reset_password(const Caller& caller, const Json::Value& body, Json::Value&) {
    auth::PasswordHash password;
    // Reading the password includes its slow hash, so it comes before the transaction.
    if (Status s = read_password(body, password); !s.ok())
        return s;
    const int64_t viewer = id_of(body, "viewer_id");
    // The account goes along with the viewer's id, since the id comes from the request and no
    // check_belongs runs here.
    return writing(caller.account,
                   [&](Connection& db) { return set_password(db, caller.account, viewer, password); });
}

// Gives a viewer a node directly, without a code. Here the end is an absolute time sent by the
// publisher, whereas a code counts days from its redemption.
Status ViewerApi::add_grant(const Caller& caller, const Json::Value& body, Json::Value& data) {
    NewGrant grant;
    grant.viewer = id_of(body, "viewer_id");
    grant.node = json::text(body, "node_uuid").value_or("");
    grant.expires_at = json::integer(body, "expires_at").value_or(0);
    grant.device_limit = json::integer(body, "device_limit").value_or(0);
    // value_or(0) above turns a wrong type into 0, which would pass as "use the default", so the
    // type is checked separately. 0 to 20 pass; -1 and 21 are refused.
    if (!json::integer_or_absent(body, "device_limit") || grant.device_limit < 0 || grant.device_limit > 20)
        return fail(400, "设备上限应为1到20，或0（使用默认设置）");
    int64_t id = 0;
    const Status status = writing(caller.account, [&](Connection& db) -> Status {
        // The viewer and the node both come from the request, so each is checked against the
        // caller's account before start, which spends the point.
        if (Status s = check_belongs(db, caller.account, grant.viewer); !s.ok())
            return s;
        if (Status s = check_grantable(db, caller.account, grant.node); !s.ok())
            return s;
        return start(db, caller.account, grant, id);
    });
    if (!status.ok())
        return status;
    data["grant_id"] = Json::Int64(id);
    const Lease db = m_db.connection();
    // Read after the transaction has ended, so the number already reflects the point just spent.
    data["points_left"] = Json::Int64(points_left(*db, caller.account));
    return {};
}

Status ViewerApi::make_codes(const Caller& caller, const Json::Value& body, Json::Value& data) {
    Batch batch;
    batch.node = json::text(body, "node_uuid").value_or("");
    batch.count = json::integer(body, "count").value_or(0);
    batch.days = json::integer(body, "days").value_or(0);
    batch.device_limit = json::integer(body, "device_limit").value_or(0);
    batch.note = json::text(body, "note").value_or("");
    // An absent note is fine and stays empty, but a note of another type was read as empty above
    // and has to be refused here, or it would be lost silently.
    if (!json::text_or_absent(body, "note"))
        return fail(400, "备注应为文字");
    if (Status s = check_batch(batch); !s.ok())
        return s;
    int64_t id = 0;
    std::vector<std::string> codes;
    const Status status = writing(caller.account, [&](Connection& db) -> Status {
        if (Status s = check_grantable(db, caller.account, batch.node); !s.ok())
            return s;
        // Fills `id` and `codes`, which enter the reply only once the transaction has succeeded,
        // so no code is shown that was not stored.
        return make(db, caller.account, batch, id, codes);
    });
    if (!status.ok())
        return status;
    data["batch_id"] = Json::Int64(id);
    // Assigned as an array first, since a default Json value is null and the reply should hold a
    // list in any case.
    Json::Value& list = data["codes"] = Json::Value(Json::arrayValue);
    for (const std::string& code : codes) list.append(code);
    return {};
}

Status ViewerApi::list_codes(const Caller& caller, const Json::Value& body, Json::Value& data) {
    return reading([&](Connection& db) -> Status {
        // One route serves two views: with batch_id 7 it lists the codes of batch 7, and with the
        // id missing, 0 or negative it lists the account's batches.
        if (const int64_t batch = id_of(body, "batch_id"))
            return codes_of(db, caller.account, batch, data["codes"]);
        data["batches"] = batches(db, caller.account);
        return {};
    });
}

Status ViewerApi::export_codes(const Caller& caller, const Json::Value& body, Json::Value& data) {
    return reading([&](Connection& db) -> Status {
        Json::Value codes;
        // Codes are gathered in a local value, so a refusal leaves nothing of them in the reply,
        // and only the finished text is copied to data["csv"].
        if (Status s = codes_of(db, caller.account, id_of(body, "batch_id"), codes); !s.ok())
            return s;
        std::string out =
            csv::header() + csv::row({"序号", "状态", "学员", "显示名称", "使用时间", "作废时间"});
        for (const auto& code : codes) {
            // Any state other than the two named below is written as unused. The cells must keep
            // the order of the column titles above.
            const std::string state = code["state"].asString();
            out += csv::row({std::to_string(code["serial"].asInt64()),
                             state == "redeemed"  ? "已使用"
                             : state == "revoked" ? "已作废"
                                                  : "未使用",
                             code["viewer_name"].asString(), code["viewer_display_name"].asString(),
                             csv::time_text(code["redeemed_at"].asInt64()),
                             csv::time_text(code["revoked_at"].asInt64())});
        }
        data["csv"] = out;
        return {};
    });
}

std::vector<Route> ViewerApi::routes() {
    // Turns a pointer to a member function into a handler. It captures `this`, as do the lambdas
    // in the table, so the routes may not be called after this object is gone.
    const auto member =
        [this](Status (ViewerApi::*handler)(const Caller&, const Json::Value&, Json::Value&)) {
            return [this, handler](const Caller& caller, const Json::Value& body, Json::Value& data) {
                return (this->*handler)(caller, body, data);
            };
        };
    // The viewer's operations other than signing in and out: refused to a viewer the publisher disabled.
    const auto active = [](Handler handler) {
        // The handler is moved into the closure, which therefore owns it. The check runs on every
        // request, before the handler sees the body.
        return
            [handler = std::move(handler)](const Caller& caller, const Json::Value& body, Json::Value& data) {
                if (Status s = active_only(caller); !s.ok())
                    return s;
                return handler(caller, body, data);
            };
    };
    // For changes that reply with nothing but a status: the work gets an open transaction on the
    // caller's account and need not start one itself.
    const auto publisher_write =
        [this](std::function<Status(Connection&, const Caller&, const Json::Value&)> work) {
            return
                [this, work = std::move(work)](const Caller& caller, const Json::Value& body, Json::Value&) {
                    return writing(caller.account, [&](Connection& db) { return work(db, caller, body); });
                };
        };
    // The access beside each path states whose session it expects. Redeeming is the one route that
    // also takes callers without a session, which is why redeem tests caller.viewer and the
    // disabled flag itself.
    return {
        {"/api/watch/login", Access::Open, member(&ViewerApi::sign_in)},
        {"/api/watch/logout", Access::Viewer,
         [this](const Caller& caller, const Json::Value&, Json::Value&) {
             // Not wrapped in `active`, so a disabled viewer can still sign out.
             const Lease db = m_db.connection();
             close_session(*db, caller.token);
             return Status{};
         }},
        {"/api/watch/redeem", Access::ViewerOrNone, member(&ViewerApi::redeem)},
        {"/api/watch/courses", Access::Viewer,
         active([this](const Caller& caller, const Json::Value&, Json::Value& data) {
             return reading([&](Connection& db) {
                 data["viewer"] = describe(db, caller.viewer);
                 data["courses"] = courses_of(db, caller.account, caller.viewer);
                 return Status{};
             });
         })},
        {"/api/watch/course", Access::Viewer,
         active([this](const Caller& caller, const Json::Value& body, Json::Value& data) {
             // course_for looks for a live grant itself, so knowing a course's uuid is not enough
             // to see its tree.
             return reading([&](Connection& db) {
                 return course_for(db, caller.account, caller.viewer,
                                   json::text(body, "course_uuid").value_or(""), data);
             });
         })},
        // A disabled viewer's licence is refused and recorded by the licence's own rules.
        {"/api/watch/licence", Access::Viewer, member(&ViewerApi::licence)},
        {"/api/watch/licence/renew", Access::Viewer, member(&ViewerApi::renew)},
        {"/api/watch/licence/end", Access::Viewer, member(&ViewerApi::end_licence)},

        {"/api/viewers/list", Access::Publisher,
         [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
             const int64_t offset = id_of(body, "offset");
             const int64_t limit = json::integer(body, "limit").value_or(50);
             // Without a limit a page has 50 viewers. 1 and 200 are accepted, 0 and 201 refused,
             // so one request can't read the whole table.
             if (limit < 1 || limit > 200)
                 return fail(400, "每页应为1到200个学员");
             if (!json::text_or_absent(body, "search"))
                 return fail(400, "查询条件无效");
             return reading([&](Connection& db) {
                 int64_t total = 0;
                 data["viewers"] =
                     list(db, caller.account, json::text(body, "search").value_or(""), offset, limit, total);
                 data["total"] = Json::Int64(total);
                 return Status{};
             });
         }},
        {"/api/viewers/add", Access::Publisher, member(&ViewerApi::add_viewer)},
        {"/api/viewers/update", Access::Publisher, member(&ViewerApi::update_viewer)},
        {"/api/viewers/password", Access::Publisher, member(&ViewerApi::reset_password)},
        {"/api/viewers/grant", Access::Publisher, member(&ViewerApi::add_grant)},
        {"/api/viewers/grant/update", Access::Publisher,
         publisher_write([](Connection& db, const Caller& caller, const Json::Value& body) {
             return set_expiry(db, caller.account, id_of(body, "grant_id"),
                               json::integer(body, "expires_at").value_or(0));
         })},
        {"/api/viewers/grant/revoke", Access::Publisher,
         publisher_write([](Connection& db, const Caller& caller, const Json::Value& body) {
             return revoke(db, caller.account, id_of(body, "grant_id"));
         })},
        {"/api/viewers/device/remove", Access::Publisher,
         publisher_write([](Connection& db, const Caller& caller, const Json::Value& body) {
             return remove_device(db, caller.account, id_of(body, "device_id"));
         })},
        {"/api/viewers/codes/make", Access::Publisher, member(&ViewerApi::make_codes)},
        {"/api/viewers/codes/list", Access::Publisher, member(&ViewerApi::list_codes)},
        {"/api/viewers/codes/revoke", Access::Publisher,
         [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
             int64_t revoked = 0;
             const Status status = writing(caller.account, [&](Connection& db) {
                 // This overload revokes codes and counts them, while the one with three arguments
                 // above revokes a grant. Either id may be missing and then arrives as 0.
                 return revoke(db, caller.account, id_of(body, "batch_id"), id_of(body, "code_id"), revoked);
             });
             data["revoked"] = Json::Int64(revoked);
             return status;
         }},
        {"/api/viewers/codes/export", Access::Publisher, member(&ViewerApi::export_codes)},
        {"/api/viewers/records", Access::Publisher,
         [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
             RecordFilter filter;
             // At most 500 records go into a page shown on screen; the export below uses the same
             // filter with a far higher bound.
             if (Status s = read_filter(body, 500, filter); !s.ok())
                 return s;
             return reading([&](Connection& db) {
                 data["records"] = records(db, caller.account, filter);
                 return Status{};
             });
         }},
        {"/api/viewers/records/export", Access::Publisher,
         [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
             RecordFilter filter;
             // The body is const, so a copy takes the limit. Without one the export asks for the
             // full 50000 rows instead of the filter's own default.
             Json::Value all = body;
             if (!all.isMember("limit"))
                 all["limit"] = Json::Int64(kMostExported);
             if (Status s = read_filter(all, kMostExported, filter); !s.ok())
                 return s;
             return reading([&](Connection& db) {
                 CsvPart part = records_csv(db, caller.account, filter);
                 data["csv"] = std::move(part.text);
                 data["rows"] = Json::Int64(part.rows);
                 data["more"] = part.more;
                 // before_id marks where this part stopped and is given only while `more` is true;
                 // the last part reports 0.
                 data["before_id"] = Json::Int64(part.more ? part.before_id : 0);
                 return Status{};
             });
         }},
        {"/api/viewers/settings", Access::Publisher,
         [this](const Caller& caller, const Json::Value&, Json::Value& data) {
             return reading([&](Connection& db) {
                 data["settings"] = to_json(settings_of(db, caller.account));
                 // Sent beside the account's settings because a licence_seconds of 0 there means
                 // this default, and the page can then show the real duration.
                 data["licence_seconds_default"] = Json::Int64(m_licence_seconds);
                 data["points_left"] = Json::Int64(points_left(db, caller.account));
                 return Status{};
             });
         }},
        {"/api/viewers/settings/set", Access::Publisher,
         [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
             Settings stored;
             const Status status = writing(caller.account, [&](Connection& db) {
                 return set_settings(db, caller.account, body, stored);
             });
             // `stored` is filled only when the settings were saved; after a refusal it holds mere
             // defaults, which must not be shown as the account's own.
             if (status.ok())
                 data["settings"] = to_json(stored);
             return status;
         }},
    };
}

}  // namespace utoserver
