// Room for the large texts the results routes read and write (files and
// answers of tens of MB). A buffer given back when its text is dropped is
// kept for the next one: a new answer is written into memory already
// touched, not into fresh pages the kernel must clear first (after a run
// each answer is new, and clearing its pages took a third of its time).
// A few buffers are kept, up to a bounded size in all; the rest are freed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace qm::results::buffers {

// An empty text whose room holds at least `bytes`: a kept buffer when one
// is large enough, else a new one.
std::string take(std::size_t bytes);
// Gives a buffer back: kept when there is room, else freed.
void give_back(std::string&& text);
// The text shared; its buffer is given back when its last holder drops it.
std::shared_ptr<const std::string> share(std::string text);

// The bytes of a file read into `out` (its own room when it is enough,
// else a taken buffer); false (and `out` left empty) when the file cannot
// be read.
bool read_file_into(const std::filesystem::path& path, std::string& out);

// A taken buffer given back at the end of its scope.
struct Scratch {
  std::string text;
  explicit Scratch(std::size_t bytes = 0) : text(take(bytes)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { give_back(std::move(text)); }
};

// The bytes the kept buffers take.
std::size_t kept_bytes();

}  // namespace qm::results::buffers
