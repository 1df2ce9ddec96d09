/*
 * Loads an XML profile into record and serves its values as UTF-8 strings, numbers and switches.
 * choose_profile picks the file, load parses it, read_root matches elements against the field
 * tables, and read_others gathers free key and value pairs. Missing elements and forbidden empty
 * ones throw ProfileError, while a file that cannot be opened is only reported on stderr. Before
 * load has run, the accessors give empty text, 0 or false.
 */
#include "frame/appdata.h"

#include <cstdio>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QStringList>
#include <QXmlStreamReader>

namespace uto {

namespace {

const char* const kCompiledProfile = ":/different/utoencrypt/encrypt_omra.xml";

// Every element the profile must have; the first one missing names the error.
const QStringList kRequired = {"appname",        "app_chinese_name", "version",       "time",
                               "cfgfile",        "logfile",          "log_level",     "logon",
                               "debug_level",    "hostaddr",         "update",        "app_theme",
                               "company_name",   "company_host",     "app_custom_id", "company_telephone",
                               "company_wechat", "company_qq",       "company_about", "others"};

// Ties an element name to a Profile member. A new element needs a row here and its name in
// kRequired as well, because read_root skips names that are not listed there.
struct TextField {
    const char* name;
    QString Profile::*field;
    const char* empty_error;  // null when the element may be empty
};

// A null error permits empty text, but the element must still be present: an empty company_qq
// loads, while a profile without one throws.
const TextField kTextFields[] = {
    {"appname", &Profile::appname, "app name version is empty ."},
    {"app_chinese_name", &Profile::app_chinese_name, "app_chinese_name  is empty ."},
    {"version", &Profile::version, "xml config version is empty ."},
    {"time", &Profile::time, "xml config time is empty ."},
    {"cfgfile", &Profile::cfgfile, "xml config cfgfile is empty ."},
    {"logfile", &Profile::logfile, "xml config logfile is empty ."},
    {"hostaddr", &Profile::hostaddr, "xml config hostaddr is empty ."},
    {"app_theme", &Profile::app_theme, "app_theme  is empty ."},
    {"company_name", &Profile::company_name, "company_name  is empty ."},
    {"company_host", &Profile::company_host, nullptr},
    {"company_telephone", &Profile::company_telephone, nullptr},
    {"company_wechat", &Profile::company_wechat, nullptr},
    {"company_qq", &Profile::company_qq, nullptr},
    {"company_about", &Profile::company_about, nullptr},
};

struct NumberField {
    const char* name;
    int Profile::*field;
    const char* empty_error;
};

// Text that is no number is stored as 0; only an empty app_custom_id throws.
const NumberField kNumberFields[] = {
    {"log_level", &Profile::log_level, nullptr},
    {"debug_level", &Profile::debug_level, nullptr},
    {"app_custom_id", &Profile::app_custom_id, "app_custom_id  is empty ."},
};

struct SwitchField {
    const char* name;
    bool Profile::*field;
};

const SwitchField kSwitchFields[] = {{"logon", &Profile::logon}, {"update", &Profile::update}};

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

ProfileChoice choose_profile(const QString& app_dir) {
    const QString beside = app_dir + "/encrypt_omra.xml";
    // A profile beside the program wins over the compiled one, and the flag in the result is true
    // only for it.
    if (QFileInfo::exists(beside))
        return {beside, true};
    return {kCompiledProfile, false};
}

const char* const kLocalServerOrigin = "http://127.0.0.1:17680";

// Needs a loaded record and a bare http or https origin: user info, a query, a fragment or a path
// other than "/" is refused and nothing changes. Addresses already moved elsewhere no longer match
// the local origin, so a later call leaves them alone.
bool AppData::move_local_server(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    const bool bare_origin = url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
                             !url.host().isEmpty() && url.userInfo().isEmpty() &&
                             (url.path().isEmpty() || url.path() == "/") && !url.hasQuery() && !url.hasFragment();
    if (!record || !bare_origin)
        return false;
    // Dropping the path also drops a final slash, which would otherwise be doubled in front of the
    // kept rest of an address.
    const QString to = url.toString(QUrl::RemovePath);
    auto move = [&](QString& address) {
        // The local origin must be the whole address or be followed by a slash, so a longer string
        // that merely starts with the same characters is left as it is. With "/api" behind it,
        // only the origin is replaced and "/api" stays.
        if (address == kLocalServerOrigin || address.startsWith(QString(kLocalServerOrigin) + "/"))
            address = to + address.mid(int(qstrlen(kLocalServerOrigin)));
    };
    move(record->hostaddr);
    for (QString& value : record->others) move(value);
    return true;
}

void AppData::load(const QString& path) {
    // Made before the file is opened, so a failed open leaves a fresh Profile and nothing from an
    // earlier load. If parsing throws, the partly filled record stays.
    record = std::make_unique<Profile>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fprintf(stderr, "load xml file  error. %s ... \n", path.toLocal8Bit().constData());
        return;
    }
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("omra"))
            read_root(reader);
    }
    // An error makes atEnd true and so ends all the reading loops. If required elements are still
    // missing by then, read_root throws first; otherwise control arrives here and the values
    // already read are kept.
    if (reader.hasError())
        fprintf(stderr, "xml format error ... \n");
}

void AppData::read_root(QXmlStreamReader& reader) {
    // Names are struck off as they turn up in any order; what remains at the end is missing, and
    // kRequired's order decides which one is reported.
    QStringList missing = kRequired;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("omra"))
            break;
        if (!reader.isStartElement())
            continue;
        const QString name = reader.name().toString();
        // Handled apart because it has child elements, on which readElementText would raise an
        // error.
        if (name == QLatin1String("others")) {
            missing.removeAll(name);
            read_others(reader);
            continue;
        }
        if (!kRequired.contains(name))
            continue;  // unknown element: skipped, its children are still looked at
        missing.removeAll(name);
        // Trimming makes an element of nothing but spaces count as empty. A repeated element
        // overwrites the earlier value.
        const QString text = reader.readElementText().trimmed();
        for (const auto& f : kTextFields) {
            if (name == QLatin1String(f.name)) {
                (*record).*f.field = text;
                if (f.empty_error && text.isEmpty())
                    throw ProfileError(f.empty_error);
            }
        }
        for (const auto& f : kNumberFields) {
            if (name == QLatin1String(f.name)) {
                (*record).*f.field = text.toInt();
                if (f.empty_error && text.isEmpty())
                    throw ProfileError(f.empty_error);
            }
        }
        for (const auto& f : kSwitchFields) {
            // Only a nonzero number switches on: "1" gives true, but the word "true" converts to 0
            // and gives false.
            if (name == QLatin1String(f.name))
                (*record).*f.field = text.toInt() != 0;
        }
    }
    if (!missing.isEmpty())
        throw ProfileError(QString("xml config need \"%1\"").arg(missing.first()));
}

// Starts with the reader on the opening tag of others and consumes everything up to its closing
// tag, so read_root carries on after it.
void AppData::read_others(QXmlStreamReader& reader) {
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("others"))
            return;
        if (!reader.isStartElement() || reader.name() != QLatin1String("data"))
            continue;
        // Fresh for each data element and stored only once it closes, so key and value may come in
        // either order.
        QString key, value;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isEndElement() && reader.name() == QLatin1String("data"))
                break;
            if (!reader.isStartElement())
                continue;
            if (reader.name() == QLatin1String("key")) {
                key = reader.readElementText().trimmed();
                if (key.isEmpty())
                    throw ProfileError("xml config data key is empty ..");
            } else if (reader.name() == QLatin1String("value")) {
                value = reader.readElementText().trimmed();
                if (value.isEmpty())
                    throw ProfileError("xml config data value is empty ..");
            }
        }
        record->others.insert(key, value);
    }
}

// Taking a pointer to member lets the text accessors share one null check and one conversion.
std::string AppData::text_of(QString Profile::*field) const {
    return record ? utf8((*record).*field) : "";
}

std::string AppData::appname() {
    return text_of(&Profile::appname);
}
std::string AppData::version() {
    return text_of(&Profile::version);
}
std::string AppData::time() {
    return text_of(&Profile::time);
}
std::string AppData::logfile() {
    return text_of(&Profile::logfile);
}
std::string AppData::cfgfile() {
    return text_of(&Profile::cfgfile);
}
std::string AppData::hostaddr() {
    return text_of(&Profile::hostaddr);
}
// Comes from the others pairs, not from a field of its own, so move_local_server covers this
// address too.
std::string AppData::login_addr() {
    return others("login_addr");
}
std::string AppData::cer_addr() {
    return others("cer_addr");
}
int AppData::debug_level() {
    return record ? record->debug_level : 0;
}
int AppData::log_level() {
    return record ? record->log_level : 0;
}
bool AppData::update() {
    return record ? record->update : false;
}
std::string AppData::others(const char* key) {
    // A null key or an unknown one gives empty text, and the lookup adds no entry.
    return record && key ? utf8(record->others.value(QString::fromUtf8(key))) : "";
}
std::string AppData::app_chinese_name() {
    return text_of(&Profile::app_chinese_name);
}
std::string AppData::app_theme() {
    return text_of(&Profile::app_theme);
}
std::string AppData::company_name() {
    return text_of(&Profile::company_name);
}
std::string AppData::company_host() {
    return text_of(&Profile::company_host);
}
std::string AppData::company_telephone() {
    return text_of(&Profile::company_telephone);
}
std::string AppData::company_wechat() {
    return text_of(&Profile::company_wechat);
}
std::string AppData::company_qq() {
    return text_of(&Profile::company_qq);
}
std::string AppData::company_about() {
    return text_of(&Profile::company_about);
}
int AppData::app_custom_id() {
    // A result of 0 can mean that no profile is loaded or that the profile itself says 0.
    return record ? record->app_custom_id : 0;
}

}  // namespace uto
