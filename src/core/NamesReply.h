// The member names of a names reply (353), read one way by the channel
// window's member list and by the router's index of who is where.
#pragma once

#include <string_view>
#include <vector>

// Prefixes a names reply puts before a member's nick (owner, admin, op,
// half-op, voice); one is dropped.
inline constexpr const char* QELVO_MEMBER_PREFIXES = "~&@%+";

// Appends each name of text, the reply after its receiver ("= #lobby :@ann
// +bob"; one name may come without the colon), without its prefix, in order;
// empty names are left out. The views point into text.
void SplitNames(const char* text, std::vector<std::string_view>* names);
