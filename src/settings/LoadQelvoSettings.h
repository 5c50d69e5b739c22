// Fills the settings record from the store, each field with its own get in a
// fixed order, and the default where a key is not set.
#pragma once

#include "settings/QvSettings.h"
#include "settings/Qelvo_Settings.h"

// Every field its default.
void SetDefaultQelvoSettings(Qelvo_Settings* settings);
// NICK, IRCSERVER, NAME, USER, HOST, SERVER, PORT, CHARSET, then PASSWORD
// and CONTACT.
void LoadQelvoSettings(QvSettings* store, Qelvo_Settings* settings);
