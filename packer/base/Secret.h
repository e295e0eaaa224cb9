#pragma once

#include <cstddef>
#include <functional>
#include <openssl/crypto.h>
#include <vector>

namespace piar {

// Bytes that must not outlive their use: a password, a key. The storage is allocated once at its
// full capacity (never moved by growing, so no stray copy is left behind) and cleared with
// OPENSSL_cleanse when the secret is dropped. Never printed.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::size_t capacity) : bytes_(capacity), size_(capacity) {}
    ~Secret() { clear(); }
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) { other.size_ = 0; }
    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
            size_ = other.size_;
            other.size_ = 0;
        }
        return *this;
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return bytes_.size(); }
    bool empty() const { return size_ == 0; }
    // Shortens to `size` bytes (at most the capacity); the bytes past it are cleared.
    void shrink(std::size_t size)
    {
        if (size < bytes_.size())
            OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
        size_ = size < size_ ? size : size_;
    }

private:
    void clear()
    {
        if (!bytes_.empty())
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }

    std::vector<unsigned char> bytes_;
    std::size_t size_ = 0;
};

// Gives the password when it is first needed (a reading command asks only when the archive turns
// out to be encrypted). Throws PiarError when there is none to be had.
using PasswordSource = std::function<Secret()>;

}  // namespace piar
