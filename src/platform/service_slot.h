#pragma once
// The process-wide instance of a platform service: made by the service's
// factory on first use, replaced by tests with a fake.
#include <memory>
#include <mutex>
#include <utility>

namespace stelvane {

template <typename Service>
class ServiceSlot {
public:
    template <typename Make>
    std::shared_ptr<Service> get_or_make(Make make) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!instance_) instance_ = make();
        return instance_;
    }

    void replace(std::shared_ptr<Service> instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        instance_ = std::move(instance);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Service> instance_;
};

// The slot of one service, destroyed with the other statics at exit.
template <typename Service>
ServiceSlot<Service>& service_slot() {
    static ServiceSlot<Service> slot;
    return slot;
}

// The slot of a service still in use while the statics are destroyed (window
// code run from the destructors of Qt objects): it is never destroyed.
template <typename Service>
ServiceSlot<Service>& lasting_service_slot() {
    static auto* slot = new ServiceSlot<Service>();
    return *slot;
}

}  // namespace stelvane
