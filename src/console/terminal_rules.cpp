/*
 * Decides from plain values whether Windows finish() waits for Enter.
 */
#include "terminal_rules.h"

namespace terminal {

bool keeps_window_open(bool stdin_console, bool stdout_console,
                       unsigned long processes_on_console) {
  // A count of 0, from a failed query, gives false.
  return stdin_console && stdout_console && processes_on_console == 1;
}

}  // namespace terminal
