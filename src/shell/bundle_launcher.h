#pragma once

namespace stelvane {

// Platform launch hook, run once early in start-up. On macOS it re-launches
// the program through its application bundle's launcher so the privacy checks
// find the bundle's usage descriptions; elsewhere it does nothing.
void ensure_bundle_launcher();

}  // namespace stelvane
