#include "app/api/resources.h"

#include "app/api/routes.h"

namespace qo {

resource_streambuf::resource_streambuf(std::uint64_t size, const char* data) : data_(data), size_(size) {
    char* begin = const_cast<char*>(data_);  // the get area is only ever read
    setg(begin, begin, begin + size_);
}

resource_streambuf::~resource_streambuf() = default;

resource_streambuf::pos_type resource_streambuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                         std::ios_base::openmode mode) {
    switch (direction) {
        case std::ios_base::beg:
            return seekpos(pos_type(offset), mode);
        case std::ios_base::end:
            return seekpos(pos_type(static_cast<off_type>(size_) + offset), mode);
        default:
            return seekpos(pos_type(static_cast<off_type>(gptr() - eback()) + offset), mode);
    }
}

resource_streambuf::pos_type resource_streambuf::seekpos(pos_type position, std::ios_base::openmode) {
    off_type target = position;
    // A position outside the file is refused and the read position stays where it was.
    if (target < 0 || static_cast<std::uint64_t>(target) > size_) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return position;
}

std::streamsize resource_streambuf::showmanyc() { return egptr() - gptr(); }

namespace {

// Shrinks runs of "/" to one, drops leading and trailing "/", and falls back to the start page.
std::string normalise(std::string path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (!out.empty() && out.front() == '/') out.erase(0, 1);
    if (out.empty()) out = "index.html";
    return out;
}

}  // namespace

web::response handle_resource(const std::string& path) {
    std::string key = "site/" + normalise(path);
    auto file = get_dataptr(qvx::ex::basic_string_view<char>(key));
    // No such file: a plain 404, and the key is not echoed back.
    if (file.first == nullptr) return web::response(404);
    // The file's bytes are constant and live as long as the process: send them in place, without copies.
    web::response res;
    res.set_static_body(std::string_view(file.first, static_cast<std::size_t>(file.second)));
    return no_cache(std::move(res));
}

}  // namespace qo
