#pragma once
// The look of the program's own menus (the island's app menu, the welcome
// island's menu, the module-level tray and their submenus): dark like the
// island's pill, rows highlighted in its accent, text large enough to read
// over a game. Qt's default style draws them light, which clashes with the
// island they open from. User-interface thread only.
class QMenu;
class QString;
class QWidget;

namespace stelvane {

// The style sheet itself, for tests and for menus made elsewhere.
const QString& island_menu_style_sheet();

// Gives `menu` the island's look. Submenus that are children of `menu`
// inherit it; those with another parent need their own call.
void apply_island_menu_style(QMenu* menu);

// The same look for the small dialogs the menus open (a prompt, a warning):
// the island's dark surface, its text colours and accent buttons.
const QString& island_dialog_style_sheet();
void apply_island_dialog_style(QWidget* dialog);

}  // namespace stelvane
