#include "app/ui/island_menu_style.h"

#include <QMenu>
#include <QString>
#include <QWidget>

namespace stelvane {

namespace {

// The island page's colours (island.css): the pill's near-black, its border,
// the deep accent its buttons take under the pointer (white text on it well
// above 4.5:1, also on a row that carries a check mark), the muted text that
// information rows (disabled, never chosen) still show legibly. A checked
// entry is a filled accent dot in a light ring, which stays visible on the
// accent of a highlighted row.
constexpr const char* STYLE = R"QSS(
QMenu {
    background-color: #101218;
    color: #f4f5f7;
    border: 1px solid #2b2f3a;
    padding: 6px;
    font-size: 14px;
}
QMenu::item {
    padding: 7px 30px 7px 26px;
    border-radius: 6px;
    background-color: transparent;
}
QMenu::item:selected {
    background-color: #5a38ef;
    color: #ffffff;
}
QMenu::item:disabled {
    color: #ccd1da;
}
QMenu::item:disabled:selected {
    background-color: transparent;
}
QMenu::separator {
    height: 1px;
    background-color: #2b2f3a;
    margin: 5px 8px;
}
QMenu::indicator {
    width: 14px;
    height: 14px;
    left: 6px;
}
QMenu::indicator:checked {
    background-color: #7c5cff;
    border: 2px solid #f4f5f7;
    border-radius: 7px;
}
QMenu::indicator:unchecked {
    background-color: transparent;
    border: 1px solid #8a90a0;
    border-radius: 7px;
}
)QSS";

constexpr const char* DIALOG_STYLE = R"QSS(
QDialog, QMessageBox, QInputDialog {
    background-color: #101218;
    color: #f4f5f7;
    font-size: 14px;
}
QLabel {
    color: #f4f5f7;
    font-size: 14px;
}
QLineEdit {
    background-color: #1b1e27;
    color: #f4f5f7;
    border: 1px solid #3a3f4d;
    border-radius: 6px;
    padding: 6px 8px;
    selection-background-color: #5a38ef;
    selection-color: #ffffff;
}
QLineEdit:focus {
    border: 1px solid #7c5cff;
}
QPushButton {
    background-color: #232734;
    color: #f4f5f7;
    border: 1px solid #3a3f4d;
    border-radius: 7px;
    padding: 6px 16px;
    min-width: 72px;
}
QPushButton:hover {
    background-color: #2d3242;
}
QPushButton:default {
    background-color: #5a38ef;
    border: 1px solid #5a38ef;
    color: #ffffff;
}
)QSS";

}  // namespace

const QString& island_dialog_style_sheet() {
    static const QString sheet = QString::fromUtf8(DIALOG_STYLE);
    return sheet;
}

void apply_island_dialog_style(QWidget* dialog) {
    if (!dialog) return;
    dialog->setStyleSheet(island_dialog_style_sheet());
}

const QString& island_menu_style_sheet() {
    static const QString sheet = QString::fromUtf8(STYLE);
    return sheet;
}

void apply_island_menu_style(QMenu* menu) {
    if (!menu) return;
    menu->setStyleSheet(island_menu_style_sheet());
}

}  // namespace stelvane
