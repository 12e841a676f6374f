// jemalloc's settings, read once when the allocator starts: a background
// thread returns freed pages to the system after about a second, so the
// memory a large request used (a big CSV preview, a long statistics series)
// does not stay with the process once the answer is sent.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the name jemalloc looks up
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
