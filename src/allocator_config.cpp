// jemalloc's settings, read once when the allocator starts: a background
// thread returns freed pages to the system after about a second, so the
// memory a large request used (a big CSV preview, a long statistics series)
// does not stay with the process once the answer is sent. Memory comes in
// transparent huge pages: where the first touch of a fresh page is dear (a
// virtual machine), a large answer or upload costs a fraction of the page
// faults. Four arenas keep the huge pages the idle server holds few (each
// arena in use holds at least one).
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the name jemalloc looks up
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,thp:always,narenas:4";
}
