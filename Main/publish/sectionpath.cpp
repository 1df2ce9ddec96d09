/*
 * Splits a section path into names and walks them down from the categories to the section, one
 * level at a time. The catalogue gives categories and courses; a second request gives the tree of
 * the one course found. At each level more than one match is an error, and no match is either
 * reported or, with create, made under the parent found so far. Each request blocks in finished(),
 * so the steps run strictly in order and each can use the records the one before it brought. A dry
 * run makes the same reading requests but skips those that add.
 */
#include "publish/sectionpath.h"

#include <QEventLoop>
#include "course/data/courseedit.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "frame/common/common.h"
#include "frame/net/netmgr.h"
#include "frame/net/netobject.h"

namespace uto {

namespace {

// Runs the event loop until the job ends; false when it failed (its box has
// gone to the message handler).
bool finished(NetObject* job) {
    // Jobs are already started when they come here, so their signals have to arrive from the event
    // loop, after the connects below; an earlier one would not be seen.
    QEventLoop loop;
    bool ok = false;
    QObject::connect(job, &NetObject::sg_finished, &loop, [&] {
        ok = true;
        loop.quit();
    });
    // Quits with ok still false, which is how a failure is told from a success.
    QObject::connect(job, &NetObject::sg_failed, &loop, &QEventLoop::quit);
    loop.exec();
    return ok;
}

// The records of `kinds` under `parent_uuid` named `name`.
tree::ItemList named(const tree::ItemList& records, const QList<int>& kinds, const QString& parent_uuid,
                     const QString& name) {
    tree::ItemList out;
    for (tree::ItemData* record : records) {
        if (kinds.contains(record->category) && record->name.trimmed() == name &&
            (parent_uuid.isNull() || record->parent_uuid == parent_uuid))
            out.append(record);
    }
    return out;
}

// Chapters and sections count from 1 in the order they were added.
int children(const tree::ItemList& records, const QString& parent_uuid) {
    int count = 0;
    for (const tree::ItemData* record : records)
        count += record->category != tree::kFile && record->parent_uuid == parent_uuid;
    return count;
}

tree::ItemData* new_node(int kind, const QString& name, const QString& parent_uuid, int level, int order) {
    auto* record = new tree::ItemData;
    record->category = kind;
    record->name = name;
    // The uuid is chosen here, before any request, so a child can name its parent in the same
    // batch.
    record->uuid = new_uuid_text();
    record->parent_uuid = parent_uuid;
    record->level = level;
    record->order_num = order;
    return record;
}

bool add_nodes(const tree::ItemList& records) {
    // One job carries the whole list; a new chapter and its section travel together.
    auto* job = NetMgr::instance()->create_job<AddCourse>();
    job->start(records);
    return finished(job);
}

bool read_catalogue(tree::ItemList& records) {
    auto* read = NetMgr::instance()->create_job<GetCourse>(nullptr);
    read->start();
    if (!finished(read))
        return false;
    // Reached only on success; after a failure the caller's list is as it was.
    records = read->records();
    return true;
}

bool read_course(tree::ItemData* course, tree::ItemList& records) {
    auto* read = NetMgr::instance()->create_job<GetCourseList>(false);
    // Connected before start() so the list cannot be missed. The captured reference stays valid
    // because this function does not return before the job ends.
    QObject::connect(read, &GetCourseList::sg_list, [&records](const tree::ItemList& list) { records = list; });
    read->start(course->uuid, course);
    return finished(read);
}

QString ambiguous(const QString& what, const QString& name) {
    return QString("%1 \"%2\" is there more than once; rename one in the program").arg(what, name);
}

}  // namespace

QString parse_section_path(const QString& text, SectionPath& path) {
    path = SectionPath();
    QStringList names = text.split('/');
    // Trimmed before the check for empty names, so a part made of blanks counts as empty.
    for (QString& name : names) name = name.trimmed();
    if (names.size() < 3 || names.size() > 5)
        return QString("--to \"%1\" does not name course/chapter/section (with up to two categories before)")
            .arg(text);
    // split() keeps empty parts, so "/课程/章/节" has four of them and ends here, not as a path
    // without a category.
    if (names.contains(QString()))
        return QString("--to \"%1\" has an empty name").arg(text);
    // Taken from the end, since the last three are required: "分类/课程/章/节" leaves "分类" alone in the
    // categories, and three names leave none.
    path.section = names.takeLast();
    path.chapter = names.takeLast();
    path.course = names.takeLast();
    path.categories = names;
    return QString();
}

FoundSection find_section(const SectionPath& path, bool create, bool dry) {
    FoundSection found;
    tree::ItemList catalogue;
    if (!read_catalogue(catalogue)) {
        // The outcome starts as kFailed, so the early returns that set just an error count as
        // failures.
        found.error = QStringLiteral("the catalogue could not be read");
        return found;
    }
    auto missing = [&](const QString& what) {
        found.outcome = FoundSection::kMissing;
        found.error = QString("%1 is not there (--create makes it)").arg(what);
        return found;
    };
    auto failed = [&](const QString& what) {
        found.outcome = FoundSection::kFailed;
        found.error = QString("%1 could not be created").arg(what);
        return found;
    };
    // A node that does not exist yet is made under a parent that, when dry, does not exist either.
    QString parent = QStringLiteral("0");
    // Set once a category was made or would be: nothing can lie below it yet, so the later lookups
    // are skipped.
    bool made_up = false;
    for (int depth = 0; depth < path.categories.size(); ++depth) {
        const QString& name = path.categories[depth];
        const int kind = depth == 0 ? tree::kCategory : tree::kSubCategory;
        const QString what = QString(depth == 0 ? "category \"%1\"" : "sub-category \"%1\"").arg(name);
        const tree::ItemList there = made_up ? tree::ItemList() : named(catalogue, {kind}, parent, name);
        if (there.size() > 1) {
            found.error = ambiguous(depth == 0 ? "category" : "sub-category", name);
            return found;
        }
        if (!there.isEmpty()) {
            parent = there[0]->uuid;
            continue;
        }
        if (!create)
            return missing(what);
        found.created.append(what);
        tree::ItemData* node = new_node(kind, name, parent, depth, tree::kOrderBase - 1);
        parent = node->uuid;
        made_up = true;
        if (!dry && !add_nodes({node}))
            return failed(what);
    }
    const QString course_what = QString("course \"%1\"").arg(path.course);
    const tree::ItemList courses =
        made_up ? tree::ItemList()
                : named(catalogue, {tree::kCourse}, path.categories.isEmpty() ? QString() : parent, path.course);
    if (courses.size() > 1) {
        found.error = ambiguous("course", path.course);
        return found;
    }
    // value(0) gives a null pointer for an empty list.
    tree::ItemData* course = courses.value(0);
    if (!course) {
        if (!create)
            return missing(course_what);
        found.created.append(course_what);
        // A course that does not exist has no chapters to read, so the rest is listed and the
        // search ends. The outcome is kFound with a null section and course_id still -1: callers
        // of a dry run have to expect that.
        if (dry) {
            found.created << QString("chapter \"%1\"").arg(path.chapter) << QString("section \"%1\"").arg(path.section);
            found.outcome = FoundSection::kFound;
            return found;
        }
        auto* fresh = new tree::ItemData;
        tree::CourseInput input;
        input.name = path.course;
        input.description = path.course;
        input.order = 1;
        // With two categories this is left empty, and the parent and level are set by hand further
        // down, after check_and_fill_course has filled the record.
        if (!path.categories.isEmpty())
            input.category_uuid = path.categories.size() == 1 ? parent : QString();
        const QString refused = tree::check_and_fill_course(input, *fresh);
        if (!refused.isEmpty()) {
            found.error = refused;
            return found;
        }
        if (path.categories.size() == 2) {  // under the sub-category, one level below its category
            fresh->parent_uuid = parent;
            fresh->level = 2;
        }
        fresh->uuid = new_uuid_text();
        auto* add = NetMgr::instance()->create_job<AddCourseEx>();
        add->start(fresh, nullptr);
        // The catalogue is read again so that course points to the server's own record, whose id
        // and uuid the steps below use.
        if (!finished(add) || !read_catalogue(catalogue))
            return failed(course_what);
        course = named(catalogue, {tree::kCourse}, parent, path.course).value(0);
        if (!course)
            return failed(course_what);
    }
    // Set before the chapters are read, so it is there even when a later step fails.
    found.course_id = course->id;
    tree::ItemList inside;
    if (!read_course(course, inside)) {
        found.error = QString("the chapters of %1 could not be read").arg(course_what);
        return found;
    }
    const QString chapter_what = QString("chapter \"%1\"").arg(path.chapter);
    const QString section_what = QString("section \"%1\"").arg(path.section);
    const tree::ItemList chapters = named(inside, {tree::kChapter}, course->uuid, path.chapter);
    if (chapters.size() > 1) {
        found.error = ambiguous("chapter", path.chapter);
        return found;
    }
    tree::ItemData* chapter = chapters.value(0);
    // Without the chapter there can be no section, so there is nothing to search.
    const tree::ItemList sections =
        chapter ? named(inside, {tree::kSection}, chapter->uuid, path.section) : tree::ItemList();
    if (sections.size() > 1) {
        found.error = ambiguous("section", path.section);
        return found;
    }
    if (!sections.isEmpty()) {
        // The course's tree holds the files of its sections: no second request for them.
        found.section = sections[0];
        for (tree::ItemData* record : inside) {
            if (record->category == tree::kFile && record->parent_uuid == found.section->uuid)
                found.files.append(record);
        }
        found.outcome = FoundSection::kFound;
        return found;
    }
    if (!create)
        return missing(chapter ? section_what : chapter_what);
    tree::ItemList fresh;
    if (!chapter) {
        found.created.append(chapter_what);
        // With two chapters in the course the new one gets 3. A section in a new chapter gets 1,
        // because no record has that chapter as its parent yet.
        chapter = new_node(tree::kChapter, path.chapter, course->uuid, 0, children(inside, course->uuid) + 1);
        fresh.append(chapter);
    }
    found.created.append(section_what);
    tree::ItemData* section = new_node(tree::kSection, path.section, chapter->uuid, 0, children(inside, chapter->uuid) + 1);
    // The chapter stands before the section that refers to it, and one request adds both.
    fresh.append(section);
    if (!dry && !add_nodes(fresh))
        return failed(section_what);
    // In a dry run this is a record the server does not know, with a fresh uuid; files stays empty
    // either way.
    found.section = section;
    found.outcome = FoundSection::kFound;
    return found;
}

}  // namespace uto
