#include "app/helpers/settings_save_notice.h"

#include <mutex>
#include <set>

namespace stelvane {

namespace {

struct NoticeState {
    std::mutex mutex;
    SettingsSaveNoticeSink sink;
    std::set<std::string> reported;  // files whose failure the streamer has seen
};

NoticeState& state() {
    static NoticeState* s = new NoticeState();  // never destroyed: a save may run during exit
    return *s;
}

}  // namespace

void set_settings_save_notice_sink(SettingsSaveNoticeSink sink) {
    NoticeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = std::move(sink);
    s.reported.clear();  // a new island has shown nothing yet
}

void report_settings_save_failure(const std::string& file_name, const std::string& error) {
    NoticeState& s = state();
    SettingsSaveNoticeSink sink;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.sink || !s.reported.insert(file_name).second) return;
        sink = s.sink;
    }
    sink(file_name, error);  // outside the lock: the sink may take its own
}

void report_settings_save_success(const std::string& file_name) {
    NoticeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reported.erase(file_name);
}

}  // namespace stelvane
