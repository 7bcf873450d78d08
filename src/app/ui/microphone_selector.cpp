/*
 * A modal dialog that lets the user pick one input device from a JSON list. The combo box is
 * filled in list order, so a row's position is also its place in devices_, and index_at turns that
 * position into the device's own index. The current choice is kept in selected_device_index_,
 * which the start button emits and get_microphone returns once the dialog is accepted.
 */
#include "app/ui/microphone_selector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/helpers/localized_qstring.h"
#include "base/guard.h"
#include "base/py_values.h"

namespace stelvane {

// Anything but an array becomes an empty list, which leaves the combo box empty and no device
// selected.
MicrophoneSelector::MicrophoneSelector(const Json& devices, QWidget* parent)
    : QDialog(parent), devices_(devices.is_array() ? devices : Json::array()) {
    setWindowTitle(tr_qstring("mic.window_title"));
    setFixedSize(400, 150);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    init_ui();
}

void MicrophoneSelector::init_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(tr_qstring("mic.label"), this));
    mic_combo_ = new QComboBox(this);
    row->addWidget(mic_combo_);
    layout->addLayout(row);
    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    start_button_ = new QPushButton(tr_qstring("mic.start"), this);
    start_button_->setFixedHeight(40);
    start_button_->setStyleSheet(
        "QPushButton { background-color: #4CAF50; color: white; font-weight: bold; border-radius: 5px; }"
        " QPushButton:hover { background-color: #45a049; }");
    buttons->addWidget(start_button_);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Malformed entries still get a row, with an empty name and no index; skipping them would
    // shift later rows away from their entries in devices_.
    for (const Json& device : devices_) {
        const Json name = device.is_object() ? device.value("name", Json("")) : Json("");
        const auto index = device.is_object() ? py_int(device.value("index", Json())) : std::nullopt;
        mic_combo_->addItem(QString::fromStdString(name.is_string() ? name.get<std::string>() : py_str(name)),
                            index ? QVariant(static_cast<int>(*index)) : QVariant());
    }
    // The first row became current while nothing was connected, so its index is stored by hand.
    if (!devices_.empty()) selected_device_index_ = index_at(0);
    // Connected after the combo box is filled, so filling it selects nothing on its own.
    connect(mic_combo_, &QComboBox::currentIndexChanged, this, &MicrophoneSelector::on_mic_changed);
    connect(start_button_, &QPushButton::clicked, this, &MicrophoneSelector::on_start_clicked);
}

// With devices indexed 3 and 7, position 1 gives 7. A position out of range or an entry without a
// usable index gives nullopt.
std::optional<int> MicrophoneSelector::index_at(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= devices_.size()) return std::nullopt;
    const Json& device = devices_[static_cast<std::size_t>(position)];
    const auto index = device.is_object() ? py_int(device.value("index", Json())) : std::nullopt;
    return index ? std::optional<int>(static_cast<int>(*index)) : std::nullopt;
}

void MicrophoneSelector::on_mic_changed(int position) {
    guarded("MicrophoneSelector.on_mic_changed", [&] {
        // Position -1 means no current row and keeps the earlier choice, whereas a row without an
        // index clears it.
        if (position >= 0) selected_device_index_ = index_at(position);
    });
}

void MicrophoneSelector::on_start_clicked() {
    guarded("MicrophoneSelector.on_start_clicked", [&] {
        // Without a usable index the click does nothing and the dialog stays open.
        if (!selected_device_index_) return;
        // Emitted before accept(), so directly connected slots run while the dialog is still open.
        emit device_selected(*selected_device_index_);
        accept();
    });
}

std::optional<int> MicrophoneSelector::get_microphone(QWidget* parent, const Json& devices) {
    MicrophoneSelector dialog(devices, parent);
    // exec() blocks in its own event loop. Cancelling or closing returns nullopt, even though a
    // device was preselected.
    if (dialog.exec() == QDialog::Accepted) return dialog.selected_device_index();
    return std::nullopt;
}

}  // namespace stelvane
