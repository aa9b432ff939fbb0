// Control sequences with numbers in them, such as a move to a row and column,
// made without the terminal description once their shape is known.
#pragma once

#include <functional>
#include <string>

namespace kvstage {

using CodeMaker = std::function<std::string(int, int)>;

// A maker as fast as writing a number: where `make` (the description's
// formatter, with one or two numbers) gives text with its numbers written in
// decimal, each as it is or plus one, as nearly every description does, the
// result writes them in itself; a shape seen on a few sample numbers must
// hold on the others. Otherwise the result is `make`.
CodeMaker numberedcode(CodeMaker make, int numbers);

}  // namespace kvstage
