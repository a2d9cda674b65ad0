/*
 * Out-of-line constructor and destructor of bad_variant_access, with its fixed message.
 */
#include "util/qvx/variant.h"

namespace qvx {
namespace ex {

bad_variant_access::bad_variant_access() : std::logic_error("Invalid variant get<T>()") {}

bad_variant_access::~bad_variant_access() = default;

}  // namespace ex
}  // namespace qvx
