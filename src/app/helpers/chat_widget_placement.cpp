/*
 * Turns the saved chat settings and a list of monitors into a monitor choice and a fitted panel
 * rectangle. Only read_chat_screens asks Qt for live displays; the other functions compute from
 * the values passed in. The identifier that chat_screen_options hands out is the string
 * choose_chat_screen looks for in the saved screen name, and the index it returns is valid only
 * for the snapshot it was given.
 */
#include "app/helpers/chat_widget_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "app/helpers/chat_widget_geometry.h"
#include "app/helpers/settings_keys.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// A missing key or a value py_int cannot convert gives the fallback. The clamp makes the narrowing
// to int exact and leaves headroom for adding screen coordinates: 5000000000 becomes 1000000.
int setting_int(const Json& settings, const char* key, int fallback) {
    if (!settings.is_object() || !settings.contains(key)) return fallback;
    const std::optional<std::int64_t> value = py_int(settings[key]);
    if (!value) return fallback;
    return static_cast<int>(std::clamp<std::int64_t>(*value, -1000000, 1000000));
}

ScreenRect rect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

ChatScreenList read_chat_screens() {
    ChatScreenList list;
    // The screen queries below need a QGuiApplication, so a plain QCoreApplication also yields the
    // empty list.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return list;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QScreen* s = screens[i];
        list.screens.push_back({s->name().toStdString(), s->serialNumber().toStdString(), rect(s->geometry()),
                                rect(s->availableGeometry())});
        if (s == primary) list.primary_index = i;
    }
    return list;
}

std::string chat_anchor_side(const Json& settings) {
    const Json side = settings.is_object() ? settings.value(settings_key::ANCHOR_SIDE, Json()) : Json();
    return side.is_string() && side.get<std::string>() == "left" ? "left" : "right";
}

std::string chat_screen_identifier(const ChatScreen& screen) {
    const std::string name = py_strip(screen.name);
    const std::string serial = py_strip(screen.serial);
    if (!serial.empty()) return name + "::" + serial;
    // Without a serial the position tells equal names apart: DP-1 at 1920,0 becomes DP-1::@1920,0,
    // and moving the monitor changes its identifier.
    return name + "::@" + std::to_string(screen.geometry.x) + "," + std::to_string(screen.geometry.y);
}

Json chat_screen_options(const ChatScreenList& snapshot) {
    Json options = Json::array();
    for (std::size_t i = 0; i < snapshot.screens.size(); ++i) {
        const ChatScreen& s = snapshot.screens[i];
        std::string name = py_strip(s.name);
        if (name.empty()) name = "Monitor";
        const bool primary = static_cast<int>(i) == snapshot.primary_index;
        Json option = Json::object();
        option["name"] = chat_screen_identifier(s);
        option["label"] = std::to_string(i + 1) + ". " + name + " · " + std::to_string(s.geometry.width) + "×" +
                          std::to_string(s.geometry.height) + (primary ? " · Principal" : "");
        option["isPrimary"] = primary;
        options.push_back(std::move(option));
    }
    return options;
}

int choose_chat_screen(const ChatScreenList& snapshot, const Json& settings, int provider_index) {
    const int count = static_cast<int>(snapshot.screens.size());
    const Json raw = settings.is_object() ? settings.value(settings_key::SCREEN_NAME, Json()) : Json();
    const std::string wanted = raw.is_string() ? py_strip(raw.get<std::string>()) : std::string();
    // A blank setting must skip both searches, or it would match a monitor whose name is empty.
    if (!wanted.empty()) {
        // Identifiers are searched through the whole list first, so an exact match on a later
        // monitor wins over an earlier one that matches by bare name.
        for (int i = 0; i < count; ++i)
            if (chat_screen_identifier(snapshot.screens[i]) == wanted) return i;
        for (int i = 0; i < count; ++i)
            if (py_strip(snapshot.screens[i].name) == wanted) return i;
    }
    if (provider_index >= 0 && provider_index < count) return provider_index;
    if (snapshot.primary_index >= 0 && snapshot.primary_index < count) return snapshot.primary_index;
    return -1;
}

ChatPlacement chat_placement(const Json& settings, const std::optional<ScreenRect>& available) {
    const std::string side = chat_anchor_side(settings);
    const int desired_width = setting_int(settings, settings_key::WIDTH_PX, CHAT_WIDGET_WIDTH);
    const int desired_height = setting_int(settings, settings_key::HEIGHT_PX, CHAT_WIDGET_MAX_HEIGHT);
    const int desired_top = setting_int(settings, settings_key::TOP_OFFSET_PX, CHAT_WIDGET_VERTICAL_MARGIN);
    ChatPlacement p;
    if (!available) {
        // No screen at all: the desired size at x 0, unclamped.
        const auto [x, offset] =
            horizontal_edge_targets(side.c_str(), 0, desired_width, desired_width, CHAT_WIDGET_EAR_PX);
        p.x = x;
        p.y = desired_top;
        p.width = desired_width;
        p.height = desired_height;
        p.collapsed_offset = offset;
        return p;
    }
    const ScreenRect& a = *available;
    // The limit never drops below 300, so a desired 412 on an area 250 wide gives 300 and
    // overhangs it by 50.
    p.width = std::min(desired_width, std::max(CHAT_WIDGET_MIN_FIT_WIDTH, a.width));
    // Keeps 260 pixels free below the top edge where the area is that tall: with a height of 400,
    // a desired top of 200 is cut to 140, room is 260, and a desired height of 780 becomes 260.
    const int top = std::min(desired_top, std::max(0, a.height - CHAT_WIDGET_MIN_FIT_HEIGHT));
    const int room = std::max(CHAT_WIDGET_MIN_FIT_HEIGHT, a.height - top);
    p.height = std::min(desired_height, room);
    p.y = a.y + top;
    const auto [x, offset] = horizontal_edge_targets(side.c_str(), a.x, a.width, p.width, CHAT_WIDGET_EAR_PX);
    p.x = x;
    p.collapsed_offset = offset;
    return p;
}

}  // namespace stelvane
