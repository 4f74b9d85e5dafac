// Buffers for key material: every block of memory they ever own is overwritten with zeros before
// it goes back to the allocator, on every path (destruction, reallocation while growing, moves
// that hand over the block, exceptions unwinding). There is no small-buffer optimisation, so no
// secret byte ever lives inside the object itself.
//
//   SecretBytes  raw bytes (key bytes, item data as read from a keychain)
//   SecretText   text (a key text, a password); `view()` gives a std::string_view of it
//
// Copy a secret only into another secret buffer: a std::string made from `view()` is not wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sodium.h>

namespace corvanta {

// An allocator that zeroes each block before freeing it.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    sodium_memzero(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

template <typename T>
class BasicSecretBuffer {
  static constexpr bool is_text = std::is_same_v<T, char>;

 public:
  using value_type = T;
  using storage = std::vector<T, WipingAllocator<T>>;

  BasicSecretBuffer() = default;
  explicit BasicSecretBuffer(std::size_t size) : data_(size) {}
  BasicSecretBuffer(const T* data, std::size_t size) : data_(data, data + size) {}
  explicit BasicSecretBuffer(std::span<const T> data)
    requires(!is_text)
      : data_(data.begin(), data.end()) {}
  explicit BasicSecretBuffer(std::string_view text)
    requires is_text
      : data_(text.begin(), text.end()) {}

  BasicSecretBuffer(const BasicSecretBuffer&) = default;
  BasicSecretBuffer& operator=(const BasicSecretBuffer& other) {
    if (this != &other) {
      wipe();
      data_.assign(other.data_.begin(), other.data_.end());
    }
    return *this;
  }
  // A move hands the block over; the source is left empty.
  BasicSecretBuffer(BasicSecretBuffer&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  BasicSecretBuffer& operator=(BasicSecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = storage();
      data_.swap(other.data_);
    }
    return *this;
  }
  ~BasicSecretBuffer() = default;  // the allocator wipes the block

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  std::span<T> span() { return data_; }
  std::span<const T> span() const { return data_; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size() * sizeof(T)};
  }
  // The contents as text (SecretText only).
  std::string_view view() const
    requires is_text
  {
    return {data_.data(), data_.size()};
  }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }

  // Grows or shrinks; bytes cut off are wiped at once.
  void resize(std::size_t size) {
    if (size < data_.size()) sodium_memzero(data_.data() + size, (data_.size() - size) * sizeof(T));
    data_.resize(size);
  }
  // Reserving the final size first keeps growth from leaving copies behind in freed blocks
  // (they would be wiped, but one block is cheaper).
  void reserve(std::size_t size) { data_.reserve(size); }

  void append(const T* data, std::size_t size) { data_.insert(data_.end(), data, data + size); }
  void append(std::span<const T> data)
    requires(!is_text)
  {
    append(data.data(), data.size());
  }
  void append(std::string_view text)
    requires is_text
  {
    append(text.data(), text.size());
  }

  // Overwrites the contents with zeros and empties the buffer (the block stays allocated).
  void wipe() noexcept {
    if (!data_.empty()) sodium_memzero(data_.data(), data_.size() * sizeof(T));
    data_.clear();
  }

  // Constant-time comparison of the contents.
  bool equals(std::span<const T> other) const {
    return other.size() == data_.size() &&
           (data_.empty() || sodium_memcmp(data_.data(), other.data(), data_.size() * sizeof(T)) == 0);
  }
  bool operator==(const BasicSecretBuffer& other) const { return equals(other.span()); }
  bool operator==(std::string_view text) const
    requires is_text
  {
    return equals(std::span<const char>(text.data(), text.size()));
  }

 private:
  storage data_;
};

using SecretBytes = BasicSecretBuffer<std::uint8_t>;
using SecretText = BasicSecretBuffer<char>;

// Copies between the two forms, both wiped on release.
inline SecretText to_secret_text(std::span<const std::uint8_t> bytes) {
  return SecretText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
inline SecretBytes to_secret_bytes(std::string_view text) {
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace corvanta
