// The dashboard files compiled into the executable, and the route that serves them.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <utility>

#include "util/qvx/string_view.h"
#include "web/http.h"

namespace qo {

// The bytes and size of the compiled-in file with exactly this key ("site/..."), or {nullptr, 0}.
std::pair<const char*, std::uint64_t> get_dataptr(qvx::ex::basic_string_view<char> key);

// Read-only stream buffer over one file's bytes in place; the get area is always the whole file.
class resource_streambuf : public std::basic_streambuf<char> {
  public:
    resource_streambuf(std::uint64_t size, const char* data);
    ~resource_streambuf() override;

  protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
    std::streamsize showmanyc() override;

  private:
    const char* data_;
    std::uint64_t size_;
};

// "/<path>": the file whose key is "site/" followed by the path with runs of "/" shrunk and outer "/" removed
// ("index.html" when nothing is left); 404 when there is no such file.
web::response handle_resource(const std::string& path);

}  // namespace qo
