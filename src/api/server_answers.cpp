// Sending answers: small ones at once, files a large piece at a time,
// refusals followed by a bounded drain of what the client still sends.
#include "api/server_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

namespace qm::http {
namespace serving {

// Answers up to this size are sent with one write that does not wait.
constexpr std::size_t k_sent_at_once = 16 * 1024;

// A file answer goes out this much at a time.
constexpr std::size_t k_file_piece = 1 << 20;

// The file of an answer, open for reading; closed when the answer is out.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// A file's bytes after the answer's header, read and sent a large piece at
// a time (the first piece in one write with the header). A file that ends
// before the length the header gave ends the connection.
asio::awaitable<bool> write_file_response(beast::tcp_stream& stream, const Response& resp, unsigned version,
                                          bool keep_alive) {
  error_code ec;
  OpenFile file{::open(resp.file->c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    ec.assign(errno, boost::system::system_category());
    Json body = Json::object();
    body["detail"] = "The file could not be read: " + ec.message();
    co_return co_await write_response(stream, Response::json(body, 500), version, keep_alive);
  }
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(resp.status), version};
  for (const auto& h : resp.headers) res.set(h.name, h.value);
  res.keep_alive(keep_alive);
  res.content_length(size);
  std::string head = (std::ostringstream() << res.base()).str();
  auto piece =
      std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(std::min<std::uint64_t>(size, k_file_piece)));
  std::uint64_t sent = 0;
  do {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, k_file_piece));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(file.fd, piece.get() + got, want - got, static_cast<off_t>(sent + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) co_return false;
      got += static_cast<std::size_t>(n);
    }
    const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(piece.get(), got)};
    co_await asio::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    head.clear();
    sent += got;
  } while (sent < size);
  co_return true;
}

asio::awaitable<bool> write_response(beast::tcp_stream& stream, const Response& resp, unsigned version,
                                     bool keep_alive) {
  if (resp.file) co_return co_await write_file_response(stream, resp, version, keep_alive);
  error_code ec;
  // The body is sent from the answer's own text, not copied.
  bhttp::response<bhttp::span_body<const char>> res{static_cast<bhttp::status>(resp.status), version};
  for (const auto& h : resp.headers) res.set(h.name, h.value);
  const std::string_view bytes = resp.body_bytes();
  res.body() = boost::span<const char>(bytes.data(), bytes.size());
  res.keep_alive(keep_alive);
  res.prepare_payload();
  if (bytes.size() <= k_sent_at_once) {
    // A small answer goes out at once when the socket takes it (it nearly
    // always does): no wait, so the connection goes on to its next request
    // on this thread instead of resuming on another one.
    std::string wire = (std::ostringstream() << res).str();
    auto& socket = beast::get_lowest_layer(stream).socket();
    std::size_t sent = socket.write_some(asio::buffer(wire), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    if (ec || sent == wire.size()) co_return !ec;
    co_await asio::async_write(stream, asio::buffer(wire.data() + sent, wire.size() - sent),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// After refusing a request whose body was not read: stop sending, then read
// and drop what the client still sends (bounded) so that it receives the
// answer instead of a reset.
asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  std::vector<char> sink(64 * 1024);
  std::size_t total = 0;
  while (total < (64u << 20)) {
    std::size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
  stream.socket().close(ec);
}
void log_answer(const ServerCtx& ctx, const Exchange& ex, const Response& resp) {
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ex.started).count();
  if (resp.status >= 500)
    ctx.trace->error("response failed {} {} status={} latency={:.3f} ms", ex.req.method, ex.req.path, resp.status, ms);
  else
    ctx.trace->debug("response {} {} status={} latency={:.3f} ms", ex.req.method, ex.req.path, resp.status, ms);
}

// Sends the answer; true when the connection stays open for the next request.
asio::awaitable<bool> answer(beast::tcp_stream& stream, ServerCtx& ctx, const std::shared_ptr<Conn>& conn,
                             const Exchange& ex, const Response& resp) {
  log_answer(ctx, ex, resp);
  if (ex.keep_alive) ctx.connections.answering(conn);
  co_return co_await write_response(stream, resp, ex.version, ex.keep_alive) && ex.keep_alive;
}

// Sends a refusal and closes the connection (what the client still sends is
// read and dropped first).
asio::awaitable<void> refuse(beast::tcp_stream& stream, const ServerCtx& ctx, const Exchange& ex,
                             const Response& resp) {
  log_answer(ctx, ex, resp);
  co_await write_response(stream, resp, ex.version, false);
  co_await linger_close(stream);
}

}  // namespace serving
}  // namespace qm::http
