#pragma once
// Reading a secret from standard input: echo is off while it is typed on a terminal. This is
// the one place that knows how a terminal is told so.
#include <memory>

namespace store {

// True when standard input is a terminal (a person typing), false for a pipe or a file.
bool standardInputIsTerminal();

// Turns terminal echo off while a secret is typed; does nothing when standard input is not a
// terminal.
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace store
