// Where the system keeps the authorities it trusts, as libcurl is asked to read them:
// system_store_posix.cpp and system_store_windows.cpp say it for each system.
#pragma once

namespace service {

/// The CURLOPT_SSL_OPTIONS bits that make libcurl trust the system's own certificate
/// store, for the service and for an HTTPS proxy, when no CA file is named. A file named
/// by SSL_CERT_FILE is used alone instead, so these are asked for only without one.
[[nodiscard]] long system_store_ssl_options();

}  // namespace service
