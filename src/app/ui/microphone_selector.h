#pragma once
// A small modal dialog in which the user picks one microphone from the input
// device records ({index, name, channels, default_sample_rate}) and confirms
// with the start button. UI thread.
#include <QDialog>
#include <optional>

#include "base/json.h"

class QComboBox;
class QPushButton;

namespace stelvane {

class MicrophoneSelector final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MicrophoneSelector)

public:
    // devices: a list of input device records, shown in order.
    explicit MicrophoneSelector(const Json& devices, QWidget* parent = nullptr);

    // Shows the dialog modally; the chosen record's PortAudio device index
    // when it was confirmed, none when it was closed otherwise.
    static std::optional<int> get_microphone(QWidget* parent, const Json& devices);

    std::optional<int> selected_device_index() const { return selected_device_index_; }
    QComboBox* mic_combo() const { return mic_combo_; }
    QPushButton* start_button() const { return start_button_; }

signals:
    void device_selected(int index);

private slots:
    void on_mic_changed(int position);
    void on_start_clicked();

private:
    void init_ui();
    std::optional<int> index_at(int position) const;

    Json devices_;
    std::optional<int> selected_device_index_;
    QComboBox* mic_combo_ = nullptr;
    QPushButton* start_button_ = nullptr;
};

}  // namespace stelvane
