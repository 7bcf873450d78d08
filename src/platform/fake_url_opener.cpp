/*
 * Each open call logs its URL and gives a preset answer. One mutex guards the logs, answers and
 * action, so a test can change or read them from another thread.
 */
#include "platform/fake_url_opener.h"

namespace stelvane {

bool FakeUrlOpener::open_url(const std::string& url) {
    Action action;
    bool answer = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        urls_.push_back(url);
        action = action_;
        answer = answer_;
    }
    // Runs unlocked so the action may call back into this object without deadlocking; an answer it
    // sets applies from the next call, since this one is already copied.
    if (action) action(url);
    return answer;
}

bool FakeUrlOpener::open_in_default_browser(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_urls_.push_back(url);
    return browser_answer_;
}

void FakeUrlOpener::set_browser_answer(bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_answer_ = answer;
}

std::vector<std::string> FakeUrlOpener::browser_urls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_urls_;
}

void FakeUrlOpener::set_answer(bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
}

void FakeUrlOpener::set_action(Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
}

std::vector<std::string> FakeUrlOpener::urls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
}

}  // namespace stelvane
