#pragma once

#include <libxml/tree.h>

#include <string>
#include <system_error>

namespace hz {

// The error category "hyperv_error" of the Hyper-V client.
std::error_category const& hyperv_category();

// Every failure the Hyper-V client detects itself.
class hyperv_error : public std::system_error {
  public:
    hyperv_error(std::error_code code, std::string const& what) : std::system_error(code, what) {}
    ~hyperv_error() override;
};

// Returns when the reply (which may be none) carries no SOAP fault; otherwise
// throws hyperv_error with the text `what` and the code of the fault's
// WSManFault. The reply stays the caller's.
void throw_if_errant(std::string what, xmlDoc const* reply);

}  // namespace hz
