#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace qo {
namespace detail {

// A byte buffer for key material whose bytes live in separately allocated
// 32-bit heap cells. A cell holding v contains the low 32 bits of its own
// address (lowest byte cleared) xor S(v) in all four bytes, so the bytes
// never appear in memory as they are.
template <typename Box>
class ScatteredKey {
  public:
    // Reads and writes one byte through its cell.
    class cell_ref {
      public:
        explicit cell_ref(std::uint32_t* cell) : _cell(cell) {}
        operator std::uint8_t() const { return Box::inverse(static_cast<std::uint8_t>(*_cell)); }
        cell_ref& operator=(std::uint8_t v) {
            ScatteredKey::_write(_cell, v);
            return *this;
        }
        cell_ref& operator=(cell_ref const& other) { return *this = static_cast<std::uint8_t>(other); }

      private:
        std::uint32_t* _cell;
    };

    ScatteredKey() = default;
    explicit ScatteredKey(unsigned long n) { resize(n); }
    ~ScatteredKey() { clear(); }
    ScatteredKey(ScatteredKey const&) = delete;
    ScatteredKey& operator=(ScatteredKey const&) = delete;

    unsigned long size() const { return static_cast<unsigned long>(_count); }

    bool is_allocated(unsigned long i) const { return i < _count && _cells[i] != nullptr; }

    // Cell i, allocated on first use.
    cell_ref operator[](unsigned long i) const {
        if (i >= _count) throw std::out_of_range("ScatteredKey index out of range");
        if (!_cells[i]) _cells[i] = new std::uint32_t;
        return cell_ref(_cells[i]);
    }

    void resize(unsigned long n) {
        if (n == _count) return;
        std::uint32_t** cells = new std::uint32_t*[n]();
        unsigned long const kept = n < _count ? n : static_cast<unsigned long>(_count);
        // Every second new position gets its cell now, the others on first use.
        try {
            for (unsigned long i = kept; i < n; ++i) {
                if ((i - kept) % 2 == 1) cells[i] = new std::uint32_t;
            }
        } catch (...) {
            for (unsigned long i = kept; i < n; ++i) delete cells[i];
            delete[] cells;
            throw;
        }
        for (unsigned long i = kept; i < _count; ++i) _wipe(_cells[i]);
        for (unsigned long i = 0; i < kept; ++i) cells[i] = _cells[i];
        delete[] _cells;
        _cells = cells;
        _count = n;
    }

    // Overwrites every cell with the encoding of 0 and frees it.
    void clear() {
        for (std::uint64_t i = 0; i < _count; ++i) _wipe(_cells[i]);
        delete[] _cells;
        _cells = nullptr;
        _count = 0;
    }

  private:
    static void _write(std::uint32_t* cell, std::uint8_t v) {
        auto const address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cell));
        // volatile: the store before a free must not be dropped.
        *static_cast<std::uint32_t volatile*>(cell) =
            (address & 0xffffff00u) ^ (Box::forward(v) * 0x01010101u);
    }

    static void _wipe(std::uint32_t*& cell) {
        if (!cell) return;
        _write(cell, 0);
        delete cell;
        cell = nullptr;
    }

    std::uint32_t** _cells = nullptr;
    std::uint64_t _count = 0;
};

}  // namespace detail
}  // namespace qo
