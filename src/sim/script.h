// The simulator's script language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/buttons.h"

namespace pn {

// Kind decides which fields count: Buttons for press, Arg for steps that take a text, MS for wait.
// Raw is the token as written, for messages.
struct Step {
  std::string Kind;
  std::vector<Button> Buttons;
  std::string Arg;
  int MS = 0;
  int N = 0;  // assert-queue's count
  std::string Raw;
};

Result<std::vector<std::string>> Tokenize(std::string_view script);
Result<std::vector<Step>> ParseScript(std::string_view script);

}  // namespace pn
