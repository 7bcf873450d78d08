#include "macos/main_bundle_info.h"

#import <Foundation/Foundation.h>

namespace stelvane {

std::optional<std::map<std::string, std::string>> read_main_bundle_info() {
    @autoreleasepool {
        NSBundle* bundle = [NSBundle mainBundle];
        if (bundle == nil) return std::nullopt;
        std::map<std::string, std::string> out;
        NSDictionary* info = [bundle infoDictionary];
        if (info == nil) return out;
        for (id key in info) {
            id value = info[key];
            if (![key isKindOfClass:[NSString class]] || ![value isKindOfClass:[NSString class]]) continue;
            const char* name = [(NSString*)key UTF8String];
            out[name] = [(NSString*)value UTF8String];
        }
        return out;
    }
}

}  // namespace stelvane
