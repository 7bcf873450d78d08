#pragma once
// What the island's opener needs of the preferences window, and the factory
// that makes one. The preferences window registers its factory here; until it
// does, no preferences window can be made (make_preferences_window gives none).
#include <functional>
#include <string>

class QWidget;

namespace stelvane {

class PreferencesWindowApi {
public:
    virtual ~PreferencesWindowApi() = default;
    // The top-level window (deleted when closed; its destroyed signal follows).
    virtual QWidget* window_widget() = 0;
    virtual std::string dashboard_route() const = 0;
    virtual void set_dashboard_route(const std::string& route) = 0;
    virtual std::string dashboard_url() const = 0;
    virtual void set_dashboard_url(const std::string& url) = 0;
    // The address the view shows now ("data:…" while it shows its error page).
    virtual std::string current_url() const = 0;
    virtual void update_jwt(const std::string& token) = 0;
    virtual void set_session_recovery_attempted(bool attempted) = 0;
    virtual void load_url(const std::string& url) = 0;
    virtual void center_window() = 0;
};

// Builds, shows and activates a window for (dashboard URL, backend token); throws when it cannot.
using PreferencesWindowFactory = std::function<PreferencesWindowApi*(const std::string& url, const std::string& token)>;
void set_preferences_window_factory(PreferencesWindowFactory factory);
// None when no factory is registered.
PreferencesWindowApi* make_preferences_window(const std::string& url, const std::string& token);

}  // namespace stelvane
