// Fills the settings record from the store, each field with its own get in a
// fixed order, and the default where a key is not set.
#pragma once

#include <optional>
#include <string>

#include "settings/QvSettings.h"
#include "settings/Qelvo_Settings.h"

// Every field its default.
void SetDefaultQelvoSettings(Qelvo_Settings* settings);
// NICK, IRCSERVER, NAME, USER, HOST, SERVER, PORT, CHARSET, then PASSWORD
// and CONTACT, TLS, TLSCERT ... IGNORE.
void LoadQelvoSettings(QvSettings* store, Qelvo_Settings* settings);

// The layout a LAYOUT word names ("windows" or "tabs", any case); none for
// any other word. LayoutWord gives the word back.
std::optional<uint32> LayoutFromWord(const char* word);
const char* LayoutWord(uint32 layout);
// LAYOUT alone, for the start before the windows are made.
uint32 LoadLayout(QvSettings* store);
// The time stamps a TIMESTAMPS word names ("off", "on" or "seconds", any
// case); none for any other word. StampsWord gives the word back.
std::optional<uint32> StampsFromWord(const char* word);
const char* StampsWord(uint32 stamps);

// The key of the certificate pinned for one server: "TLSPIN." and the host
// in lower case, each byte a key may not hold (and '_') as _xx in hex, so
// that no two hosts share a key.
std::string TlsPinKey(const char* server);
