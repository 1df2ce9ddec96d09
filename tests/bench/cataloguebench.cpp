// Times reading a catalogue reply and rebuilding the category tree from it,
// against jsoncpp's bare parse of the same text, for growing catalogues. Driven
// by scripts/bench-catalogue; not a test.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <json/reader.h>
#include <json/writer.h>
#include <json/value.h>
#include "course/data/treejson.h"
#include "course/others/treewidget.h"
#include "frame/jsonutil.h"

namespace {

// Categories of 50 nodes each: the category, 4 sub-categories of 10 courses, 5
// courses of its own.
std::string catalogue_reply(int nodes) {
    Json::Value reply;
    Json::Value& roots = reply["course_tree"] = Json::Value(Json::arrayValue);
    auto node = [](const std::string& uuid, int category, const std::string& parent, int order) {
        Json::Value myself;
        myself["id"] = order + 1;
        myself["account_id"] = 7;
        myself["uuid"] = uuid;
        myself["parent_uuid"] = parent;
        myself["category"] = category;
        myself["name"] = "名称 " + uuid;
        myself["discrible"] = "";
        myself["order_num"] = order;
        Json::Value branch;
        branch["myself"] = myself;
        branch["children"] = Json::Value(Json::arrayValue);
        return branch;
    };
    for (int c = 0; c < nodes / 50; ++c) {
        const std::string cat = "cat-" + std::to_string(c);
        Json::Value category = node(cat, 6, "0", c);
        for (int s = 0; s < 4; ++s) {
            const std::string sub = cat + "-sub-" + std::to_string(s);
            Json::Value subcategory = node(sub, 7, cat, s);
            for (int k = 0; k < 10; ++k)
                subcategory["children"].append(node(sub + "-course-" + std::to_string(k), 8, sub, k));
            category["children"].append(subcategory);
        }
        for (int k = 0; k < 5; ++k) category["children"].append(node(cat + "-course-" + std::to_string(k), 8, cat, k));
        roots.append(category);
    }
    return Json::FastWriter().write(reply);
}

template <class F>
double best_ms(int runs, F&& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TreeWidget tree;
    tree.resize(320, 800);
    tree.show();
    double previous = 0;
    std::printf("%7s %12s %16s %8s %10s\n", "nodes", "jsoncpp ms", "parse+tree ms", "ratio", "growth");
    for (int nodes : {2000, 4000, 8000}) {
        const std::string text = catalogue_reply(nodes);
        const double bare = best_ms(5, [&] {
            Json::Value value;
            Json::Reader().parse(text, value);
        });
        const double ours = best_ms(3, [&] {
            Json::Value value;
            uto::parse_json(text, value);
            tree::ItemList list;
            for (const Json::Value& branch : value["course_tree"]) tree::parse_catalogue_node(branch, 0, list);
            tree.rebuild(list, QString());
            QApplication::processEvents();  // the rows are laid out and painted once
        });
        std::printf("%7d %12.1f %16.1f %8.2f %10s\n", nodes, bare, ours, ours / bare,
                    previous > 0 ? QByteArray::number(ours / previous, 'f', 2).constData() : "-");
        previous = ours;
    }
    return 0;
}
