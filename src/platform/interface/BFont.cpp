#include "platform/interface/BFont.h"

namespace {
// Constant-initialised, so they are usable from any static constructor.
constexpr BFont kPlainFont(false, 12.0f);
constexpr BFont kBoldFont(true, 12.0f);
}  // namespace

const BFont* const be_plain_font = &kPlainFont;
const BFont* const be_bold_font = &kBoldFont;
