// Files compiled into the program (see cmake/embed.cmake). Each group is a
// table of files looked up by name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qm::embedded {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Groups built into the library.
std::span<const EmbeddedFile> group_legal();  // resources/legal
std::span<const EmbeddedFile> group_data();   // resources/data

inline std::optional<std::string_view> find(std::span<const EmbeddedFile> group, std::string_view name) {
  for (const auto& f : group)
    if (f.name && name == f.name) return f.bytes();
  return std::nullopt;
}

}  // namespace qm::embedded
