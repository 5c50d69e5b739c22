// Display markup: UTF-8 text in which the style escape 0x06 starts a short
// code (bold, slant, reset, colour). The one place that spells the escape.
#pragma once

constexpr char QELVO_STYLE_ESCAPE = '\x06';
constexpr char QELVO_CTCP_DELIMITER = '\x01';  // never shown
