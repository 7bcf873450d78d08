#pragma once
// The active island's part in what the preferences window asks for (a language
// just chosen, the widget preferences kept across a restart, the restart
// itself). The web windows sit below the island and cannot look it up
// themselves; the start-up hands them these. UI thread only.
namespace stelvane {

struct WebWindowsEnvironment;

// Fills the island operations of `environment`; each call looks the active
// island up afresh, so an island that closed meanwhile counts as none.
void add_active_island_operations(WebWindowsEnvironment& environment);

}  // namespace stelvane
