// The Beast side of a WebSocket (api/websocket.hpp is what routes see): the
// session the server hands to a route's WebSocket handler once the upgrade
// has been accepted. For the server only.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/websocket.hpp"

namespace qm::http {

// The layer under the WebSocket stream: reads and writes pass to the TCP
// stream, except while `gather` is on or a flush is under way, when what the
// WebSocket writes (whole frames, its own control frames included) is kept
// in order and the write completes at once; flush then sends it all with
// one write. The WebSocket stream writes one frame at a time, so nothing it
// writes is ever cut into by a flush. Asynchronous, as the session's reads
// and writes all are, except for writes while gathering: those may be
// synchronous, joining what is gathered without a completion to wait for.
template <class Next>
class GatheringStream {
 public:
  using executor_type = typename Next::executor_type;

  explicit GatheringStream(Next&& next) : next_(std::move(next)) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (!gathering()) {
            next_.async_write_some(b, std::move(handler));
            return;
          }
          const std::size_t n = append(b);
          // Done at once, as a continuation of the writer's own work (no
          // other thread is woken for it).
          auto ex = boost::asio::get_associated_executor(handler, next_.get_executor());
          boost::asio::defer(ex,
                             [h = std::move(handler), n]() mutable { std::move(h)(boost::system::error_code{}, n); });
        },
        token, buffers);
  }

  // While gathering only (a synchronous read or a synchronous write that
  // would reach the socket answers operation_not_supported).
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    if (!gathering()) {
      ec = boost::asio::error::operation_not_supported;
      return 0;
    }
    ec = {};
    return append(buffers);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers&, boost::system::error_code& ec) {
    ec = boost::asio::error::operation_not_supported;
    return 0;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    read_some(buffers, ec);
    throw boost::system::system_error(ec);
  }

  void gather(bool on) { gather_ = on; }
  // Sends what was gathered, and what is gathered meanwhile, in order.
  boost::asio::awaitable<boost::system::error_code> flush() {
    boost::system::error_code ec;
    flushing_ = true;
    while (!ec && !gathered_.empty()) {
      std::string out;
      out.swap(gathered_);
      co_await boost::asio::async_write(next_, boost::asio::buffer(out),
                                        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    flushing_ = false;
    co_return ec;
  }

 private:
  bool gathering() const { return gather_ || flushing_ || !gathered_.empty(); }
  template <class ConstBuffers>
  std::size_t append(const ConstBuffers& b) {
    std::size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(b); it != boost::asio::buffer_sequence_end(b); ++it) {
      boost::asio::const_buffer piece(*it);
      gathered_.append(static_cast<const char*>(piece.data()), piece.size());
      n += piece.size();
    }
    return n;
  }
  Next next_;
  std::string gathered_;
  bool gather_ = false;
  bool flushing_ = false;
};

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, GatheringStream<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

class BeastWebSocket : public WebSocketSession, public std::enable_shared_from_this<BeastWebSocket> {
 public:
  explicit BeastWebSocket(boost::beast::tcp_stream&& stream);

  // Answers the upgrade request (101) with Beast's suggested server
  // time-outs; false when the handshake failed.
  boost::asio::awaitable<bool> accept(const boost::beast::http::request<boost::beast::http::string_body>& upgrade);
  // Starts the background reader: it answers pings, queues the client's
  // messages and notices when the client goes away.
  void start_reader();
  // Closes the socket at once, without a close frame (shut-down). Called on
  // the session's executor.
  void abort();

  boost::asio::awaitable<bool> send_text(std::string text) override;
  boost::asio::awaitable<bool> send_texts(std::vector<std::shared_ptr<const std::string>> texts) override;
  boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) override;
  boost::asio::awaitable<std::optional<std::string>> receive() override;
  bool is_closed() const override { return closed_; }
  boost::asio::any_io_executor executor() const override { return executor_; }

 private:
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<bool> write_text(boost::asio::const_buffer text);

  boost::beast::websocket::stream<GatheringStream<boost::beast::tcp_stream>> ws_;
  boost::asio::steady_timer signal_;
  boost::asio::any_io_executor executor_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  bool close_sent_ = false;
};

}  // namespace qm::http
