// Filling in the numbers of a terminfo string capability (its % expressions:
// %p1, %d, %i, %{8}, %<, %? %t %e %; and the like), as the terminfo library's
// tiparm does, for the codes the frame writer sends many times. It takes the
// common part of the language only; the caller hands anything else to the
// library.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kvstage {

// Appends code with numbers filled in to out and returns true; or returns
// false, out as it was, where code uses what is not taken here: printf
// widths and flags, %c, %s, %l, variables, termcap's implicit parameters,
// a division by zero or a stack deeper than the library's.
bool fillparameters(std::string_view code, std::initializer_list<int> numbers, std::string& out);

}  // namespace kvstage
