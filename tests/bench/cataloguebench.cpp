// Times reading a catalogue reply and rebuilding the category tree from it,
// against jsoncpp's bare parse of the same text, for growing catalogues. Driven
// by scripts/bench-catalogue; not a test.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>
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

struct Timing {
    double best, median;
};

// A single run takes milliseconds, which one busy moment of the machine can
// double: the fastest and the median of several runs.
template <class F>
Timing time_ms(int runs, F&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TreeWidget tree;
    tree.resize(320, 800);
    tree.show();
    const int runs = 7;
    Timing previous{0, 0};
    std::printf("%d runs of each; ms fastest / median\n", runs);
    std::printf("%7s %16s %18s %14s %16s\n", "nodes", "jsoncpp", "parse+tree", "ratio", "growth");
    for (int nodes : {2000, 4000, 8000, 16000, 32000}) {
        const std::string text = catalogue_reply(nodes);
        const Timing bare = time_ms(runs, [&] {
            Json::Value value;
            Json::Reader().parse(text, value);
        });
        size_t parsed = 0;
        const Timing ours = time_ms(runs, [&] {
            Json::Value value;
            uto::parse_json(text, value);
            tree::ItemList list;
            for (const Json::Value& branch : value["course_tree"]) tree::parse_catalogue_node(branch, 0, list);
            parsed = list.size();
            tree.rebuild(list, QString());
            QApplication::processEvents();  // the rows are laid out and painted once
        });
        // A fast wrong answer fails the run.
        if (parsed != static_cast<size_t>(nodes)) {
            std::fprintf(stderr, "%d nodes sent, %zu read\n", nodes, parsed);
            return 1;
        }
        auto growth = [](double now, double before) {
            return before > 0 ? QByteArray::number(now / before, 'f', 2) : QByteArray("-");
        };
        std::printf("%7d %7.1f / %6.1f %8.1f / %7.1f %6.2f / %5.2f %7s / %6s\n", nodes, bare.best, bare.median,
                    ours.best, ours.median, ours.best / bare.best, ours.median / bare.median,
                    growth(ours.best, previous.best).constData(), growth(ours.median, previous.median).constData());
        previous = ours;
    }
    return 0;
}
