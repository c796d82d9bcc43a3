#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "launcher/browser/ProcessMessage.h"

namespace browser {

// GVariant form of values, the wire format of messages between the UI process and the
// web-process extension: null "()", bool "b", int "i", double "d", string "s", binary "ay",
// list "av", dictionary "a{sv}". Strings are UTF-8 without zero bytes on the wire: invalid
// sequences and zero bytes arrive as U+FFFD (bytes travel as binary). Pure; any thread.
GVariant* toVariant(const Value& value);         // floating reference
Value fromVariant(GVariant* variant);            // types outside the table read as null

// A message's parameters: (frame URL, sent from the main frame, arguments) as "(sbav)", or as
// "(sbas)" when every argument is a string (the cheaper form to make and to read).
struct MessageEnvelope {
  std::string frameUrl;
  bool mainFrame = false;
  ListValue args;
};
GVariant* toEnvelope(const std::string& frameUrl, bool mainFrame,
                     const ListValue& args);  // floating reference
// Nothing when the parameters are missing or of another type.
std::optional<MessageEnvelope> fromEnvelope(GVariant* parameters);

}  // namespace browser
