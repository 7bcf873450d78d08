#pragma once
// The message of the exception being handled, as Python's str(error) gives it.
#include <exception>
#include <string>

inline std::string current_exception_message() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}
