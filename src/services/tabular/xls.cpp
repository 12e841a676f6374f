// Legacy Excel workbooks (xls) read with libfreexl, which opens files by
// path: the bytes go to a private temporary file for the time of the read.
//
// libfreexl decodes a workbook's strings with iconv, and a damaged string
// record can make that read past its buffer. So the library runs only in a
// child process of its own, with a memory limit and a time limit: the child
// writes the sheet names or one sheet's cells to a pipe, and a child that
// fails in any way (a memory fault, the limit, a hang) is a refusal of the
// file, never a fault of the server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <freexl.h>

#include "services/tabular/internal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QM_XLS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_XLS_UNDER_ASAN 1
#endif
#endif

namespace qm::tabular::detail {

namespace {

using tabular::WorkbookCell;

// The child's address space (not under AddressSanitizer, whose shadow
// memory needs far more), its time, and the most it may answer.
constexpr rlim_t k_child_memory = 2048ull * 1024 * 1024;
constexpr auto k_child_time = std::chrono::seconds(30);
constexpr std::size_t k_max_answer = 512 * 1024 * 1024;

// --- what the child answers: a status byte, then records --------------------------------------------

void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void put_text(std::string& out, std::string_view t) {
  put_u32(out, static_cast<std::uint32_t>(t.size()));
  out.append(t);
}

struct Reader {
  std::string_view in;
  std::uint32_t u32() {
    std::uint32_t v;
    if (in.size() < sizeof v) throw std::runtime_error("the workbook's reader gave a broken answer");
    std::memcpy(&v, in.data(), sizeof v);
    in.remove_prefix(sizeof v);
    return v;
  }
  std::string_view bytes(std::size_t n) {
    if (in.size() < n) throw std::runtime_error("the workbook's reader gave a broken answer");
    auto out = in.substr(0, n);
    in.remove_prefix(n);
    return out;
  }
  std::string_view text() { return bytes(u32()); }
};

}  // namespace

std::string read_isolated(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot start the workbook's reader");
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("cannot start the workbook's reader");
  }
  if (pid == 0) {
    ::close(fds[0]);
#ifndef QM_XLS_UNDER_ASAN
    struct rlimit as {
      k_child_memory, k_child_memory
    };
    ::setrlimit(RLIMIT_AS, &as);
#endif
    std::string answer;
    try {
      answer = work();
      answer.insert(answer.begin(), '\1');
    } catch (const std::exception& e) {
      answer = std::string("\0", 1) + e.what();
    } catch (...) {
      answer = std::string("\0", 1) + "the workbook could not be read";
    }
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  bool too_long = false, too_big = false;
  const auto deadline = std::chrono::steady_clock::now() + k_child_time;
  char buf[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      too_long = true;
      break;
    }
    struct pollfd p {
      fds[0], POLLIN, 0
    };
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      too_long = ready == 0;
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (answer.size() + static_cast<std::size_t>(n) > k_max_answer) {
      too_big = true;
      break;
    }
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (too_long || too_big) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (too_long) throw std::runtime_error("reading the workbook took longer than 30 seconds (the limit)");
  if (too_big) throw std::runtime_error("the workbook's cells hold more than 512 MB (the limit)");
  if (WIFSIGNALED(status))
    throw std::runtime_error("the workbook's reader stopped on this file (signal " + std::to_string(WTERMSIG(status)) +
                             "): the file is damaged");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
    throw std::runtime_error("the workbook's reader stopped on this file: the file is damaged or too large");
  if (answer[0] != '\1') throw std::runtime_error(answer.substr(1));
  answer.erase(0, 1);
  return answer;
}

namespace {

// The bytes in a private temporary file for the library, removed with it.
struct TempFile {
  std::string path;
  explicit TempFile(std::string_view bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-xls-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    path = tmpl;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ::close(fd);
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write a temporary file");
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  ~TempFile() { ::unlink(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// The library's handle, in the child.
struct Opened {
  const void* handle = nullptr;
  explicit Opened(const std::string& path) {
    int rc = freexl_open(path.c_str(), &handle);
    if (rc != FREEXL_OK) {
      if (handle) freexl_close(handle);
      throw std::runtime_error("not a readable Excel 97-2003 workbook (error " + std::to_string(rc) + ")");
    }
  }
  ~Opened() { freexl_close(handle); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

// In the child: the sheet names, each a text record.
std::string read_names(const std::string& path) {
  Opened book(path);
  unsigned count = 0;
  freexl_get_info(book.handle, FREEXL_BIFF_SHEET_COUNT, &count);
  std::string out;
  put_u32(out, count);
  for (unsigned i = 0; i < count; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(book.handle, static_cast<unsigned short>(i), &name) == FREEXL_OK && name)
      put_text(out, name);
    else
      put_text(out, "Sheet" + std::to_string(i + 1));
  }
  return out;
}

// In the child: one sheet's filled cells, each its row, column, kind and
// value (a number as its bytes, or a text).
std::string read_cells(const std::string& path, std::size_t index) {
  Opened book(path);
  if (freexl_select_active_worksheet(book.handle, static_cast<unsigned short>(index)) != FREEXL_OK)
    throw std::runtime_error("cannot select the sheet");
  unsigned rows = 0;
  unsigned short cols = 0;
  if (freexl_worksheet_dimensions(book.handle, &rows, &cols) != FREEXL_OK)
    throw std::runtime_error("cannot read the sheet's size");
  if (rows > k_max_sheet_rows || cols > k_max_table_columns)
    throw std::runtime_error("the sheet is larger than " + grouped(k_max_sheet_rows) + " rows or " +
                             grouped(k_max_table_columns) + " columns (the limit)");
  std::string out;
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue v;
      if (freexl_get_cell_value(book.handle, r, c, &v) != FREEXL_OK) continue;
      WorkbookCell::Kind kind;
      std::string_view payload;
      switch (v.type) {
        case FREEXL_CELL_INT:
          kind = WorkbookCell::Kind::Integer;
          payload = std::string_view(reinterpret_cast<const char*>(&v.value.int_value), sizeof v.value.int_value);
          break;
        case FREEXL_CELL_DOUBLE:
          kind = WorkbookCell::Kind::Float;
          payload = std::string_view(reinterpret_cast<const char*>(&v.value.double_value), sizeof v.value.double_value);
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
          kind = WorkbookCell::Kind::Text;
          payload = v.value.text_value ? v.value.text_value : "";
          break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
          kind = WorkbookCell::Kind::DateTime;
          payload = v.value.text_value ? v.value.text_value : "";
          break;
        case FREEXL_CELL_TIME:
          kind = WorkbookCell::Kind::Display;
          payload = v.value.text_value ? v.value.text_value : "";
          break;
        default:
          continue;
      }
      put_u32(out, r);
      put_u32(out, c);
      put_u32(out, static_cast<std::uint32_t>(kind));
      put_text(out, payload);
    }
  return out;
}

class Xls final : public Workbook {
 public:
  explicit Xls(std::string_view bytes) : file_(bytes) {
    const std::string answer = read_isolated([&] { return read_names(file_.path); });
    Reader in{answer};
    const std::uint32_t count = in.u32();
    for (std::uint32_t i = 0; i < count; ++i) names_.emplace_back(in.text());
  }

  std::vector<std::string> sheet_names() const override { return names_; }

  Sheet read_sheet(std::size_t index) const override {
    const std::string answer = read_isolated([&] { return read_cells(file_.path, index); });
    Reader in{answer};
    // Only the filled cells are kept: the size a file declares costs nothing.
    SparseSheet sparse;
    while (!in.in.empty()) {
      const std::uint32_t r = in.u32(), c = in.u32();
      const auto kind = static_cast<WorkbookCell::Kind>(in.u32());
      const std::string_view payload = in.text();
      WorkbookCell cell;
      cell.kind = kind;
      switch (kind) {
        case WorkbookCell::Kind::Integer:
          if (payload.size() != sizeof(int)) throw std::runtime_error("the workbook's reader gave a broken answer");
          {
            int v;
            std::memcpy(&v, payload.data(), sizeof v);
            cell.integer = v;
          }
          break;
        case WorkbookCell::Kind::Float:
          if (payload.size() != sizeof(double)) throw std::runtime_error("the workbook's reader gave a broken answer");
          std::memcpy(&cell.number, payload.data(), sizeof cell.number);
          break;
        case WorkbookCell::Kind::DateTime:
          cell.text = payload;
          cell.when = parse_cell_timestamp(cell.text);
          break;
        case WorkbookCell::Kind::Text:
        case WorkbookCell::Kind::Display:
          cell.text = payload;
          break;
        default:
          throw std::runtime_error("the workbook's reader gave a broken answer");
      }
      sparse.put(r, c, cell);
    }
    return std::move(sparse).finish(names_.at(index));
  }

 private:
  TempFile file_;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Workbook> open_xls(std::string_view bytes) { return std::make_unique<Xls>(bytes); }

}  // namespace qm::tabular::detail
