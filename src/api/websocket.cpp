/*
 * Carries one server-side WebSocket connection with coroutines. A background loop reads messages
 * into inbox_ and receive takes them out in order; the two meet through signal_, a timer used
 * purely as a wake-up, while closed_ tells senders and receivers that the connection is over.
 * Texts go out one by one, or as a batch through the gathering layer under the stream. accept
 * comes first, then start_reader, since receive is fed by that loop alone.
 */
#include "api/websocket_beast.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

BeastWebSocket::BeastWebSocket(beast::tcp_stream&& stream)
    : ws_(GatheringStream<beast::tcp_stream>(std::move(stream))),
      signal_(ws_.get_executor()),
      executor_(ws_.get_executor()) {
  // With no expiry in reach, a wait ends by cancellation, which is how the reader and failed
  // writes wake receive.
  signal_.expires_at(std::chrono::steady_clock::time_point::max());
}

asio::awaitable<bool> BeastWebSocket::accept(const bhttp::request<bhttp::string_body>& upgrade) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  error_code ec;
  co_await ws_.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

void BeastWebSocket::start_reader() {
  // This copy keeps the session alive until read_loop ends, so the object must already be owned by
  // a shared_ptr.
  auto self = shared_from_this();
  asio::co_spawn(
      ws_.get_executor(), [self]() -> asio::awaitable<void> { co_await self->read_loop(); }, asio::detached);
}

void BeastWebSocket::abort() {
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

asio::awaitable<bool> WebSocketSession::send_texts(std::vector<std::shared_ptr<const std::string>> texts) {
  for (const auto& text : texts) {
    auto send = send_text(*text);
    if (!co_await std::move(send)) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> BeastWebSocket::write_text(asio::const_buffer text) {
  if (closed_) co_return false;
  error_code ec;
  ws_.text(true);
  co_await ws_.async_write(text, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    closed_ = true;
    signal_.cancel();
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> BeastWebSocket::send_text(std::string text) {
  // `text` lives in this coroutine's frame, so the buffer pointing into it stays valid until the
  // write is done.
  auto write = write_text(asio::buffer(text));
  co_return co_await std::move(write);
}

asio::awaitable<bool> BeastWebSocket::send_texts(std::vector<std::shared_ptr<const std::string>> texts) {
  if (texts.size() == 1) {
    auto write = write_text(asio::buffer(*texts.front()));
    co_return co_await std::move(write);
  }
  // The frames are written into the layer below, then sent with one write.
  // Into it they are written synchronously: each is whole there at once, and
  // a batch of a run's console lines costs no round through the executor
  // per line.
  if (closed_) co_return false;
  ws_.next_layer().gather(true);
  bool written = true;
  ws_.text(true);
  for (const auto& text : texts) {
    error_code ec;
    ws_.write(asio::buffer(*text), ec);
    if (ec) {
      written = false;
      closed_ = true;
      signal_.cancel();
      break;
    }
  }
  // Frames the reader causes during the flush (a pong, say) still join the queue, so they cannot
  // overtake the gathered ones. After a failed write the flush still sends what was gathered
  // before it.
  ws_.next_layer().gather(false);
  auto flush = ws_.next_layer().flush();
  const error_code ec = co_await std::move(flush);
  if (ec) {
    closed_ = true;
    signal_.cancel();
  }
  co_return written && !ec;
}

asio::awaitable<void> BeastWebSocket::close(std::uint16_t code, std::string reason) {
  if (closed_ || close_sent_) co_return;
  close_sent_ = true;
  error_code ec;
  websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
  co_await ws_.async_close(cr, asio::redirect_error(asio::use_awaitable, ec));
  closed_ = true;
  signal_.cancel();
}

asio::awaitable<std::optional<std::string>> BeastWebSocket::receive() {
  // Queued messages are handed out before closed_ counts, so those that arrived ahead of the close
  // are not lost.
  while (inbox_.empty() && !closed_) {
    error_code ec;
    co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    signal_.expires_at(std::chrono::steady_clock::time_point::max());
  }
  if (inbox_.empty()) co_return std::nullopt;
  std::string m = std::move(inbox_.front());
  inbox_.pop_front();
  co_return m;
}

asio::awaitable<void> BeastWebSocket::read_loop() {
  for (;;) {
    beast::flat_buffer buf;
    error_code ec;
    co_await ws_.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // Queued before the cancel: a cancel with nobody waiting leaves no trace, and the next receive
    // finds the message in inbox_ instead.
    inbox_.push_back(beast::buffers_to_string(buf.data()));
    signal_.cancel();
  }
  closed_ = true;
  signal_.cancel();
}

}  // namespace qm::http
