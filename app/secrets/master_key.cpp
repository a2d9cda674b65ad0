#include "app/secrets/master_key.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qo {

namespace {

std::string& key_path_in_use() {
    static std::string path = "/var/opt/Quorvalentix/vemmickd/lib/master.key";
    return path;
}

}  // namespace

std::string const& master_key_path() { return key_path_in_use(); }

namespace detail {

void set_master_key_path(std::string path) { key_path_in_use() = std::move(path); }

namespace {

void wipe(unsigned char* p, std::size_t n) {
    auto volatile* bytes = p;
    for (std::size_t i = 0; i < n; ++i) bytes[i] = 0;
}

// Owns the key bytes on their short way between the file and the cells.
struct key_buffer {
    unsigned char bytes[master_key_size];
    ~key_buffer() { wipe(bytes, sizeof bytes); }
};

struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void fail(std::string const& what, std::string const& path, int err) {
    throw std::runtime_error("Master key file " + path + ": " + what + ": " + std::strerror(err));
}

bool read_all(int fd, unsigned char* p, std::size_t n) {
    errno = 0;
    while (n > 0) {
        ssize_t const got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, unsigned char const* p, std::size_t n) {
    errno = 0;
    while (n > 0) {
        ssize_t const put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Opens the key file; -1 with errno ENOENT when it does not exist yet.
int open_key(std::string const& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void read_key(int fd, std::string const& path, key_buffer& buffer) {
    struct stat st;
    if (::fstat(fd, &st) != 0) fail("cannot inspect", path, errno);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("Master key file " + path + " is not a regular file");
    if (st.st_size != static_cast<off_t>(master_key_size))
        throw std::runtime_error("Master key file " + path + " has the wrong size (expected " +
                                 std::to_string(master_key_size) + " bytes)");
    if (!read_all(fd, buffer.bytes, sizeof buffer.bytes)) fail("cannot read", path, errno ? errno : EIO);
}

void random_bytes(unsigned char* p, std::size_t n, std::string const& path) {
    while (n > 0) {
        ssize_t const got = ::getrandom(p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot draw random bytes", path, errno);
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

// Writes a fresh key to a private temporary file and links it into place, so
// that the path only ever names a complete key. Losing the race to another
// creator is not an error: the caller then reads the winner's key.
void create_key(std::string const& path) {
    std::string const dir = path.substr(0, path.find_last_of('/') + 1);
    std::vector<char> temp(path.begin(), path.end());
    static char const suffix[] = ".new.XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the NUL

    int const fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) fail("cannot create", path, errno);
    fd_guard guard{fd};
    std::string const temp_path(temp.data());
    struct unlink_guard {
        std::string const& p;
        ~unlink_guard() { ::unlink(p.c_str()); }
    } remove_temp{temp_path};

    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) fail("cannot set the mode of", path, errno);
    {
        key_buffer fresh;
        random_bytes(fresh.bytes, sizeof fresh.bytes, path);
        if (!write_all(fd, fresh.bytes, sizeof fresh.bytes)) fail("cannot write", path, errno ? errno : EIO);
    }
    if (::fsync(fd) != 0) fail("cannot write", path, errno);
    if (::link(temp_path.c_str(), path.c_str()) != 0 && errno != EEXIST) fail("cannot create", path, errno);

    int const dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace

void load_master_key(std::string const& path, ScatteredKey<SBox>& key) {
    // Two rounds suffice: if the file is absent, create_key makes it (or
    // another creator did), and the second open finds it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int const fd = open_key(path);
        if (fd < 0) {
            if (errno != ENOENT || attempt > 0) fail("cannot open", path, errno);
            create_key(path);
            continue;
        }
        fd_guard guard{fd};
        key_buffer buffer;
        read_key(fd, path, buffer);
        key.resize(master_key_size);
        for (unsigned long i = 0; i < master_key_size; ++i) key[i] = buffer.bytes[i];
        return;
    }
    throw std::runtime_error("Master key file " + path + ": cannot open");
}

}  // namespace detail
}  // namespace qo
