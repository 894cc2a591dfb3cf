// How the transport tells its caller how a body comes in: the one type of the HTTPS
// transport that the service's pages hand on to their own caller.
#pragma once

#include <functional>

namespace service {

/// Told the bytes of the body received so far and its size when known (else 0).
using progress_observer = std::function<void(long long received, long long total)>;

}  // namespace service
