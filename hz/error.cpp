/*
 * Maps WS-Management SOAP faults to hyperv_error exceptions in the hyperv_error category.
 * throw_if_errant walks Body/Fault/Detail/WSManFault, turns the fault's Code attribute into a
 * signed int through fault_code, and throws. The category gives its own text for the few codes it
 * knows and a generic message for all others.
 */
#include "hz/error.h"

#include "hz/wsman/xml.h"
#include "util/qvx/escape.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace hz {

namespace {

class hyperv_error_category : public std::error_category {
  public:
    char const* name() const noexcept override { return "hyperv_error"; }

    // Only -300, -1 and 1359 have their own text; 5, for example, gives "Unknown error code value:
    // 5".
    std::string message(int code) const override {
        switch (code) {
            case -300:
                return "Failed to connect";
            case -1:
                return "Could not determine error";
            case 1359:
                return "Internal error";
            default:
                return "Unknown error code value: " + std::to_string(code);
        }
    }
};

// The value comes from the endpoint: escaped, it cannot forge a line of the log.
void report_unreadable(std::exception const& e, std::string const& value) {
    std::cerr << "Error reading error code while handling error. Ouch: " << e.what() << ": \""
              << qvx::escaped(value) << "\"\n";
}

// WS-Management fault codes are unsigned 32-bit values; they are kept as the
// signed int of the same bits.
int fault_code(std::optional<std::string> const& value) {
    if (!value) return -1;
    try {
        long const parsed = std::stol(*value, nullptr, 10);
        // The value keeps its low 32 bits and is read back as signed: "3000000000" becomes uint32
        // 3000000000, then int32 -1294967296; "-5" stays -5.
        return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed)));
    } catch (std::invalid_argument const& e) {
        report_unreadable(e, *value);
    } catch (std::out_of_range const& e) {
        report_unreadable(e, *value);
    }
    // A text that does not parse is logged and reported as -1, the same code as an absent
    // attribute.
    return -1;
}

}  // namespace

std::error_category const& hyperv_category() {
    // There is a single instance, so error codes compare by category identity; C++11 makes its
    // first initialisation thread-safe.
    static hyperv_error_category const category;
    return category;
}

hyperv_error::~hyperv_error() = default;

void throw_if_errant(std::string what, xmlDoc const* reply) {
    wsman::node fault = wsman::child(wsman::soap_body(reply), nullptr, "Fault");
    if (fault == nullptr) return;
    wsman::node detail = wsman::child(fault, nullptr, "Detail");
    wsman::node wsman_fault = wsman::child(detail, nullptr, "WSManFault");
    int const code = fault_code(wsman::attribute(wsman_fault, nullptr, "Code"));
    throw hyperv_error(std::error_code(code, hyperv_category()), what);
}

}  // namespace hz
