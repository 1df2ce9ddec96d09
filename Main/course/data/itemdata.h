#pragma once
// The one record of the catalogue: categories, courses, chapters, sections and
// the files inside them. Records are shared by plain pointer between views,
// forms, jobs and signals, and are never freed while the program runs, so a form
// that still points at a record of an earlier load never dangles.
#include <QList>
#include <QMetaType>
#include <QString>

class QTreeWidgetItem;

namespace tree {

class TreeView;

// Values of `category`.
enum Kind {
    kVirtualRoot = 5,
    kCategory = 6,
    kSubCategory = 7,
    kCourse = 8,
    kChapter = 9,
    kSection = 10,
    kFile = 11,
    kKindMissing = 100,
};

// Values of `file_type` the catalogue itself gives meaning to.
enum PictureType { kCoverPicture = 3, kAdvertPicture = 4 };

// Order numbers travel to the server as this minus the internal key.
constexpr int kOrderBase = 1000;

struct ItemData {
    int account_id = 0;
    int id = -1;  // -1: made here and not registered yet
    QString uuid;
    QString parent_uuid;
    int category = 0;
    int level = 0;
    QString name;
    QString discrible;
    int status = 0;
    int order_num = 0;
    QTreeWidgetItem* tree_item = nullptr;
    TreeView* tree_view = nullptr;
    bool upload_finished = false;
    int on_sale = 0;
    QList<ItemData*> images;
    QString preimg_uuid;
    qint64 files_size = 0;
    int files_num = 0;
    QString remark1;
    QString remark2;
    QString src_md5;
    QString md5;
    QString file_path;
    QString uto_path;
    int duration = 0;
    int file_type = 0;
    qint64 src_size = 0;
    qint64 size = 0;
    QString download_url;
    QString upload_key;
    bool on_server = false;
    bool need_upload = true;
};

using ItemList = QList<ItemData*>;

// The first picture of `type` attached to `course`, or null.
ItemData* first_image(const ItemData* course, int type);

}  // namespace tree

Q_DECLARE_METATYPE(tree::ItemData*)
Q_DECLARE_METATYPE(tree::ItemList)
