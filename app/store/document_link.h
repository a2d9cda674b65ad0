// A named link of a document.
#pragma once

#include <string>

namespace qo {

// Printed as "name": {"href": ..., "method": ...}, the method only when there is one.
struct document_link {
    std::string name;
    std::string href;
    const char* method = nullptr;
};

}  // namespace qo
