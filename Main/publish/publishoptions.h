#pragma once
// The command line of utopublish, read into options; nothing here touches the
// network or the disk (the password file is read later, by the caller).
#include <QString>
#include <QStringList>

namespace uto {

struct PublishOptions {
    QString server;         // the course server's address, "http(s)://host[:port]"
    QString account;
    QString password_file;  // empty: the first line of standard input
    QStringList paths;      // files and folders, as given
    QString target;         // "分类/课程/章/节", as given
    bool create = false;
    QString save_dir;       // empty: the folder the window uses
    bool json = false;
    bool dry_run = false;
    bool help = false;
};

// Reads the arguments after the program name; an empty text when they make
// sense, else what is wrong with them (a usage error).
QString parse_publish_arguments(const QStringList& arguments, PublishOptions& options);

// The usage text --help prints and usage errors point to.
QString publish_usage();

// The first line of `bytes` without its line end: the password a file or
// standard input gives. Empty when there is none.
QString first_line(const QByteArray& bytes);

}  // namespace uto
