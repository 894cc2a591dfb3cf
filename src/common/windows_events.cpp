#include "windows_events.h"

namespace termination {

bool ends_the_process(unsigned long event) {
  switch (event) {
    case 0:  // CTRL_C_EVENT
    case 1:  // CTRL_BREAK_EVENT
    case 2:  // CTRL_CLOSE_EVENT
    case 5:  // CTRL_LOGOFF_EVENT
    case 6:  // CTRL_SHUTDOWN_EVENT
      return true;
    default:
      return false;
  }
}

}  // namespace termination
