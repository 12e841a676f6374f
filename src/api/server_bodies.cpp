// Reading a request's body under its route's limit, and a route's check of
// the header before the body is read.
#include "api/server_internal.hpp"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>

#include "util/runtime.hpp"

namespace qm::http {
namespace serving {

// A body of declared length read straight into `body`: the kernel copies it
// there without Beast's buffer between (what the header's read already took
// in is moved over first). The body's room grows a step at a time as it
// fills, so a client that declares much and sends little holds little. The
// socket wakes the reader only once a good part of what is left has come
// (its low-water mark), so a large body takes a few dozen reads, not a read
// for every 64 kB the network hands over.
asio::awaitable<error_code> read_sized_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::size_t length,
                                            std::string& body) {
  constexpr std::size_t k_step = 1024 * 1024, k_wake_at = 256 * 1024;
  body.reserve(length);
  std::size_t filled = std::min(buffer.size(), length);
  body.resize(filled);
  asio::buffer_copy(asio::buffer(body.data(), filled), buffer.data());
  buffer.consume(filled);
  auto& socket = stream.socket();
  error_code ec;
  std::size_t wake_at = 1;
  auto wake_when = [&](std::size_t bytes) {
    if (bytes == wake_at) return;
    error_code ignored;
    socket.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(bytes)), ignored);
    wake_at = bytes;
  };
  while (!ec && filled < length) {
    if (body.size() == filled) body.resize(std::min(length, filled + k_step));
    wake_when(std::min(k_wake_at, length - filled));
    filled += co_await stream.async_read_some(asio::buffer(body.data() + filled, body.size() - filled),
                                              asio::redirect_error(asio::use_awaitable, ec));
  }
  // The next request's header is read as it comes.
  wake_when(1);
  body.resize(filled);
  // As Beast's parser names a body cut short.
  if (ec == asio::error::eof) ec = bhttp::error::partial_message;
  co_return ec;
}

// Reads the body under the matched route's limit (answering a client that
// waits for "100-continue" first) into the request. False when the
// connection is done: the body was too big or malformed (refused: 413 or
// 400), it did not arrive in time, or the client left.
asio::awaitable<bool> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                const ServerCtx& ctx, Exchange& ex, const Match& match) {
  std::size_t limit = match.route ? match.route->body_limit : k_default_body_limit;
  parser.body_limit(limit);
  // The parser checks a declared length against its limit only while it
  // reads the header, so the route's limit is checked here.
  const auto declared = parser.content_length();
  const bool too_big = declared && *declared > limit;
  error_code ec;
  stream.expires_after(ctx.options.limits.body_timeout);
  if (auto expect = parser.get()[bhttp::field::expect]; !too_big && iequals(expect, "100-continue")) {
    bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, ex.version};
    co_await bhttp::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
  }
  std::string sized;
  const bool read_sized = declared && !parser.chunked();
  if (!parser.is_done()) {
    if (too_big)
      ec = bhttp::error::body_limit;
    else if (read_sized)
      ec = co_await read_sized_body(stream, buffer, static_cast<std::size_t>(*declared), sized);
    else
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // A body that did not arrive in time: the stream has closed the socket.
    if (ec == beast::error::timeout) co_return false;
    if (ec) {
      stream.expires_never();
      const bool over = ec == bhttp::error::body_limit;
      Response resp =
          error_response(over && match.route && !match.route->over_limit_detail.empty()
                             ? ApiError::payload_too_large(match.route->over_limit_detail)
                         : over ? ApiError::refused(413, "Failed to buffer the request body: length limit exceeded")
                                : ApiError::refused(400, "Failed to buffer the request body: " + ec.message()));
      add_cors(resp, ex.req, ctx.policy);
      co_await refuse(stream, ctx, ex, resp);
      co_return false;
    }
  }
  stream.expires_never();
  ex.req.body = read_sized ? std::move(sized) : std::move(parser.get().body());
  co_return true;
}

// A row's check of the header before its body is read. False when it
// refused the request: the answer is sent and the connection closed, the
// body unread.
asio::awaitable<bool> check_before_body(beast::tcp_stream& stream, ServerCtx& ctx, Exchange& ex, const Match& match) {
  if (match.kind != Match::Kind::Found || !match.route->before_body) co_return true;
  Request head = ex.req;
  head.params = match.params;
  const Route* route = match.route;
  AppState& state = ctx.state;
  std::optional<Response> refusal = co_await rt::on_blocking([&]() -> std::optional<Response> {
    try {
      route->before_body(state, head);
      return std::nullopt;
    } catch (...) {
      return error_response(to_api_error(std::current_exception()));
    }
  });
  if (!refusal) co_return true;
  add_cors(*refusal, ex.req, ctx.policy);
  co_await refuse(stream, ctx, ex, *refusal);
  co_return false;
}

}  // namespace serving
}  // namespace qm::http
