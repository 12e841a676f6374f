// A WebSocket connection as route handlers see it (no Beast here). All calls
// are made from the handler's coroutine; a background reader answers pings
// and notices when the client goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace qm::http {

class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;
  // Sends one text message; false when the connection is gone.
  virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
  // Sends each text as a message of its own, in order; a connection that
  // can writes them out together (one packet for many short messages).
  // False when the connection is gone.
  virtual boost::asio::awaitable<bool> send_texts(std::vector<std::shared_ptr<const std::string>> texts);
  // Sends a close frame with the code and reason.
  virtual boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
  // The next text message from the client; nullopt once it has closed.
  virtual boost::asio::awaitable<std::optional<std::string>> receive() = 0;
  // True once the client closed or the connection failed.
  virtual bool is_closed() const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
};

}  // namespace qm::http
