/*
 * These tests check three steps that turn a window snapshot into a readable diagnosis. A native
 * query reads style bits from a fake window system and returns them as JSON, the diagnosis turns a
 * whole snapshot into a list of Spanish findings, and the report prints the snapshot's sections
 * with those findings last. The diagnosis and report tests start from one healthy snapshot and
 * change a few fields, so a finding can be traced to its change. The native tests share a fake
 * that has to be installed before the query runs.
 */
#include "app/helpers/island_diagnostics.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/json.h"
#include "base/py_json.h"
#include "platform/fake_native_windows.h"

namespace stelvane {

namespace {

// The healthy snapshot as measured on a working Windows machine.
Json healthy() {
    // The values sit on the quiet side of the rules tested below: alpha 255 matches opacity 1.0, a
    // height of 165 fits in 400, and 0.2 seconds is under the limit of three.
    Json data = Json::object();
    data["reason"] = "test";
    data["timestamp"] = "2026-08-06 12:00:00";
    data["window"] = Json{{"width", 1100}, {"height", 400}, {"opacity", 1.0}};
    data["native"] = Json{{"WS_EX_LAYERED", true},
                          {"WS_EX_TRANSPARENT", true},
                          {"layeredAttributes", {{"alpha", 255}, {"LWA_ALPHA", true}, {"LWA_COLORKEY", false}}}};
    data["renderProcessPid"] = 4321;
    data["pageLoaded"] = true;
    data["secondsSinceHitTest"] = 0.2;
    data["mouseEventsEnabled"] = false;
    data["page"] = Json{{"islandHeight", 165}, {"opaqueBigElements", Json::array()}};
    return data;
}

// Which sentence appears follows WS_EX_TRANSPARENT. The inactive one also appears when native data
// exists but lacks that flag, while an empty native object gives neither.
const char* const CLICK_ACTIVE = "Click-through ACTIVO: la ventana no está interceptando el mouse.";
const char* const CLICK_INACTIVE = "Click-through INACTIVO: la ventana intercepta el mouse en todo su rect.";

// A substring is enough because findings embed measured numbers. An empty list contains nothing,
// so it passes each absent check.
bool any_contains(const std::vector<std::string>& findings, const std::string& part) {
    for (const std::string& f : findings)
        if (f.find(part) != std::string::npos) return true;
    return false;
}

// A row edits its own copy of the healthy snapshot. An empty present or absent list asserts
// nothing on that side.
struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<const char*> present;  // parts that some finding contains
    std::vector<const char*> absent;   // parts that no finding contains
};

TEST(IslandDiagnose, RulesTable) {
    // Several rows sit on both sides of a limit. Alpha is compared as a fraction of 255: 250 gives
    // 0.980, which is 0.02 from 1.0 and accepted, while 249 gives 0.976, is reported and prints as
    // 0.98. The hit test may be silent for exactly 3 seconds but not 3.1. The island may exceed
    // the window's 400 pixels by 2, so 402 fits and 403 is clipped.
    const std::vector<Case> cases = {
        {"healthy", [](Json&) {}, {CLICK_ACTIVE}, {"alfa", "color key", "NO está vivo", "recortada"}},
        {"dead renderer", [](Json& d) { d["renderProcessPid"] = 0; }, {"NO está vivo"}, {}},
        {"no pid", [](Json& d) { d.erase("renderProcessPid"); }, {}, {"NO está vivo"}},
        {"lost layered", [](Json& d) { d["native"]["WS_EX_LAYERED"] = false; }, {"WS_EX_LAYERED"}, {}},
        {"alpha 128",
         [](Json& d) { d["native"]["layeredAttributes"]["alpha"] = 128; },
         {"El alfa nativo (0.50) no coincide con la opacidad que cree tener Qt (1.0)"},
         {}},
        {"alpha 250 within tolerance", [](Json& d) { d["native"]["layeredAttributes"]["alpha"] = 250; }, {}, {"alfa"}},
        {"alpha 249 outside", [](Json& d) { d["native"]["layeredAttributes"]["alpha"] = 249; }, {"(0.98)"}, {}},
        {"alpha missing counts as 255", [](Json& d) { d["native"]["layeredAttributes"].erase("alpha"); }, {}, {"alfa"}},
        {"colour key",
         [](Json& d) {
             // Alpha stays at 255 and still agrees with opacity 1.0, so the colour key is the
             // abnormal value here.
             d["native"]["layeredAttributes"]["LWA_ALPHA"] = false;
             d["native"]["layeredAttributes"]["LWA_COLORKEY"] = true;
         },
         {"color key"},
         {"alfa nativo"}},
        {"layered null",
         [](Json& d) {
             // Null must skip the comparison and not count as alpha 255. With opacity 0.3, a
             // default of 255 would give 1.0 against 0.3 and raise a false mismatch.
             d["native"]["layeredAttributes"] = nullptr;
             d["window"]["opacity"] = 0.3;
         },
         {},
         {"color key", "alfa nativo"}},
        {"frozen hit test",
         [](Json& d) {
             // Two independent rules fire on one snapshot, which shows that the first finding does
             // not end the diagnosis.
             d["native"]["WS_EX_TRANSPARENT"] = false;
             d["secondsSinceHitTest"] = 42.0;
         },
         {"El hit-test JS no responde hace 42.0s", CLICK_INACTIVE},
         {}},
        {"three seconds exactly", [](Json& d) { d["secondsSinceHitTest"] = 3; }, {}, {"no responde"}},
        {"3.1 seconds", [](Json& d) { d["secondsSinceHitTest"] = 3.1; }, {"hace 3.1s"}, {}},
        {"clipped",
         [](Json& d) { d["page"]["islandHeight"] = 620; },
         {"El island mide 620px de alto y la ventana 400px"},
         {}},
        {"402 fits", [](Json& d) { d["page"]["islandHeight"] = 402; }, {}, {"recortada"}},
        {"403 clipped", [](Json& d) { d["page"]["islandHeight"] = 403; }, {"recortada"}, {}},
        {"opaque elements",
         [](Json& d) { d["page"]["opaqueBigElements"] = Json::array({"vt-card 1100x400 rgb(0, 0, 0)"}); },
         {"venir del DOM", "vt-card 1100x400 rgb(0, 0, 0)"},
         {}},
        {"native error only",
         [](Json& d) {
             // This replaces the whole native object, so the flags are gone. The object is not
             // empty, so the click-through sentence is still produced, but the missing layered
             // flag is not reported as lost.
             d["native"] = Json{{"error", "no se pudo leer el estado nativo: x"}};
         },
         {CLICK_INACTIVE},
         {"WS_EX_LAYERED", "color key", "alfa nativo"}},
        {"opacity not a number",
         [](Json& d) {
             // Alpha 10 is about 0.04 and would clash with 1.0, but an opacity stored as text is
             // not converted, so the comparison is skipped.
             d["native"]["layeredAttributes"]["alpha"] = 10;
             d["window"]["opacity"] = "1.0";
         },
         {},
         {"alfa nativo"}},
    };
    for (const Case& c : cases) {
        // A fresh snapshot per row keeps one row's edits out of the next.
        Json data = healthy();
        c.change(data);
        const std::vector<std::string> findings = diagnose(data);
        for (const char* part : c.present) EXPECT_TRUE(any_contains(findings, part)) << c.name << ": " << part;
        for (const char* part : c.absent) EXPECT_FALSE(any_contains(findings, part)) << c.name << ": " << part;
    }
}

TEST(IslandDiagnose, HealthyYieldsOnlyTheClickThroughSentence) {
    // Comparing the whole list catches an extra finding, which the substring checks of the table
    // would let through.
    EXPECT_EQ(diagnose(healthy()), std::vector<std::string>{CLICK_ACTIVE});
}

TEST(IslandDiagnose, DeadRendererComesFirstAndEmptyNativeIsQuiet) {
    Json data = healthy();
    data["renderProcessPid"] = 0;
    // The healthy click-through sentence is also in this list, so looking at the front element
    // checks the order too.
    EXPECT_NE(diagnose(data).front().find("NO está vivo"), std::string::npos);

    data = healthy();
    // With no native data there is no click-through sentence either, and the list would be empty.
    // The fallback sentence fills it.
    data["native"] = Json::object();
    EXPECT_EQ(diagnose(data), std::vector<std::string>{"Nada anómalo en este snapshot."});
    // A missing section and a null one must both be tolerated without an exception.
    data.erase("native");
    data["window"] = nullptr;
    EXPECT_EQ(diagnose(data), std::vector<std::string>{"Nada anómalo en este snapshot."});
}

TEST(IslandDiagnosticsReport, HealthyReportLayout) {
    Json data = healthy();
    data["reason"] = "tray";
    const std::string report = format_report(data);
    const std::string rule(72, '=');
    const std::string expected_head =
        rule + "\nDIAGNÓSTICO ISLAND — 2026-08-06 12:00:00 (motivo: tray)\n" + rule + "\n";
    // The heading holds multi-byte characters, so the prefix is cut by the byte length of the
    // expected text.
    EXPECT_EQ(report.substr(0, expected_head.size()), expected_head);
    for (const char* heading :
         {"entorno", "pantalla", "ventana (Qt)", "ventana (nativa)", "webengine", "página", "lectura"})
        EXPECT_NE(report.find(std::string("\n-- ") + heading + " --\n"), std::string::npos) << heading;
    // Sections without data keep their heading and show a placeholder line, so the layout stays
    // the same for partial snapshots.
    EXPECT_NE(report.find("\n-- entorno --\n  (sin datos)\n\n-- pantalla --\n  (sin datos)\n"), std::string::npos);
    // Keys appear in insertion order, and values use Python notation: 1.0 keeps its decimal, and
    // booleans print as True and False.
    EXPECT_NE(report.find("\n-- ventana (Qt) --\n  width: 1100\n  height: 400\n  opacity: 1.0\n"), std::string::npos);
    EXPECT_NE(report.find("  layeredAttributes: {'alpha': 255, 'LWA_ALPHA': True, 'LWA_COLORKEY': False}\n"),
              std::string::npos);
    // This section is gathered from top-level snapshot keys, not from a nested object.
    EXPECT_NE(report.find("\n-- webengine --\n  renderProcessPid: 4321\n  pageLoaded: True\n"
                          "  secondsSinceHitTest: 0.2\n  mouseEventsEnabled: False\n"),
              std::string::npos);
    EXPECT_NE(report.find("  opaqueBigElements: []\n"), std::string::npos);
    const std::string tail = std::string("\n-- lectura --\n  * ") + CLICK_ACTIVE + "\n";
    // The sizes are unsigned. If the report were shorter than the tail, the subtraction below
    // would wrap and substr would throw.
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    EXPECT_EQ(report.find('\r'), std::string::npos);
}

TEST(IslandDiagnosticsReport, PartialSnapshot) {
    const std::string report = format_report(Json{{"reason", "parcial"}});
    EXPECT_NE(report.find("DIAGNÓSTICO ISLAND — ? (motivo: parcial)\n"), std::string::npos);
    // The webengine heading is left out of this list because its four lines are printed even
    // without data, with None as the value.
    for (const char* heading : {"entorno", "pantalla", "ventana (Qt)", "ventana (nativa)", "página"})
        EXPECT_NE(report.find(std::string("-- ") + heading + " --\n  (sin datos)\n"), std::string::npos) << heading;
    EXPECT_NE(report.find("-- webengine --\n  renderProcessPid: None\n  pageLoaded: None\n"
                          "  secondsSinceHitTest: None\n  mouseEventsEnabled: None\n"),
              std::string::npos);
    const std::string tail = "\n-- lectura --\n  * Nada anómalo en este snapshot.\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
}

// The fake is shared, so a test can change its readings after SetUp has installed it. TearDown
// withdraws it to keep it from reaching later tests.
class NativeStateTest : public ::testing::Test {
protected:
    void SetUp() override { set_native_windows(fake_); }
    void TearDown() override { set_native_windows(nullptr); }
    std::shared_ptr<FakeNativeWindows> fake_ = std::make_shared<FakeNativeWindows>(WindowSystem::Windows);
};

TEST_F(NativeStateTest, StyleBitsLayeredAttributesAndAffinity) {
    // The four bits add up to 0x800A8, which the query prints padded to eight digits. The
    // attribute flags 0x3 have both the alpha and colour key bits set.
    fake_->styles = NativeStyleReadout{0x80000 | 0x20 | 0x8 | 0x80, LayeredWindowAttributes{200, 0x0000FF, 0x3}, 0x11};
    const Json state = native_window_state(4242);
    // Comparing the serialised text fixes the key order and the hex widths as well as the values.
    EXPECT_EQ(py_dumps(state),
              "{\"hwnd\": 4242, \"exStyle\": \"0x000800A8\", \"WS_EX_LAYERED\": true, \"WS_EX_TRANSPARENT\": true, "
              "\"WS_EX_TOPMOST\": true, \"WS_EX_TOOLWINDOW\": true, \"WS_EX_NOREDIRECTIONBITMAP\": false, "
              "\"WS_EX_COMPOSITED\": false, \"layeredAttributes\": {\"alpha\": 200, \"colorKey\": \"0x0000FF\", "
              "\"LWA_ALPHA\": true, \"LWA_COLORKEY\": true}, \"displayAffinity\": \"0x00000011\"}");
}

TEST_F(NativeStateTest, AllBitsSetFailedCallsAndOtherSystems) {
    // Only the low 32 bits of the style are printed. The two absent readings differ in form:
    // layered attributes become null, while the affinity key is left out.
    fake_->styles = NativeStyleReadout{0xFFFFFFFFFFFFFFFFull, std::nullopt, std::nullopt};
    Json state = native_window_state(7);
    EXPECT_EQ(state["exStyle"], "0xFFFFFFFF");
    EXPECT_TRUE(state["layeredAttributes"].is_null());
    EXPECT_FALSE(state.contains("displayAffinity"));

    // A zero or null handle gives an empty object, which the diagnosis treats as no data and not
    // as an error.
    EXPECT_EQ(native_window_state(0), Json::object());
    EXPECT_EQ(native_window_state(Json()), Json::object());

    // A failed read leaves a single error key and no partial flags. Searching backwards from
    // position 0 makes rfind a prefix test.
    fake_->fail_styles = true;
    state = native_window_state(7);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state["error"].get<std::string>().rfind("no se pudo leer el estado nativo: ", 0), 0u);

    set_native_windows(std::make_shared<FakeNativeWindows>(WindowSystem::X11));
    EXPECT_EQ(native_window_state(7), Json::object());
}

}  // namespace

}  // namespace stelvane
