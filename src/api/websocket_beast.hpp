// The Beast side of a WebSocket (api/websocket.hpp is what routes see): the
// session the server hands to a route's WebSocket handler once the upgrade
// has been accepted. For the server only.
#pragma once

#include <deque>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/websocket.hpp"

namespace qm::http {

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

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::asio::steady_timer signal_;
  boost::asio::any_io_executor executor_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  bool close_sent_ = false;
};

}  // namespace qm::http
