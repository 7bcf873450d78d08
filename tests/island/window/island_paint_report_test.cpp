// What the island page reports of what it paints, as the program reads it:
// a report it cannot read (malformed, not an object, or larger than any
// report of the island's few boxes) gives nothing, so the shape stays.
#include <gtest/gtest.h>

#include <string>

#include "island/window/island_paint_watch.h"

namespace stelvane {
namespace {

TEST(IslandPaintReport, OnlyAReadableReportOfBoundedSizeGivesBoxesAndSnapshot) {
    const std::string box = "[1,2,30,40,5]";
    std::string big = R"({"boxes":[)";
    while (big.size() <= ISLAND_PAINT_REPORT_MAX_BYTES) big += box + ",";
    big += box + R"(],"snapshot":{}})";
    struct Case {
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {R"({"boxes":[[1,2,30,40,5]],"snapshot":{"pill":true}})", true},
        {R"({"boxes":[[1,2,30,40,5]]})", true},
        {"", false},
        {"[1,2]", false},
        {R"({"boxes":[[1,2)", false},
        {big, false},
    };
    for (const Case& c : cases) {
        const IslandPaintReport report = parse_island_paint_report(c.text);
        EXPECT_EQ(!report.boxes.is_null() || !report.snapshot.is_null(), c.readable) << c.text.substr(0, 60);
    }
}

}  // namespace
}  // namespace stelvane
