// OOXML packages as ZIP files (libzip), in memory or straight to a path,
// and the cleaning of texts before they go into the package's XML.
#include <zip.h>

#include <memory>

#include "error.hpp"
#include "services/reporting/documents/internal.hpp"
#include "util/text.hpp"

namespace qm::reporting::detail {

namespace {

// The message belongs to the error object, so it is copied before zip_error_fini frees it. The
// caller's object is finished afterwards.
std::string zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// A failure of the system under libzip (a full or read-only disk, say) is
// the system's error, answered as every other write's; libzip's own is ours.
[[noreturn]] void archive_failed(zip_t* archive) {
  // The error lives inside the archive, so both its system code and its text are taken before
  // zip_discard frees them. A code of 0 stands for a failure of libzip's own.
  zip_error_t* error = zip_get_error(archive);
  const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
  std::string text = zip_strerror(archive);
  zip_discard(archive);
  if (system != 0) throw ApiError::io(std::error_code(system, std::generic_category()));
  throw ApiError::internal(text);
}

// PNG pictures are compressed already.
bool stored_as_is(const std::string& name) { return name.ends_with(".png"); }

}  // namespace

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 marks a malformed byte. Stepping over just that byte keeps the loop moving, so
    // "a", 0xFF, "b" becomes "a", U+FFFD, "b".
    const std::size_t n = text::utf8_sequence_length(text, i);
    if (n == 0) {
      out += "\uFFFD";
      ++i;
      continue;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF, hence the test on the third byte. Forbidden
    // characters are dropped without a replacement.
    const bool forbidden = (n == 1 && b < 0x20 && b != '\t' && b != '\n' && b != '\r') ||
                           (n == 3 && b == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                            static_cast<unsigned char>(text[i + 2]) >= 0xBE);  // U+FFFE, U+FFFF
    if (!forbidden) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

namespace {
// pugixml may hand over the document in several chunks, so each one is appended.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};
}  // namespace

std::string xml_part(const pugi::xml_document& doc) {
  StringWriter writer;
  // Written by hand because format_no_declaration keeps pugixml from adding its own; a second
  // declaration would make the XML malformed.
  writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(writer.out);
}

void Package::add(std::string name, std::string bytes) { parts_.push_back({std::move(name), std::move(bytes), {}}); }

// An empty path would be stored as an empty part, because add_parts tells the two kinds apart by
// it.
void Package::add_file(std::string name, fs::path file) { parts_.push_back({std::move(name), {}, std::move(file)}); }

namespace {

// Adds every part to `archive`; on failure discards it and throws.
template <class Parts>
void add_parts(zip_t* archive, const Parts& parts) {
  for (const auto& part : parts) {
    // With a last argument of 0 libzip borrows the bytes instead of copying them, and reads them
    // only in zip_close. The parts must stay unchanged until then.
    zip_source_t* source = part.file.empty() ? zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0)
                                             : zip_source_file(archive, part.file.c_str(), 0, 0);
    if (!source) archive_failed(archive);
    // A later part of the same name replaces the earlier one. The archive owns the source only
    // once this succeeds, so the failure branch frees it.
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      archive_failed(archive);
    }
    if (stored_as_is(part.name) &&
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      archive_failed(archive);
    }
  }
}

struct SourceDeleter {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

std::string Package::to_bytes() const {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) throw ApiError::internal(zip_error_text(&error));
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) throw ApiError::internal(zip_error_text(&error));
  zip_error_fini(&error);
  // Needed because the open took over our only reference; without a second one, zip_close would
  // free the buffer before it is read back below.
  zip_source_keep(buffer.get());  // the archive releases its hold on close
  add_parts(archive, parts_);
  // The parts are read and compressed here. A failed close leaves the archive open, so
  // archive_failed can still query and discard it.
  if (zip_close(archive) != 0) archive_failed(archive);

  auto source_failed = [&] { throw ApiError::internal(zip_error_strerror(zip_source_error(buffer.get()))); };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) source_failed();
  if (zip_source_open(buffer.get()) != 0) source_failed();
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t got = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) source_failed();
  return bytes;
}

void Package::write_to(const fs::path& path) const {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t error;
    // zip_open reports only a number. For a system error this call also picks up errno, so nothing
    // that could change errno may come between.
    zip_error_init_with_code(&error, code);
    throw ApiError::internal(zip_error_text(&error));
  }
  add_parts(archive, parts_);
  if (zip_close(archive) != 0) archive_failed(archive);
}

}  // namespace qm::reporting::detail
