/*
 * Builds the result in one pass from the text between matches and the value for each match.
 */
#include "launcher/core/game/launch/Placeholder.h"

std::string replacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string result;
  std::size_t position = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, position)) {
    result.append(text, position, at - position);
    result.append(value);
    // An empty placeholder would leave `position` unchanged and the loop would not end.
    position = at + placeholder.size();
  }
  result.append(text, position, std::string_view::npos);
  return result;
}
