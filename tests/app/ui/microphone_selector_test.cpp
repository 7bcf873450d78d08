// The microphone selector dialog: its window, the entries it lists, the
// PortAudio index it returns when confirmed, and none when it is closed
// another way; get_microphone run modally with the user's answer arriving
// through the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/helpers/localization.h"
#include "app/ui/microphone_selector.h"

namespace stelvane {

namespace {

Json devices() {
    return Json::array(
        {{{"index", 3}, {"name", "Micrófono USB"}, {"channels", 1}, {"default_sample_rate", 48000.0}},
         {{"index", 7}, {"name", std::string(300, 'x')}, {"channels", 2}, {"default_sample_rate", 44100.0}}});
}

// Runs `answer` on the dialog once it is shown modally.
void when_shown(std::function<void(MicrophoneSelector&)> answer) {
    QTimer::singleShot(0, [answer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<MicrophoneSelector*>(w); d && d->isVisible()) return answer(*d);
        }
        ADD_FAILURE() << "the dialog was not shown";
    });
}

}  // namespace

TEST(MicrophoneSelector, WindowEntriesAndTheIndexItReturns) {
    set_language(std::string("es"));
    MicrophoneSelector dialog(devices());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Elegir micrófono"));
    EXPECT_EQ(dialog.size(), QSize(400, 150));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed size";
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    ASSERT_EQ(dialog.mic_combo()->count(), 2);
    EXPECT_EQ(dialog.mic_combo()->itemText(0), QString::fromUtf8("Micrófono USB"));
    EXPECT_EQ(dialog.mic_combo()->itemData(1).toInt(), 7);
    EXPECT_EQ(dialog.start_button()->text(), "INICIAR");
    EXPECT_EQ(dialog.start_button()->height(), 40);
    EXPECT_EQ(dialog.selected_device_index(), 3) << "the first record before any choice";

    std::vector<int> emitted;
    QObject::connect(&dialog, &MicrophoneSelector::device_selected, [&](int index) { emitted.push_back(index); });
    dialog.mic_combo()->setCurrentIndex(1);
    EXPECT_EQ(dialog.selected_device_index(), 7) << "the record's index, not the entry's position";
    dialog.start_button()->click();
    EXPECT_EQ(emitted, std::vector<int>{7});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(MicrophoneSelector, GetMicrophoneConfirmedClosedOrEmpty) {
    when_shown([](MicrophoneSelector& d) { d.start_button()->click(); });
    EXPECT_EQ(MicrophoneSelector::get_microphone(nullptr, devices()), 3) << "confirmed at once";

    when_shown([](MicrophoneSelector& d) {
        d.mic_combo()->setCurrentIndex(1);
        d.reject();  // the title-bar button or Escape
    });
    EXPECT_EQ(MicrophoneSelector::get_microphone(nullptr, devices()), std::nullopt);

    when_shown([](MicrophoneSelector& d) {
        EXPECT_EQ(d.mic_combo()->count(), 0);
        d.start_button()->click();  // does nothing: nothing to choose
        EXPECT_TRUE(d.isVisible());
        d.reject();
    });
    EXPECT_EQ(MicrophoneSelector::get_microphone(nullptr, Json::array()), std::nullopt);
}

}  // namespace stelvane
