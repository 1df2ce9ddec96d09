/*
 * Holds the usage text and turns the argument list into options, with an empty string meaning
 * success. Parsing makes one pass that stops at the first error, then checks what is required. The
 * helper for the first line serves password input.
 */
#include "publish/publishoptions.h"

#include <QUrl>

namespace uto {

QString publish_usage() {
    return QStringLiteral(
        "usage: utopublish --server URL --account NAME [--password-file FILE] PATH... --to \"分类/课程/章/节\"\n"
        "                  [--create] [--save-dir DIR] [--json] [--dry-run]\n"
        "\n"
        "Encrypts the videos of PATH (files, and folders searched recursively), uploads them and\n"
        "registers them in the section that --to names, as the program's add-video window does.\n"
        "Files already published there are left out, so the same command can run from a schedule.\n"
        "\n"
        "  --server URL          the course server, http(s)://host[:port]\n"
        "  --account NAME        the account to sign in with\n"
        "  --password-file FILE  the password is the file's first line; without it, the first\n"
        "                        line of standard input (never an argument)\n"
        "  --to PATH             course/chapter/section, optionally after one or two category\n"
        "                        names: 分类/课程/章/节 or 分类/子分类/课程/章/节\n"
        "  --create              create the category, course, chapter or section that is missing\n"
        "  --save-dir DIR        where the protected files are written (default: the folder the\n"
        "                        program's window uses, else the home folder)\n"
        "  --json                one JSON event per line on standard output\n"
        "  --dry-run             say what would be published, change nothing\n"
        "\n"
        "Exit status: 0 every file published (or already there), 1 some failed, 2 usage error.\n");
}

QString first_line(const QByteArray& bytes) {
    // "abc\r\nxyz" gives "abc"; input without a line break is taken whole. Just one carriage
    // return is removed, and spaces are kept.
    QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QString parse_publish_arguments(const QStringList& arguments, PublishOptions& options) {
    // Starts from defaults, so nothing from an earlier call remains. After an error the options
    // hold whatever was read up to that point.
    options = PublishOptions();
    bool to_given = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Takes the following argument and moves the index past it, so the loop does not read it
        // as an option. It is taken even if it begins with dashes: "--to --json" makes "--json"
        // the target.
        auto value = [&](QString& into) -> QString {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return QString("%1 needs a value").arg(argument);
            into = arguments[++i];
            return QString();
        };
        QString error;
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on after this, and the flag stays set even if a later argument is
            // wrong, so the caller can test for help before it looks at the error.
            options.help = true;
        } else if (argument == "--server") {
            error = value(options.server);
        } else if (argument == "--account") {
            error = value(options.account);
        } else if (argument == "--password-file") {
            error = value(options.password_file);
        } else if (argument == "--to") {
            error = value(options.target);
            to_given = true;
        } else if (argument == "--save-dir") {
            error = value(options.save_dir);
        } else if (argument == "--create") {
            options.create = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--dry-run") {
            options.dry_run = true;
        } else if (argument == "--password" || argument.startsWith("--password=")) {
            // Arguments are readable by every user of the machine.
            error = QStringLiteral("a password is never given on the command line: use --password-file or standard input");
        } else if (argument == "--") {
            // Everything after the bare dashes is a path, which allows file names that begin with
            // "--".
            options.paths += arguments.mid(i + 1);
            break;
        } else if (argument.startsWith("--")) {
            // Has to follow the exact comparisons, since it matches every long option. An argument
            // with a single dash other than "-h" falls through and is taken as a path.
            error = QString("unknown option %1").arg(argument);
        } else if (argument.isEmpty()) {
            error = QStringLiteral("an empty path");
        } else {
            options.paths.append(argument);
        }
        if (!error.isEmpty())
            return error;
    }
    // A request for help needs none of the required options.
    if (options.help)
        return QString();
    // Strict mode makes malformed addresses invalid instead of having QUrl repair them.
    const QUrl server(options.server, QUrl::StrictMode);
    if (options.server.isEmpty())
        return QStringLiteral("--server is missing");
    if (!server.isValid() || (server.scheme() != "http" && server.scheme() != "https") || server.host().isEmpty() ||
        !server.userInfo().isEmpty() || (!server.path().isEmpty() && server.path() != "/") || server.hasQuery() ||
        server.hasFragment())
        return QString("--server %1 is not an http(s) address without a path").arg(options.server);
    // The name is trimmed only for this test; the option keeps its spaces.
    if (options.account.trimmed().isEmpty())
        return QStringLiteral("--account is missing");
    if (!to_given)
        return QStringLiteral("--to is missing");
    if (options.paths.isEmpty())
        return QStringLiteral("no file or folder to publish");
    return QString();
}

}  // namespace uto
