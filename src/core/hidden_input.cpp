/*
 * Turns terminal echo off when the object is built and puts the saved settings back when it is
 * destroyed, so its lifetime bounds the silence.
 */
#include "core/hidden_input.h"

#include <termios.h>
#include <unistd.h>

namespace store {

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

struct HiddenInput::Saved {
  termios settings{};
  bool active = false;
};

HiddenInput::HiddenInput() : saved_(std::make_unique<Saved>()) {
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_->settings) == 0) {
    termios quiet = saved_->settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Set only when the change succeeded, so the destructor never writes back settings that were
    // not read.
    saved_->active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
}

HiddenInput::~HiddenInput() {
  if (saved_->active) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->settings);
}

}  // namespace store
