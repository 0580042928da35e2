/*
 * Thin wrappers over the standard descriptors: terminal checks, line reads from standard input and
 * text writes to standard error, each read or write retried on EINTR.
 */
#include "platform/console.h"

#include <cstdlib>
#include <string_view>

#include <errno.h>
#include <unistd.h>

namespace platform {

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal() {
  const char* term = std::getenv("TERM");
  // TERM=dumb counts as no terminal even on a tty.
  if (term && std::string_view(term) == "dumb") return false;
  return ::isatty(STDERR_FILENO) == 1;
}

bool ReadConsoleLine(std::string& line) {
  line.clear();
  // Byte by byte, so that nothing after the line is taken from the descriptor.
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input or an error ends the line: a partial last line still answers true, an empty one
    // false.
    if (n <= 0) return !line.empty();
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void WriteConsole(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write error or a zero-byte write drops the rest of the text.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace platform
