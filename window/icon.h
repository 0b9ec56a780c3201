#pragma once

namespace dirlane {

// The window icon: a PNG of 54 by 64 pixels with alpha, as Base64 text.
extern const char* const ICON;

}  // namespace dirlane
