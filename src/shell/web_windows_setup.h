#pragma once
// Gives the web windows and the module-level commands the program's own
// folders, icons, relaunch, welcome island and the active island's
// operations, and registers the preferences window as the island's. Start-up, UI thread, before the first island.
namespace stelvane {

void setup_web_windows();

}  // namespace stelvane
